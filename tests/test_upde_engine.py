"""Engine-level checks of the UPDE operations the module does not expose
directly (the CSR plasticity update, the right-hand side against the plain
sum, the Doppler term), in a small C++ program built against the core
library of the build tree that provides the imported module. Skipped when
that library or a C++ compiler is not at hand (for example with an installed
wheel)."""

from __future__ import annotations

import pytest

from engine_build import ROOT, build_and_run


@pytest.mark.slow
def test_engine_checks(tmp_path):
    out = build_and_run(ROOT / "tests" / "cpp" / "upde_engine_checks.cpp", tmp_path)
    assert out.startswith("OK ")
