"""Fuzzing of every entry point, in subprocesses so that a crash is a finding.

The short profile runs with the test suite (a fixed seed, a few dozen cases
per entry point). The long one is for hunting:

    QOR_FUZZ=long [QOR_FUZZ_EXAMPLES=2000] [QOR_FUZZ_SEED=7] python -m pytest tests/fuzz

runs many more random cases per entry (`QOR_FUZZ_EXAMPLES`, default 1000) with a
new seed each run unless `QOR_FUZZ_SEED` is given.
"""

from __future__ import annotations

import json
import os
import pathlib
import random
import subprocess
import sys

import pytest

TESTS = pathlib.Path(__file__).resolve().parent.parent
LONG = os.environ.get("QOR_FUZZ", "short") == "long"
EXAMPLES = int(os.environ.get("QOR_FUZZ_EXAMPLES", 1000 if LONG else 30))
SEED = os.environ.get("QOR_FUZZ_SEED") or (str(random.randrange(2**31)) if LONG else None)
# Per case: a valid call of an entry takes milliseconds; the time is generous
# for sanitizer builds, and a case that hangs this long has run work it should
# have refused.
CASE_TIMEOUT = float(os.environ.get("QOR_FUZZ_CASE_TIMEOUT", 60))
WORKERS = 2


def fuzz_names() -> list[str]:
    out = subprocess.run(
        [sys.executable, "-c", "from fuzz.cases import fuzzable_entries; print('\\n'.join(fuzzable_entries()))"],
        cwd=TESTS, env=child_env(1), capture_output=True, text=True, timeout=300,
    )
    assert out.returncode == 0, out.stderr
    return out.stdout.split()


def child_env(threads: int) -> dict[str, str]:
    import qor_kernel

    env = dict(os.environ)
    # The module this test imported, whatever the children's working directory.
    module_dir = str(pathlib.Path(qor_kernel.__file__).resolve().parent)
    inherited = [str(pathlib.Path(p).resolve()) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join([module_dir, str(TESTS), *inherited])
    env["OMP_NUM_THREADS"] = str(threads)
    return env


def run_worker(names: list[str], index: int, tmp_path: pathlib.Path) -> tuple[list[str], dict[str, dict]]:
    """Fuzzes `names`, restarting after a crash or hang; returns (findings, outcomes per entry)."""
    findings: list[str] = []
    outcomes: dict[str, dict] = {}
    remaining = list(names)
    progress = tmp_path / f"progress-{index}.txt"
    while remaining:
        command = [sys.executable, "-m", "fuzz.runner", "--examples", str(EXAMPLES), "--progress", str(progress),
                   "--timeout", str(CASE_TIMEOUT)]
        if SEED is not None:
            command += ["--seed", SEED]
        proc = subprocess.Popen(command + remaining, cwd=TESTS, env=child_env(index + 1),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        stdout, stderr = proc.communicate()
        done = False
        for line in stdout.splitlines():
            record = json.loads(line)
            if record.get("done"):
                done = True
            elif "violation" in record:
                findings.append(f"{record['entry']}: {record['violation']}")
            elif "outcomes" in record:
                outcomes[record["entry"]] = record["outcomes"]
        if done and proc.returncode == 0:
            break
        lines = progress.read_text(errors="replace").splitlines() if progress.exists() else []
        last = lines[-1] if lines else "(before the first case)"
        crashed = last.split(":", 1)[0]
        findings.append(f"process ended with status {proc.returncode} during\n  {last}\n{stderr[-3000:]}")
        finished = set(outcomes) | {crashed}
        if crashed not in remaining:
            break
        remaining = [n for n in remaining[remaining.index(crashed):] if n not in finished]
    return findings, outcomes


@pytest.mark.slow
def test_every_entry_point_survives_hostile_arguments(tmp_path):
    names = fuzz_names()
    assert names
    import concurrent.futures

    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        futures = [pool.submit(run_worker, names[i::WORKERS], i, tmp_path) for i in range(WORKERS)]
        results = [f.result() for f in futures]
    findings = [f for fs, _ in results for f in fs]
    outcomes = {k: v for _, o in results for k, v in o.items()}
    assert not findings, f"seed {SEED or 'fixed'}:\n\n" + "\n\n".join(findings)
    assert sorted(outcomes) == sorted(names)
