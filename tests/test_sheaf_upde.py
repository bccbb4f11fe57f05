"""The sheaf UPDE stepper: construction (with the step floor of "rk45"), its
checks and their order, the right-hand side and fixed-step schemes against
NumPy and against the dense stepper for d = 1, the interval scheme of "rk45"
and its bound on rejected attempts, and thread-count independence."""

from __future__ import annotations

import math
import time

import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal

import qor_kernel as qk

from conftest import run_python
from reference_steppers_upde import TWO_PI, circular_error, euler, rk4, rk45_interval, sheaf_rhs, wrap

S = qk.PySheafUPDEStepper
NAN = math.nan


def network(rng, n, d, *, scale=1.0):
    th = rng.uniform(0.0, TWO_PI, n * d)
    w = rng.normal(0.0, 1.0, n * d)
    R = rng.uniform(-scale, 2.0 * scale, n * n * d * d) / (n * d)
    R[rng.uniform(size=R.size) < 0.3] = 0.0
    psi = rng.uniform(0.0, TWO_PI, d)
    return th, w, R, psi


# ---- construction and checks ----------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((4, 2), {"method": "Rk4"}, "unknown method: Rk4"),
        ((0, 0), {"method": "x", "dt": -1.0}, "unknown method: x"),
        ((0, 2), {"dt": -1.0}, "invalid dimension: n and d must both be > 0"),
        ((3, 0), {}, "invalid dimension: n and d must both be > 0"),
        ((3, 2), {"dt": -0.5}, "invalid config: dt must be positive finite, got -0.5"),
        ((3, 2), {"method": "rk45", "atol": 0.1, "rtol": 0.01}, "invalid config: for RK45, rtol must be >= atol"),
        ((3, 2), {"method": "rk45", "dt": 1e-10},
         "invalid config: for rk45, dt must be >= 0.000000001, got 0.0000000001"),
    ],
    ids=["method-case", "method-first", "n0", "d0", "dt", "rk45-tolerances", "rk45-below-step-floor"],
)
def test_constructor_errors(args, kwargs, message):
    with pytest.raises(ValueError) as info:
        S(*args, **kwargs)
    assert str(info.value) == message


def test_fresh_stepper_and_step_floor_edges():
    s = S(3, 2, dt=0.5, method="rk4")
    assert (s.n, s.d, s.last_dt) == (3, 2, 0.5)
    assert S(3, 2, method="rk45", dt=1e-9).last_dt == 1e-9
    assert S(3, 2, method="euler", dt=1e-10).last_dt == 1e-10  # the floor concerns "rk45" only


def args_of(n=3, d=2):
    return [np.linspace(0.0, 2.0, n * d), np.ones(n * d), np.full(n * n * d * d, 0.1), 0.5, np.array([0.3, 1.0])]


ARG = {"phases": 0, "omegas": 1, "restriction_maps": 2, "zeta": 3, "psi": 4}


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"psi": np.zeros(3), "restriction_maps": np.zeros(2)}, "invalid dimension: Phase/omega/psi size mismatch"),
        ({"phases": np.zeros(5)}, "invalid dimension: Phase/omega/psi size mismatch"),
        ({"omegas": np.zeros(7)}, "invalid dimension: Phase/omega/psi size mismatch"),
        ({"restriction_maps": np.zeros(35), "phases": np.full(6, NAN)},
         "invalid dimension: Restriction map size mismatch"),
        ({"phases": np.r_[np.zeros(5), math.inf]}, "integration diverged: sheaf UPDE inputs contain NaN/Inf"),
        ({"omegas": np.r_[NAN, np.zeros(5)]}, "integration diverged: sheaf UPDE inputs contain NaN/Inf"),
        ({"restriction_maps": np.r_[np.zeros(35), -math.inf]},
         "integration diverged: sheaf UPDE inputs contain NaN/Inf"),
        ({"psi": np.array([0.0, NAN]), "zeta": 0.0}, "integration diverged: sheaf UPDE inputs contain NaN/Inf"),
        ({"zeta": NAN}, "integration diverged: sheaf UPDE inputs contain NaN/Inf"),
    ],
    ids=["psi-len-first", "phases-len", "omegas-len", "maps-len-before-finite", "phases-inf", "omegas-nan",
         "maps-inf", "psi-nan-with-zeta-0", "zeta-nan"],
)
def test_step_checks_in_order(changes, message):
    args = args_of()
    for k, v in changes.items():
        args[ARG[k]] = v
    s = S(3, 2, method="rk45")
    with pytest.raises(ValueError) as info:
        s.step(*args)
    assert str(info.value) == message
    with pytest.raises(ValueError) as info:
        s.run(*args, 2)
    assert str(info.value) == message
    assert s.last_dt == 0.01


def test_run_zero_steps_returns_an_unchecked_copy():
    args = args_of()
    args[0] = np.array([NAN, -1.0, 9.0, 0.0, 1.0, 2.0])
    out = S(3, 2).run(*args, 0)
    assert out is not args[0]
    assert_array_equal(out, args[0])


# ---- the equation and the fixed-step schemes ------------------------------------------------


@pytest.mark.parametrize("n, d", [(1, 1), (5, 3), (40, 2), (3, 11)], ids=["1x1", "5x3", "40x2-parallel", "3x11"])
@pytest.mark.parametrize("method, n_sub", [("euler", 1), ("euler", 4), ("rk4", 2)], ids=["euler", "euler-4sub", "rk4"])
def test_fixed_step_schemes_match_numpy(rng, n, d, method, n_sub):
    th, w, R, psi = network(rng, n, d)
    got = S(n, d, dt=0.05, method=method, n_substeps=n_sub).step(th, w, R, 0.8, psi)
    f = lambda x: sheaf_rhs(x, w, R, 0.8, psi, n, d)  # noqa: E731
    expected = wrap((euler if method == "euler" else rk4)(th, f, 0.05, n_sub))
    assert circular_error(got, expected) < 1e-12
    assert np.all((got >= 0.0) & (got <= TWO_PI))


@pytest.mark.parametrize("method", ["euler", "rk4"])
def test_d1_reproduces_the_dense_upde_with_zero_lags(rng, method):
    n = 20
    th, w, R, psi = network(rng, n, 1)
    dense = qk.PyUPDEStepper(n, dt=0.03, method=method, n_substeps=2).run(th, w, R.copy(), 0.6, psi[0],
                                                                          np.zeros(n * n), 8)
    sheaf = S(n, 1, dt=0.03, method=method, n_substeps=2).run(th, w, R, 0.6, psi, 8)
    assert circular_error(dense, sheaf) < 1e-12


def test_zeta_zero_ignores_psi(rng):
    th, w, R, psi = network(rng, 4, 3)
    a = S(4, 3, method="rk4").run(th, w, R, 0.0, psi, 3)
    b = S(4, 3, method="rk4").run(th, w, R, -0.0, psi + 1.0, 3)
    assert_array_equal(a, b)


# ---- "rk45": the interval scheme -------------------------------------------------------------


@pytest.mark.parametrize("n_sub", [1, 3], ids=["1-interval", "3-intervals"])
def test_rk45_matches_the_interval_scheme(rng, n_sub):
    n, d = 4, 2
    th, w, R, psi = network(rng, n, d, scale=4.0)
    s = S(n, d, dt=0.2, method="rk45", n_substeps=n_sub, atol=1e-7, rtol=1e-5)
    f = lambda x: sheaf_rhs(x, w, R, 1.5, psi, n, d)  # noqa: E731
    y, last, attempts = th, 0.2, 0
    got = th
    for _ in range(3):
        got = s.step(got, w, R, 1.5, psi)
        for _ in range(n_sub):
            y, last, a = rk45_interval(y, f, last, 0.2, 1e-7, 1e-5)
            attempts += a
        y = wrap(y)
        assert s.last_dt == pytest.approx(last, rel=1e-8)
        assert s.last_dt <= 0.2
    assert attempts > 3 * n_sub  # several steps per interval: the control is at work
    # Step sizes follow err**-0.2 of errors near the tolerance, so they agree
    # to about 1e-9 relative; the phases follow them.
    assert circular_error(got, y) < 1e-8


def test_rk45_interval_is_the_whole_dt(rng):
    # Without coupling every component turns at its own omega: the n_substeps
    # intervals of dt advance omega * n_substeps * dt exactly.
    n, d = 3, 2
    w = rng.normal(size=n * d)
    th = rng.uniform(0.0, 1.0, n * d)
    got = S(n, d, dt=0.1, method="rk45", n_substeps=3).step(th, w, np.zeros(n * n * d * d), 0.0, np.zeros(d))
    assert_allclose(got, wrap(th + 0.3 * w), rtol=0, atol=1e-13)


@pytest.mark.parametrize(
    "atol, rtol", [(5e-324, 5e-324), (1e-300, 1e-300), (1e-16, 1e-16)], ids=["subnormal", "tiny", "below-rounding"]
)
def test_rk45_ends_for_tolerances_no_step_meets(rng, atol, rtol):
    n, d = 6, 3
    th, w, R, psi = network(rng, n, d, scale=10.0)
    s = S(n, d, dt=1.0, method="rk45", n_substeps=5, atol=atol, rtol=rtol)
    start = time.perf_counter()
    got = s.run(th, w, R, 2.0, psi, 20)
    elapsed = time.perf_counter() - start
    # The bound on attempts in a row keeps each interval to a handful of
    # derivative evaluations instead of ~1e9 steps at the 1e-9 floor.
    assert elapsed < 5.0
    assert np.all(np.isfinite(got))
    assert 1e-9 <= s.last_dt <= 1.0
    # One interval agrees with the reference of the bounded scheme, which
    # gives up at the fourth attempt in a row (later steps of a unit length
    # without error control amplify rounding differences).
    f = lambda x: sheaf_rhs(x, w, R, 2.0, psi, n, d)  # noqa: E731
    one = S(n, d, dt=1.0, method="rk45", atol=atol, rtol=rtol)
    y, last, attempts = rk45_interval(th, f, 1.0, 1.0, atol, rtol)
    assert circular_error(one.step(th, w, R, 2.0, psi), wrap(y)) < 1e-12
    if atol < 1e-200:
        # Every attempt fails: three rejected, the fourth forced, the rest in one step.
        assert attempts == 5
        assert one.last_dt == pytest.approx(last, rel=1e-12)


def test_run_equals_repeated_steps(rng):
    th, w, R, psi = network(rng, 5, 2, scale=3.0)
    a, b = S(5, 2, dt=0.1, method="rk45"), S(5, 2, dt=0.1, method="rk45")
    x = th
    for _ in range(4):
        x = a.step(x, w, R, 0.7, psi)
    assert_array_equal(b.run(th, w, R, 0.7, psi, 4), x)
    assert a.last_dt == b.last_dt


@pytest.mark.slow
def test_results_do_not_depend_on_the_thread_count():
    code = """
        import numpy as np, qor_kernel as qk
        rng = np.random.default_rng(9)
        n, d = 70, 3
        th, w = rng.uniform(0, 6.28, n * d), rng.normal(size=n * d)
        R = rng.uniform(-0.01, 0.02, n * n * d * d)
        out = []
        for method in ("euler", "rk4", "rk45"):
            s = qk.PySheafUPDEStepper(n, d, method=method, n_substeps=2)
            out += [s.run(th, w, R, 0.4, np.array([0.1, 2.0, 4.0]), 3), np.array([s.last_dt])]
        print(np.concatenate(out).tobytes().hex())
    """
    assert run_python(code, env={"OMP_NUM_THREADS": "1"}) == run_python(code, env={"OMP_NUM_THREADS": "2"})
