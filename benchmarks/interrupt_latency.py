"""Ctrl-C latency of the long calls: python benchmarks/interrupt_latency.py [NAME ...]

For every call of tests/long_calls.py (or those whose name contains one of
the NAMEs) prints the time from a signal to KeyboardInterrupt reaching the
caller, best and worst of --repeats runs. The target is about 100 ms.
"""

from __future__ import annotations

import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

from long_calls import LONG_CALLS, interrupt_latency  # noqa: E402

TARGET = 0.1


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("names", nargs="*")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    worst_all = 0.0
    for name in sorted(LONG_CALLS):
        if args.names and not any(n in name for n in args.names):
            continue
        runs = [interrupt_latency(LONG_CALLS[name]) for _ in range(args.repeats)]
        worst_all = max(worst_all, max(runs))
        print(f"{name:40s} best {min(runs) * 1e3:8.2f} ms   worst {max(runs) * 1e3:8.2f} ms", flush=True)
    print(f"worst latency {worst_all * 1e3:.2f} ms: {'met' if worst_all <= TARGET else 'not met'} (target {TARGET * 1e3:.0f} ms)")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
