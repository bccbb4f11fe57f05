"""Run the benchmarks: python benchmarks/run.py [NAME ...]

Prints, for every case whose name contains one of the NAMEs (all cases
without arguments): the size, our time, the reference's time measured in the
same run, and the ratio reference/ours (above 1 means we are faster); then a
summary line per case: met / not met / report. Every case first checks that
our result equals the reference's; --check runs only those checks.
Exits non-zero when a check fails.
"""

from __future__ import annotations

import argparse
import importlib
import os
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("names", nargs="*", help="run only cases whose name contains one of these")
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--budget", type=float, default=0.05, help="seconds per timed batch")
    parser.add_argument("--settle", type=float, default=0.2, help="idle seconds before each timed batch")
    parser.add_argument("--check", action="store_true", help="only check that each case's two sides agree")
    args = parser.parse_args()

    for path in sorted(HERE.glob("bench_*.py")):
        importlib.import_module(path.stem)
    cases = [c for c in harness.CASES if not args.names or any(n in c.name for n in args.names)]
    if not cases:
        print("no benchmark matches", " ".join(args.names))
        return 1

    if args.check:
        failed = skipped = 0
        for c in cases:
            started = time.perf_counter()
            try:
                ours, ref = c.setup()
                harness.check(c, ours, ref)
                print(f"ok      {c.name} [{c.size}] ({time.perf_counter() - started:.2f} s)", flush=True)
            except ImportError as e:  # a peer that only the bench extra installs
                skipped += 1
                print(f"skipped {c.name} [{c.size}]: {e}", flush=True)
            except AssertionError as e:
                failed += 1
                print(f"FAILED  {c.name} [{c.size}]: {e}", flush=True)
        print(f"checks: {len(cases) - failed - skipped} passed, {failed} failed, {skipped} skipped")
        return 1 if failed else 0

    try:
        from threadpoolctl import threadpool_info

        pools = [f"{p['internal_api']}:{p['num_threads']}" for p in threadpool_info()]
    except ImportError:
        pools = []
    print(f"# cpus={os.cpu_count()} OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', '-')} pools={pools}")
    header = f"{'case':<34} {'size':<16} {'ours':>12} {'reference':>12} {'ratio':>8}  reference"
    print(header)
    print("-" * len(header))
    summary = []
    for c in cases:
        try:
            ours, ref = harness.measure(c, repeats=args.repeats, budget=args.budget, settle=args.settle)
        except AssertionError as e:
            print(f"{c.name:<34} {c.size:<16} results differ from the reference: {e}", flush=True)
            summary.append((c, "WRONG RESULT", float("nan")))
            continue
        unit = f"/{c.unit}"
        print(
            f"{c.name:<34} {c.size:<16} {harness.fmt_time(ours)}{unit:<6} {harness.fmt_time(ref)}{unit:<6}"
            f" {ref / ours:7.2f}x  {c.reference}",
            flush=True,
        )
        met = c.met(ours, ref)
        summary.append((c, {None: "report", True: "met", False: "NOT MET"}[met], ref / ours))
    print()
    print("summary")
    for c, verdict, ratio in summary:
        print(f"{verdict:<12} {c.name} [{c.size}]  ratio {ratio:.2f}x  target: {c.describe_target()}")
    return 1 if any(v == "WRONG RESULT" for _, v, _ in summary) else 0


if __name__ == "__main__":
    sys.exit(main())
