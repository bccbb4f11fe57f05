"""Engine-level checks of the shared small linear solvers."""

from engine_build import ROOT, build_and_run


def test_linsolve_checks(tmp_path):
    assert build_and_run(ROOT / "tests" / "cpp" / "linsolve_checks.cpp", tmp_path).startswith("OK ")
