"""Runs the fuzz cases of some entry points in this process (started by test_fuzz.py).

    python -m fuzz.runner --examples N --seed S --progress FILE --timeout T NAME...

Before each call the case is written to the progress file, so that the parent
can name the case that crashed the process or hung it (faulthandler ends the
process after T seconds without a new case). Each line of standard output is
one JSON record: {"entry": ..., "violation": ...} for a property violation
(after hypothesis has shrunk it), {"entry": ..., "outcomes": {...}} when an
entry is done, and {"done": true} at the end.
"""

from __future__ import annotations

import argparse
import collections
import faulthandler
import json
import os
import sys
import warnings

from hypothesis import HealthCheck, Phase, given, seed, settings
from hypothesis import strategies as st


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--examples", type=int, default=25)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--progress", required=True)
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("names", nargs="*")
    options = parser.parse_args(argv)

    # The cases cast NaNs to integers, overflow float32 and the like on purpose.
    warnings.simplefilter("ignore")
    from fuzz import cases

    progress = os.open(options.progress, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)

    def on_start(text: str) -> None:
        os.write(progress, (text.replace("\n", " ") + "\n").encode("utf-8", "replace"))
        faulthandler.dump_traceback_later(options.timeout, exit=True)

    def emit(record: dict) -> None:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()

    for name in options.names:
        outcomes: collections.Counter[str] = collections.Counter()
        os.write(progress, f"{name}: building the valid call\n".encode())
        faulthandler.dump_traceback_later(options.timeout, exit=True)
        config = settings(
            max_examples=options.examples,
            deadline=None,
            database=None,
            derandomize=options.seed is None,
            suppress_health_check=list(HealthCheck),
            phases=[Phase.explicit, Phase.generate, Phase.shrink],
            report_multiple_bugs=False,
        )

        @config
        @given(st.data())
        def fuzz(data):
            case = cases.draw_case(data, name)
            outcomes[cases.run_case(case, on_start)] += 1

        if options.seed is not None:
            fuzz = seed(options.seed)(fuzz)
        try:
            fuzz()
        except cases.Violation as e:
            notes = "\n".join(getattr(e, "__notes__", []))
            emit({"entry": name, "violation": f"{e}\n{notes}".strip()})
        except Exception as e:  # the fuzzer itself failed on this entry
            emit({"entry": name, "violation": f"fuzzer error {type(e).__name__}: {e}"})
        faulthandler.cancel_dump_traceback_later()
        emit({"entry": name, "outcomes": dict(outcomes)})
    emit({"done": True})
    os.close(progress)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
