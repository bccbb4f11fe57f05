"""Coupling estimation from phase data."""

import numpy as np
import pytest

import qor_kernel as qk


def simulate(knm, omegas, theta0, steps, dt, method="euler"):
    """Phase history (oscillator-major) from the module's own stepper."""
    n = len(omegas)
    stepper = qk.PyUPDEStepper(n, dt=dt, method=method)
    alpha = np.zeros(n * n)
    hist = [theta0]
    th = theta0
    for _ in range(steps - 1):
        th = stepper.step(th, omegas, knm, 0.0, 0.0, alpha)
        hist.append(th)
    return np.array(hist).T.ravel()


def test_recovers_known_matrix_from_euler_steps(rng):
    # An Euler step is exactly the model the estimator fits, so the estimate
    # is the true matrix up to rounding.
    n, t, dt = 5, 600, 0.01
    knm = rng.uniform(-0.8, 0.8, n * n)
    np.fill_diagonal(knm.reshape(n, n), 0.0)
    omegas = np.linspace(-3.0, 3.0, n)
    phases = simulate(knm, omegas, rng.uniform(0, 2 * np.pi, n), t, dt)
    est = qk.estimate_coupling_fast(phases, omegas, n, t, dt)
    assert est.shape == (n * n,)
    np.testing.assert_allclose(est, knm, atol=1e-8)
    np.testing.assert_array_equal(np.diag(est.reshape(n, n)), 0.0)


def test_two_oscillators_with_rk4_recover_half():
    knm = np.array([0.0, 0.5, 0.5, 0.0])
    omegas = np.array([1.0, 2.5])
    phases = simulate(knm, omegas, np.array([0.0, 1.0]), 3000, 0.005, method="rk4")
    est = qk.estimate_coupling_fast(phases, omegas, 2, 3000, 0.005)
    np.testing.assert_allclose(est, knm, atol=5e-3)


def test_in_phase_pair_column_is_skipped():
    # Oscillators 0 and 1 stay exactly in phase: their regressors vanish and
    # their coefficients come out 0 instead of failing.
    t = 50
    base = np.linspace(0.0, 3.0, t)
    phases = np.concatenate([base, base, np.linspace(1.0, 9.0, t)])
    est = qk.estimate_coupling_fast(phases, np.zeros(3), 3, t, 0.1).reshape(3, 3)
    assert est[0, 1] == 0.0 and est[1, 0] == 0.0
    assert np.isfinite(est).all()


@pytest.mark.parametrize(
    "phases, omegas, n, t, dt",
    [
        (np.zeros(4), np.zeros(2), 2, 2, 0.1),
        (np.zeros(6), np.zeros(2), 2, 3, 0.0),
        (np.zeros(6), np.zeros(2), 2, 3, float("nan")),
        (np.array([0, 1, 2, 3, np.nan, 5.0]), np.zeros(2), 2, 3, 0.1),
        (np.zeros(6), np.array([0.0, np.inf]), 2, 3, 0.1),
        (np.zeros(5), np.zeros(2), 2, 3, 0.1),
        (np.zeros(6), np.zeros(3), 2, 3, 0.1),
    ],
    ids=["t=2", "dt=0", "dt-nan", "phase-nan", "omega-inf", "short-phases", "long-omegas"],
)
def test_invalid_inputs_give_zeros(phases, omegas, n, t, dt):
    out = qk.estimate_coupling_fast(phases, omegas, n, t, dt)
    np.testing.assert_array_equal(out, np.zeros(n * n))
    assert qk.estimate_coupling_fast(np.zeros(3), np.zeros(0), 0, 3, 0.1).shape == (0,)


def test_huge_phase_steps_terminate():
    # A finite but huge jump cannot be reduced by subtracting 2pi one turn at
    # a time; the estimate still returns.
    phases = np.array([0.0, 1e300, 0.0, 0.5, 1.0, 1.5])
    out = qk.estimate_coupling_fast(phases, np.zeros(2), 2, 3, 0.1)
    assert out.shape == (4,)


@pytest.mark.slow
def test_results_do_not_depend_on_thread_count():
    from conftest import run_python

    code = """
        import numpy as np, qor_kernel as qk
        rng = np.random.default_rng(9)
        n, t = 24, 800
        ph = np.cumsum(rng.normal(0.1, 0.3, size=(n, t)), axis=1).ravel()
        print(qk.estimate_coupling_fast(ph, rng.normal(size=n), n, t, 0.01).tobytes().hex())
    """
    outs = {run_python(code, env={"OMP_NUM_THREADS": k}) for k in ("1", "2", "3")}
    assert len(outs) == 1
