"""The benchmark cases compute what their references compute."""

import pathlib
import subprocess
import sys

import pytest

RUN = pathlib.Path(__file__).resolve().parent.parent / "benchmarks" / "run.py"


@pytest.mark.slow
def test_every_benchmark_agrees_with_its_reference():
    if not RUN.exists():
        pytest.skip("needs the source tree")
    proc = subprocess.run([sys.executable, str(RUN), "--check"], capture_output=True, text=True, timeout=900)
    assert proc.returncode == 0, proc.stdout + proc.stderr
