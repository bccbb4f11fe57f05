"""Model identification from phase data: phase-SINDy, Koopman EDMD, PID."""

from __future__ import annotations

import math

import numpy as np
import pytest
from conftest import run_python
from numpy.testing import assert_allclose, assert_array_equal

import qor_kernel as qk
import reference_identification as ref

# ---- phase-SINDy -----------------------------------------------------------------


def simulate_kuramoto(rng, n, n_time, dt, density=0.5):
    """Euler-stepped history from the module's own stepper, time-major.

    With Euler steps every forward difference is exactly the right-hand side
    at the start of its interval, so the fit must recover the model to
    rounding. Couplings are either 0 or at least 0.2 in magnitude.
    """
    omegas = rng.uniform(0.5, 2.0, n)
    mags = rng.uniform(0.2, 0.6, (n, n)) * rng.choice([-1.0, 1.0], (n, n))
    knm = np.where(rng.uniform(size=(n, n)) < density, mags, 0.0)
    np.fill_diagonal(knm, 0.0)
    stepper = qk.PyUPDEStepper(n, dt=dt, method="euler")
    theta = rng.uniform(0.0, 2.0 * np.pi, n)
    history = [theta]
    for _ in range(n_time - 1):
        theta = stepper.step(theta, omegas, knm.ravel(), 0.0, 0.0, np.zeros(n * n))
        history.append(theta)
    truth = knm.copy()
    np.fill_diagonal(truth, omegas)
    return np.concatenate(history), truth


@pytest.mark.parametrize("threshold", [0.0, 0.1], ids=["unthresholded", "thresholded"])
def test_sindy_recovers_simulated_network(rng, threshold):
    n, n_time, dt = 8, 600, 0.01
    phases, truth = simulate_kuramoto(rng, n, n_time, dt)
    coef = qk.sindy_fit_fast(phases, n, n_time, dt, threshold, 10).reshape(n, n)
    # The stepper wraps into [0, 2pi) and the fit differences and solves in
    # double precision: the error is rounding amplified by the conditioning.
    assert_allclose(coef, truth, atol=1e-9)
    if threshold > 0:
        assert_array_equal(coef[truth == 0.0], 0.0)  # absent links are removed, not just small


def test_sindy_matches_numpy_stlsq(rng):
    n, n_time, dt = 5, 400, 0.05
    phases = np.cumsum(rng.normal(1.0, 0.8, (n_time, n)), axis=0).ravel() * dt
    for threshold in (0.0, 0.3, 1.0):
        got = qk.sindy_fit_fast(phases, n, n_time, dt, threshold, 4)
        assert_allclose(got, ref.sindy_fit(phases, n, n_time, dt, threshold, 4), rtol=1e-9, atol=1e-10)


@pytest.mark.parametrize(
    "phases, n_osc, n_time, dt, expected",
    [
        (np.arange(6) * 0.7 * 0.1, 1, 6, 0.1, [0.7]),
        (np.array([3.1, -3.1]), 1, 2, 0.5, [(2 * math.pi - 6.2) / 0.5]),
        (np.array([-3.1, 3.1]), 1, 2, 1.0, [-(2 * math.pi - 6.2)]),
        # Two oscillators exactly in phase: sin(0) columns carry no information
        # and their coefficients come out 0 instead of failing.
        (np.repeat(np.arange(5) * 0.3, 2), 2, 5, 1.0, [0.3, 0.0, 0.0, 0.3]),
    ],
    ids=["single-oscillator", "jump-across-pi", "jump-backwards", "rank-deficient"],
)
def test_sindy_small_cases(phases, n_osc, n_time, dt, expected):
    assert_allclose(qk.sindy_fit_fast(phases, n_osc, n_time, dt, 0.0, 3), expected, rtol=1e-12, atol=1e-12)


def test_sindy_threshold_semantics(rng):
    n, n_time, dt = 4, 200, 0.01
    phases, truth = simulate_kuramoto(rng, n, n_time, dt, density=1.0)
    # Larger than every coefficient: all zeros, no error.
    assert_array_equal(qk.sindy_fit_fast(phases, n, n_time, dt, 100.0, 5), np.zeros(n * n))
    # A threshold that removes some true couplings: the refit is not
    # thresholded again, and one iteration equals the first refit by hand.
    mags = np.sort(np.abs(truth[truth != 0]))
    thr = float(mags[3] + mags[4]) / 2
    got = qk.sindy_fit_fast(phases, n, n_time, dt, thr, 1)
    dtheta = ref.wrapped_derivatives(phases, n, n_time, dt)
    for i in range(n):
        lib = ref.sindy_library(phases, n, n_time, i)
        xi = np.linalg.lstsq(lib, dtheta[:, i], rcond=None)[0]
        keep = np.abs(xi) >= thr
        row = np.zeros(n)
        row[keep] = np.linalg.lstsq(lib[:, keep], dtheta[:, i], rcond=None)[0]
        assert_allclose(got[i * n : (i + 1) * n], row, rtol=1e-9, atol=1e-12)


GOOD = dict(phases=np.zeros(12), n_osc=3, n_time=4, dt=0.1, threshold=0.1, max_iter=5)


@pytest.mark.parametrize(
    "changes, message",
    [
        (dict(n_osc=0, n_time=0, dt=math.nan), "Phase-SINDy requires at least one oscillator"),
        (dict(n_time=1, dt=math.nan), "Phase-SINDy requires at least two time samples"),
        (dict(n_time=3, dt=-1.0), "Phase-SINDy requires at least one derivative sample per feature"),
        (dict(dt=0.0, threshold=-1.0), "Phase-SINDy dt must be finite and positive"),
        (dict(dt=math.inf), "Phase-SINDy dt must be finite and positive"),
        (dict(threshold=math.nan, max_iter=0), "Phase-SINDy threshold must be finite and non-negative"),
        (dict(threshold=-1e-300), "Phase-SINDy threshold must be finite and non-negative"),
        (dict(max_iter=0, phases=np.zeros(1)), "Phase-SINDy max_iter must be at least one"),
        (dict(n_osc=2**33, n_time=2**33 + 1, phases=np.array([math.nan])), "Phase-SINDy input dimensions overflow"),
        (dict(phases=np.full(11, math.nan)), "Phase-SINDy phase buffer length mismatch: 11 != 12"),
        (dict(phases=np.array([0.0] * 11 + [math.inf])), "Phase-SINDy phases must be finite"),
        (dict(dt=5e-324, phases=np.arange(12.0) * 0.01), "Phase-SINDy produced non-finite coefficients"),
    ],
    ids=["n_osc", "n_time", "samples-per-feature", "dt-zero", "dt-inf", "threshold-nan", "threshold-negative",
         "max_iter", "overflow", "length", "non-finite-phase", "non-finite-result"],
)
def test_sindy_checks(changes, message):
    with pytest.raises(ValueError) as info:
        qk.sindy_fit_fast(**{**GOOD, **changes})
    assert str(info.value) == message


def test_sindy_negative_zero_threshold_passes():
    assert qk.sindy_fit_fast(np.arange(4.0) * 0.1, 1, 4, 0.1, -0.0, 1).shape == (1,)
