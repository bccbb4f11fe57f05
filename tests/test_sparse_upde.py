"""The sparse UPDE stepper: construction, the CSR checks and their order,
agreement with the dense stepper on the same network (plasticity included),
sparse plasticity on the caller's knm_values, and thread-count independence."""

from __future__ import annotations

import math

import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal

import qor_kernel as qk

from conftest import run_python
from reference_steppers_upde import TWO_PI, circular_error, csr_rhs, dense_to_csr, random_csr, wrap

S = qk.PySparseUPDEStepper
U = np.uintp


def small():
    """Four oscillators, five links (one of them a self-link)."""
    row_ptr = np.array([0, 2, 3, 3, 5], dtype=U)
    cols = np.array([1, 2, 0, 1, 3], dtype=U)
    knm = np.array([0.5, 0.3, 0.8, 0.2, 0.4])
    alpha = np.zeros(5)
    return np.array([0.1, 1.2, 2.3, 4.0]), np.array([0.5, -0.2, 0.3, 1.0]), row_ptr, cols, knm, alpha


def dense_network(rng, n, *, lags, density=0.4):
    K = rng.uniform(0.0, 3.0 / n, n * n) * (rng.uniform(size=n * n) < density)
    A = rng.uniform(-0.8, 0.8, n * n) if lags else np.zeros(n * n)
    return rng.uniform(0.0, TWO_PI, n), rng.normal(0.0, 1.0, n), K, A


# ---- construction --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((4,), {"method": "Euler"}, "unknown method: Euler"),
        ((0,), {"method": "bad", "dt": -1.0}, "unknown method: bad"),
        ((0,), {"dt": -1.0}, "invalid dimension: n must be > 0"),
        ((4,), {"dt": 0.0}, "invalid config: dt must be positive finite, got 0"),
        ((4,), {"n_substeps": 0}, "invalid config: n_substeps must be >= 1"),
        ((4,), {"method": "rk45", "atol": 1e-3, "rtol": 1e-6}, "invalid config: for RK45, rtol must be >= atol"),
    ],
    ids=["method-case", "method-first", "n0", "dt0", "substeps", "rk45-tolerances"],
)
def test_constructor_errors(args, kwargs, message):
    with pytest.raises(ValueError) as info:
        S(*args, **kwargs)
    assert str(info.value) == message


def test_fresh_stepper():
    s = S(3, dt=0.25, method="rk45", n_substeps=2)
    assert (s.n, s.last_dt, s.order_parameter()) == (3, 0.25, (0.0, 0.0))


# ---- checks -------------------------------------------------------------------------------


def _replace(args, **changes):
    names = ["phases", "omegas", "row_ptr", "col_indices", "knm_values", "zeta", "psi", "alpha_values"]
    out = dict(zip(names, args))
    out.update(changes)
    return [out[k] for k in names]


NAN = math.nan


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"phases": np.zeros(3), "row_ptr": np.zeros(2, U)}, "invalid dimension: expected 4, got phases=3 omegas=4"),
        ({"omegas": np.zeros(5)}, "invalid dimension: expected 4, got phases=4 omegas=5"),
        ({"row_ptr": np.array([0, 2, 3, 5], U), "knm_values": np.zeros(2)},
         "invalid dimension: expected row_ptr length 5 got 4"),
        ({"knm_values": np.zeros(4), "row_ptr": np.array([0, 9, 3, 3, 5], U)},
         "invalid dimension: sparse edge arrays must match: col_indices=5 knm_values=4 alpha_values=5"),
        ({"alpha_values": np.zeros(6)},
         "invalid dimension: sparse edge arrays must match: col_indices=5 knm_values=5 alpha_values=6"),
        ({"row_ptr": np.array([1, 2, 3, 3, 5], U)},
         "invalid dimension: row_ptr must start at 0 and end at col_indices length"),
        ({"row_ptr": np.array([0, 2, 3, 3, 6], U), "col_indices": np.array([9, 9, 9, 9, 9], U)},
         "invalid dimension: row_ptr must start at 0 and end at col_indices length"),
        ({"row_ptr": np.array([0, 4, 3, 3, 5], U), "col_indices": np.array([1, 9, 0, 1, 3], U)},
         "invalid dimension: row_ptr must be monotonic non-decreasing"),
        ({"col_indices": np.array([1, 2, 0, 4, 3], U), "phases": np.array([NAN, 0, 0, 0])},
         "invalid dimension: col_indices contains out-of-range index"),
        ({"col_indices": np.array([1, 2, 0, 2**64 - 1, 3], U)},
         "invalid dimension: col_indices contains out-of-range index"),
        ({"col_indices": np.array([1, 2, 0, 1, 4], U)},
         "invalid dimension: col_indices contains out-of-range index"),
        ({"phases": np.array([0.0, math.inf, 0.0, 0.0])}, "integration diverged: sparse step inputs contain NaN/Inf"),
        ({"omegas": np.array([0.0, 0.0, NAN, 0.0])}, "integration diverged: sparse step inputs contain NaN/Inf"),
        ({"knm_values": np.array([0.0, 0.0, 0.0, 0.0, -math.inf])},
         "integration diverged: sparse step inputs contain NaN/Inf"),
        ({"alpha_values": np.array([NAN, 0.0, 0.0, 0.0, 0.0])},
         "integration diverged: sparse step inputs contain NaN/Inf"),
        ({"zeta": math.inf}, "integration diverged: sparse step inputs contain NaN/Inf"),
        ({"psi": NAN, "zeta": 0.0}, "integration diverged: sparse step inputs contain NaN/Inf"),
    ],
    ids=["phases-len-first", "omegas-len", "row-ptr-len", "knm-len", "alpha-len", "row-ptr-start", "row-ptr-end",
         "monotonic-before-columns", "columns-before-finite", "column-huge", "column-n", "phases-inf", "omegas-nan",
         "knm-inf", "alpha-nan", "zeta-inf", "psi-nan-with-zeta-0"],
)
def test_step_checks_in_order(changes, message):
    th, w, row_ptr, cols, knm, alpha = small()
    args = _replace((th, w, row_ptr, cols, knm, 0.3, 1.0, alpha), **changes)
    s = S(4, method="rk45")
    s.step(th, w, row_ptr, cols, knm.copy(), 0.3, 1.0, alpha)  # a valid step sets last_dt and the buffers
    state = (s.last_dt, s.order_parameter())
    s.set_plasticity(0.5, 0.1)
    knm_before = args[4].copy()
    phases_before = args[0].copy()
    with pytest.raises(ValueError) as info:
        s.step(*args)
    assert str(info.value) == message
    with pytest.raises(ValueError) as info:
        s.run(*args, 3)
    assert str(info.value) == message
    # A failed step changes nothing, also when its links were found invalid
    # while the step was under way.
    assert_array_equal(args[4], knm_before)
    assert_array_equal(args[0], phases_before)
    assert (s.last_dt, s.order_parameter()) == state
    assert state[0] != 0.01


def test_monotonic_check_from_the_edge_cases():
    th, w, _, cols, knm, alpha = small()
    row_ptr = np.array([0, 2, 1, 3], dtype=U)
    with pytest.raises(ValueError, match="^invalid dimension: row_ptr must be monotonic non-decreasing$"):
        S(3).step(th[:3], w[:3], row_ptr, cols[:3], knm[:3], 0.0, 0.0, alpha[:3])


@pytest.mark.parametrize("which", ["row_ptr", "col_indices"])
def test_signed_index_arrays_are_refused(which):
    th, w, row_ptr, cols, knm, alpha = small()
    args = dict(zip(["row_ptr", "col_indices"], [row_ptr, cols]))
    args[which] = args[which].astype(np.int64)
    with pytest.raises(TypeError, match=f"^{which}: "):
        S(4).step(th, w, args["row_ptr"], args["col_indices"], knm, 0.0, 0.0, alpha)


def test_knm_values_must_be_writeable_and_unshared():
    th, w, row_ptr, cols, knm, alpha = small()
    ro = knm.copy()
    ro.flags.writeable = False
    with pytest.raises(ValueError):
        S(4).step(th, w, row_ptr, cols, ro, 0.0, 0.0, alpha)
    with pytest.raises(ValueError):
        S(4).step(th, w, row_ptr, cols, knm, 0.0, 0.0, knm)


# ---- the equation ---------------------------------------------------------------------------


def test_empty_coupling_advances_by_omega_and_drive():
    th = np.array([0.5, 6.2, 3.0])
    w = np.array([1.0, 2.0, -40.0])
    empty_ptr, empty = np.zeros(4, U), np.zeros(0, U)
    got = S(3, dt=0.1).step(th, w, empty_ptr, empty, np.zeros(0), 0.0, 0.0, np.zeros(0))
    assert_allclose(got, wrap(th + 0.1 * w), rtol=0, atol=1e-15)
    got = S(3, dt=0.1).step(th, w, empty_ptr, empty, np.zeros(0), 0.7, 2.0, np.zeros(0))
    assert_allclose(got, wrap(th + 0.1 * (w + 0.7 * np.sin(2.0 - th))), rtol=0, atol=1e-14)


def test_self_link_contributes_its_lag_only():
    got = S(1, dt=0.1).step(np.array([1.0]), np.array([0.5]), np.array([0, 1], U), np.array([0], U),
                            np.array([2.0]), 0.0, 0.0, np.array([0.3]))
    assert got[0] == pytest.approx(1.0 + 0.1 * (0.5 + 2.0 * math.sin(-0.3)), abs=1e-15)


@pytest.mark.parametrize("lags", [False, True], ids=["zero-lag", "lags"])
def test_euler_step_matches_numpy_csr(rng, lags):
    n = 500
    row_ptr, cols, knm, alpha = random_csr(rng, n, 7, lags=lags)
    # Unsorted columns and rows of different lengths: drop some links.
    th, w = rng.uniform(0.0, TWO_PI, n), rng.normal(size=n)
    got = S(n, dt=0.05).step(th, w, row_ptr, cols, knm, 0.6, 1.1, alpha)
    expected = wrap(th + 0.05 * csr_rhs(th, w, row_ptr, cols, knm, alpha, 0.6, 1.1))
    assert circular_error(got, expected) < 1e-13


@pytest.mark.parametrize("lags", [False, True], ids=["zero-lag", "lags"])
@pytest.mark.parametrize(
    "method, n_sub", [("euler", 1), ("euler", 3), ("rk4", 2), ("rk45", 1)], ids=["euler", "euler-3sub", "rk4", "rk45"]
)
@pytest.mark.parametrize("n", [13, 300], ids=["n13", "n300"])
def test_matches_dense_stepper(rng, n, method, n_sub, lags):
    th, w, K, A = dense_network(rng, n, lags=lags)
    row_ptr, cols, knm, alpha = dense_to_csr(K, A, n)
    dense = qk.PyUPDEStepper(n, dt=0.03, method=method, n_substeps=n_sub)
    sparse = S(n, dt=0.03, method=method, n_substeps=n_sub)
    a = dense.run(th, w, K, 0.5, 0.7, A, 6)
    b = sparse.run(th, w, row_ptr, cols, knm, 0.5, 0.7, alpha, 6)
    # Sums of the same terms in another order and form: rounding only.
    assert circular_error(a, b) < 1e-12
    assert sparse.last_dt == pytest.approx(dense.last_dt, rel=1e-9)
    assert_allclose(sparse.order_parameter(), dense.order_parameter(), rtol=0, atol=1e-12)


@pytest.mark.parametrize("method", ["euler", "rk4", "rk45"])
def test_plasticity_matches_dense_stepper_on_a_full_pattern(rng, method):
    # Every entry stored (zeros included), so that the dense update, which
    # reaches every entry, and the sparse one see the same links.
    n = 9
    th, w, K, A = dense_network(rng, n, lags=True, density=0.6)
    K[0] = -0.2  # a negative link is clamped to 0 by the update
    row_ptr, cols, knm, alpha = dense_to_csr(K, A, n, keep=np.ones(n * n, bool))
    dense = qk.PyUPDEStepper(n, dt=0.05, method=method)
    sparse = S(n, dt=0.05, method=method)
    for s in (dense, sparse):
        s.set_plasticity(0.4, 0.2, 1.5)
    a = dense.run(th, w, K, 0.3, 0.2, A, 5)
    b = sparse.run(th, w, row_ptr, cols, knm, 0.3, 0.2, alpha, 5)
    assert circular_error(a, b) < 1e-12
    assert_allclose(knm, K, rtol=1e-12, atol=1e-14)
    assert np.all(knm.reshape(n, n).diagonal() == 0.0) and np.all(knm >= 0.0)


def test_plasticity_keeps_the_pattern_and_clears_self_links():
    th, w, row_ptr, cols, knm, alpha = small()
    knm[1] = -5.0
    s = S(4, dt=0.1)
    s.set_plasticity(0.0, 0.0)
    before = knm.copy()
    s.step(th, w, row_ptr, cols, knm, 0.0, 0.0, alpha)
    assert knm[4] == 0.0  # the self-link (3, 3) stays stored, with value 0
    assert knm[1] == 0.0  # clamped
    assert_array_equal(knm[[0, 2, 3]], before[[0, 2, 3]])
    s.disable_plasticity()
    kept = knm.copy()
    s.step(th, w, row_ptr, cols, knm, 0.0, 0.0, alpha)
    assert_array_equal(knm, kept)


def test_plasticity_settings_checks_and_modulator():
    th, w, row_ptr, cols, knm, alpha = small()
    s = S(4)
    with pytest.raises(ValueError, match=r"^invalid config: lr and decay must be finite and non-negative$"):
        s.set_plasticity(-0.1)
    s.step(th, w, row_ptr, cols, knm, 0.0, 0.0, alpha)  # still disabled
    assert knm[4] == 0.4
    # A non-finite modulator is not an input error here: the update is skipped.
    s.set_plasticity(0.1, 0.0, math.nan)
    s.step(th, w, row_ptr, cols, knm, 0.0, 0.0, alpha)
    assert knm[4] == 0.4
    s.set_plasticity(0.1, -0.0)
    s.step(th, w, row_ptr, cols, knm, 0.0, 0.0, alpha)
    assert knm[4] == 0.0


def test_overflowing_plasticity_stops_the_next_step():
    th, w, row_ptr, cols, knm, alpha = small()
    s = S(4, dt=1.0)
    s.set_plasticity(1e308, 0.0, 10.0)
    s.run(th, w, row_ptr, cols, knm, 0.0, 0.0, alpha, 1)
    assert np.isinf(knm).any()
    with pytest.raises(ValueError, match="^integration diverged: sparse step inputs contain NaN/Inf$"):
        s.run(th, w, row_ptr, cols, knm, 0.0, 0.0, alpha, 2)


# ---- run and the object's state -------------------------------------------------------------


def test_run_zero_steps_returns_an_unchecked_copy():
    th, w, row_ptr, cols, knm, alpha = small()
    th = np.array([NAN, -1.0, 9.0, 0.0])
    out = S(4).run(th, w, row_ptr, cols, knm, 0.0, 0.0, alpha, 0)
    assert out is not th
    assert_array_equal(out, th)


@pytest.mark.parametrize("method", ["euler", "rk4", "rk45"])
def test_run_equals_repeated_steps(method):
    th, w, row_ptr, cols, knm, alpha = small()
    alpha = np.array([0.1, 0.0, -0.3, 0.0, 0.2])
    a, b = S(4, method=method), S(4, method=method)
    x = th
    for _ in range(4):
        x = a.step(x, w, row_ptr, cols, knm, 0.2, 1.0, alpha)
    assert_array_equal(b.run(th, w, row_ptr, cols, knm, 0.2, 1.0, alpha, 4), x)
    assert a.last_dt == b.last_dt
    assert a.order_parameter() == b.order_parameter()


def test_phases_are_not_modified_and_results_wrapped(rng):
    th, w, row_ptr, cols, knm, alpha = small()
    th = np.array([-7.0, 30.0, 2.0, -1e-300])
    before = th.copy()
    out = S(4).step(th, w, row_ptr, cols, knm, 0.0, 0.0, alpha)
    assert_array_equal(th, before)
    assert np.all((out >= 0.0) & (out <= TWO_PI))


@pytest.mark.slow
def test_results_do_not_depend_on_the_thread_count():
    code = """
        import numpy as np, qor_kernel as qk
        rng = np.random.default_rng(5)
        n, links = 40000, 6
        cols = rng.integers(0, n, n * links).astype(np.uintp)
        row_ptr = (np.arange(n + 1) * links).astype(np.uintp)
        knm = rng.uniform(0, 0.5, n * links)
        th, w = rng.uniform(0, 6.28, n), rng.normal(size=n)
        out = []
        for alpha in (np.zeros(n * links), rng.uniform(-1, 1, n * links)):
            for method in ("euler", "rk4", "rk45"):
                s = qk.PySparseUPDEStepper(n, method=method)
                s.set_plasticity(0.1, 0.05)
                k = knm.copy()
                out.append(s.run(th, w, row_ptr, cols, k, 0.3, 1.0, alpha, 3))
                out.append(k)
                out.append(np.array(s.order_parameter()))
        print(np.concatenate(out).tobytes().hex())
    """
    one = run_python(code, env={"OMP_NUM_THREADS": "1"})
    two = run_python(code, env={"OMP_NUM_THREADS": "2"})
    assert one == two
