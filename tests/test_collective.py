"""Collective dynamics: synchronisation scans, basin stability, Lyapunov
spectra and the closed-form synchrony estimates."""

from __future__ import annotations

import math

import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal

import qor_kernel as qk

import reference_collective as ref
from conftest import TWO_PI, run_python


def network(rng, n, *, coupling=1.0, lags=False):
    phases = rng.uniform(0.0, TWO_PI, n)
    omegas = rng.normal(0.0, 1.0, n)
    knm = rng.uniform(0.0, 2.0 * coupling / max(n, 1), n * n)
    alpha = rng.uniform(-0.5, 0.5, n * n) if lags else np.zeros(n * n)
    return phases, omegas, knm, alpha


def lorentzian_quantiles(n, delta, centre=0.0):
    """n frequencies at the mid-quantiles of a Lorentzian: a sample without sampling noise."""
    q = (np.arange(n) + 0.5) / n
    return centre + delta * np.tan(np.pi * (q - 0.5))


# ---- steady-state order parameter -------------------------------------------------------


@pytest.mark.parametrize("lags", [False, True], ids=["zero-lag", "lagged"])
@pytest.mark.parametrize("n", [1, 7, 300], ids=["n1", "n7", "n300-parallel-rows"])
def test_steady_state_r_matches_reference(rng, n, lags):
    phases, omegas, knm, alpha = network(rng, n, coupling=2.0, lags=lags)
    got = qk.steady_state_r_fast(phases, omegas, knm, alpha, n, 1.5, 0.02, 20, 15)
    want = ref.steady_state_r(phases, omegas, knm, alpha, n, 1.5, 0.02, 20, 15)
    # 35 Euler steps of sums of n terms; the engine sums in another order
    # and with the sine identity, so a few ulp per step.
    assert_allclose(got, want, rtol=1e-12)


def test_steady_state_r_leaves_input_and_counts_extra_phases(rng):
    # Phases past n do not move but still count in R.
    phases, omegas, knm, alpha = network(rng, 4, lags=True)
    longer = np.concatenate([phases, [0.3, 2.0, 5.0]])
    before = longer.copy()
    got = qk.steady_state_r_fast(longer, np.concatenate([omegas, [9.0]]), knm, alpha, 4, 2.0, 0.05, 10, 10)
    assert_array_equal(longer, before)
    assert_allclose(got, ref.steady_state_r(longer, omegas, knm, alpha, 4, 2.0, 0.05, 10, 10), rtol=1e-12)
    assert got != qk.steady_state_r_fast(phases, omegas, knm, alpha, 4, 2.0, 0.05, 10, 10)


def test_skipped_couplings_never_read_their_lags(rng):
    # Zero coupling (and coupling scaled below 1e-30) skips the term, so a NaN
    # lag there changes nothing; a kept term with a NaN lag poisons R.
    phases, omegas, knm, alpha = network(rng, 5, lags=True)
    knm[[1, 7, 13]] = 0.0
    knm[[2, 8]] = 1e-31
    poisoned = alpha.copy()
    poisoned[[1, 7, 13, 2, 8]] = math.nan
    args = (5, 1.0, 0.05, 10, 10)
    assert qk.steady_state_r_fast(phases, omegas, knm, poisoned, *args) == qk.steady_state_r_fast(
        phases, omegas, knm, alpha, *args)
    poisoned[3] = math.nan
    assert math.isnan(qk.steady_state_r_fast(phases, omegas, knm, poisoned, *args))
    # With k_scale = 0 every finite term is skipped: the phases drift freely.
    drift = qk.steady_state_r_fast(phases, omegas, knm, np.full(25, math.nan), 5, 0.0, 0.05, 10, 10)
    assert_allclose(drift, ref.steady_state_r(phases, omegas, np.zeros(25), alpha, 5, 0.0, 0.05, 10, 10),
                    rtol=1e-13)


@pytest.mark.parametrize(
    "args, expected",
    [
        ((np.zeros(0), np.zeros(0), np.zeros(0), np.zeros(0), 0, 1.0, 0.1, 3, 4), 0.0),
        ((np.zeros(3), np.zeros(3), np.ones(9), np.zeros(9), 3, 1.0, 0.1, 3, 0), math.nan),
        # Identical phases stay together: R = 1 up to rounding.
        ((np.full(3, 0.7), np.zeros(3), np.ones(9), np.zeros(9), 3, 1.0, 0.1, 3, 4), 1.0),
    ],
    ids=["n0", "no-measure-nan", "locked"],
)
def test_steady_state_r_edge_cases(args, expected):
    got = qk.steady_state_r_fast(*args)
    assert_allclose(got, expected, rtol=1e-15)


# ---- transition trace ------------------------------------------------------------------


def test_trace_points_equal_single_measurements(rng):
    phases, omegas, knm, alpha = network(rng, 6, lags=True)
    k, r, _ = qk.trace_sync_transition_fast(omegas, knm, alpha, 6, phases, 0.25, 3.0, 7, 0.05, 30, 20)
    # K_j = j (k_max - k_min) / (n_points - 1) + k_min, multiplied first.
    assert_array_equal(k, [j * (3.0 - 0.25) / 6 + 0.25 for j in range(7)])
    assert_array_equal(r, [qk.steady_state_r_fast(phases, omegas, knm, alpha, 6, kj, 0.05, 30, 20) for kj in k])


def critical_from_curve(k, r):
    for i in range(len(r) - 1):
        if r[i] < 0.1 and r[i + 1] >= 0.1:
            return k[i] + (k[i + 1] - k[i]) * ((0.1 - r[i]) / (r[i + 1] - r[i]))
    return math.nan


def test_lorentzian_transition_follows_mean_field_law():
    # All-to-all coupling K/N with Lorentzian frequencies of half-width delta:
    # R = sqrt(1 - 2 delta / K) above K_c = 2 delta, incoherence below.
    n, delta = 400, 0.5
    omegas = lorentzian_quantiles(n, delta)
    phases = np.random.default_rng(3).uniform(0.0, TWO_PI, n)
    k, r, k_c = qk.trace_sync_transition_fast(omegas, np.full(n * n, 1.0 / n), np.zeros(n * n), n, phases,
                                              0.5, 3.5, 4, 0.01, 1500, 1000)
    assert r[0] < 0.1  # incoherent at K = 0.5 < K_c = 1
    # Finite-size and finite-time deviations are about 1/sqrt(N) below K_c
    # and a percent above it.
    assert_allclose(r[1:], np.sqrt(1.0 - 2.0 * delta / k[1:]), atol=0.025)
    assert k_c == critical_from_curve(k, r)
    assert 0.5 < k_c < 1.5


@pytest.mark.parametrize(
    "n_points, k_min, k_max, n_measure, k_expected",
    [
        (0, 0.0, 1.0, 5, []),
        (1, 0.7, 99.0, 5, [0.7]),
        (3, 0.0, 2.0, 0, [0.0, 1.0, 2.0]),
    ],
    ids=["no-points", "one-point", "no-measure"],
)
def test_trace_without_crossing(rng, n_points, k_min, k_max, n_measure, k_expected):
    phases, omegas, knm, alpha = network(rng, 3)
    k, r, k_c = qk.trace_sync_transition_fast(omegas, knm, alpha, 3, phases, k_min, k_max, n_points, 0.05, 5,
                                              n_measure)
    assert_array_equal(k, k_expected)
    assert r.shape == (n_points,) and r.dtype == np.float64
    if n_measure == 0:
        assert np.isnan(r).all()
    assert math.isnan(k_c)


def test_trace_synchronised_from_the_start_has_no_crossing():
    # Identical oscillators starting together keep R = 1 at every coupling.
    k, r, k_c = qk.trace_sync_transition_fast(np.zeros(4), np.ones(16), np.zeros(16), 4, np.full(4, 1.0),
                                              0.0, 1.0, 5, 0.1, 3, 3)
    assert_allclose(r, 1.0, rtol=1e-15)
    assert math.isnan(k_c)


# ---- bisection --------------------------------------------------------------------------


def bisection(omegas, knm, alpha, n, phases, dt, n_transient, n_measure, tol):
    """The bisection, written out over single measurements."""
    def measure(k):
        return qk.steady_state_r_fast(phases, omegas, knm, alpha, n, k, dt, n_transient, n_measure)

    if measure(20.0) < 0.1:
        return math.nan, 1
    lo, hi, runs = 0.0, 20.0, 1
    for _ in range(30):
        mid = (hi + lo) * 0.5
        runs += 1
        if measure(mid) < 0.1:
            lo = mid
        else:
            hi = mid
        if tol > hi - lo:
            break
    return (lo + hi) * 0.5, runs


@pytest.mark.parametrize("tol", [0.3, 1e-3, 0.0, -1.0], ids=["coarse", "fine", "zero-tol", "negative-tol"])
def test_bisection_follows_measurements(rng, tol):
    n = 8
    omegas = lorentzian_quantiles(n, 0.3)
    phases = rng.uniform(0.0, TWO_PI, n)
    knm, alpha = np.full(n * n, 1.0 / n), np.zeros(n * n)
    got = qk.find_critical_coupling_bif_fast(omegas, knm, alpha, n, phases, 0.05, 100, 100, tol)
    want, runs = bisection(omegas, knm, alpha, n, phases, 0.05, 100, 100, tol)
    assert got == want
    if tol <= 0.0:
        assert runs == 31


def test_bisection_without_synchrony_or_measurement():
    # Evenly spread identical oscillators without coupling keep R = 0: NaN.
    n = 6
    phases = np.arange(n) * TWO_PI / n
    assert math.isnan(qk.find_critical_coupling_bif_fast(np.zeros(n), np.zeros(n * n), np.zeros(n * n), n, phases,
                                                         0.1, 5, 5, 0.01))
    # No measured steps: every R is NaN, which counts as synchronised, so
    # the bracket shrinks onto 0.
    got = qk.find_critical_coupling_bif_fast(np.zeros(n), np.zeros(n * n), np.zeros(n * n), n, phases, 0.1, 5, 0,
                                             0.0)
    assert got == 10.0 / 2**30


# ---- input sizes ------------------------------------------------------------------------

F = np.zeros


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: qk.steady_state_r_fast(F(2), F(3), F(9), F(9), 3, 1.0, 0.1, 1, 1),
         "phases_init must hold at least n = 3 values, got 2"),
        (lambda: qk.steady_state_r_fast(F(3), F(2), F(8), F(8), 3, 1.0, 0.1, 1, 1),
         "omegas must hold at least n = 3 values, got 2"),
        (lambda: qk.steady_state_r_fast(F(3), F(3), F(8), F(8), 3, 1.0, 0.1, 1, 1),
         "knm_flat must hold at least n*n = 9 values, got 8"),
        (lambda: qk.steady_state_r_fast(F(3), F(3), F(9), F(0), 3, 1.0, 0.1, 0, 0),
         "alpha_flat must hold at least n*n = 9 values, got 0"),
        (lambda: qk.steady_state_r_fast(F(3), F(3), F(9), F(9), 2**33, 1.0, 0.1, 1, 1), "n*n is too large"),
        (lambda: qk.trace_sync_transition_fast(F(3), F(9), F(9), 3, F(2), 0.0, 1.0, 2, 0.1, 1, 1),
         "phases_init must hold at least n = 3 values, got 2"),
        (lambda: qk.trace_sync_transition_fast(F(2), F(8), F(9), 3, F(2), 0.0, 1.0, 2, 0.1, 1, 1),
         "omegas must hold at least n = 3 values, got 2"),
        (lambda: qk.trace_sync_transition_fast(F(3), F(9), F(8), 3, F(3), 0.0, 1.0, 0, 0.1, 1, 1),
         "alpha_flat must hold at least n*n = 9 values, got 8"),
        (lambda: qk.find_critical_coupling_bif_fast(F(3), F(4), F(9), 3, F(3), 0.1, 1, 1, 0.1),
         "knm_flat must hold at least n*n = 9 values, got 4"),
        (lambda: qk.find_critical_coupling_bif_fast(F(3), F(9), F(9), 3, F(1), 0.1, 1, 1, 0.1),
         "phases_init must hold at least n = 3 values, got 1"),
    ],
    ids=["ssr-phases", "ssr-omegas-first", "ssr-knm-first", "ssr-alpha-without-steps", "ssr-n-overflow",
         "trace-phases", "trace-omegas-first", "trace-alpha-without-points", "bif-knm", "bif-phases"],
)
def test_short_arrays_are_refused(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


# ---- basin stability --------------------------------------------------------------------


def test_basin_samples_are_seeded_measurements(rng):
    n = 5
    _, omegas, knm, alpha = network(rng, n, coupling=0.8, lags=True)
    fraction, r, count = qk.basin_stability_fast(omegas, knm, alpha, n, 0.05, 40, 30, 9, 0.5, 12345)
    starts = ref.lcg_phases(12345, 9 * n).reshape(9, n)
    # Each sample is exactly one steady-state measurement at coupling scale 1.
    assert_array_equal(r, [qk.steady_state_r_fast(s, omegas, knm, alpha, n, 1.0, 0.05, 40, 30) for s in starts])
    assert_allclose(r[0], ref.steady_state_r(starts[0], omegas, knm, alpha, n, 1.0, 0.05, 40, 30), rtol=1e-12)
    assert count == np.count_nonzero(r >= 0.5)
    assert fraction == count / 9
    again = qk.basin_stability_fast(omegas, knm, alpha, n, 0.05, 40, 30, 9, 0.5, 12345)
    assert again[0] == fraction and again[2] == count and again[1].tobytes() == r.tobytes()


def test_basin_first_draw_from_seed_zero():
    # n = 1 and no steps: a single oscillator has R = 1 whatever its phase,
    # so read the phase through a second oscillator at rest at 0.
    n = 2
    no_coupling = np.zeros(4)
    _, r, _ = qk.basin_stability_fast(np.zeros(n), no_coupling, no_coupling, n, 0.1, 0, 1, 1, 0.0, 0)
    first = (1442695040888963407 >> 33) * 2.0**-31 * TWO_PI
    second = ref.lcg_phases(0, 2)[1]
    assert_allclose(r[0], abs(math.cos((first - second) / 2.0)), rtol=1e-14)


def test_basin_draws_continue_across_batches():
    # Large networks draw their start phases in batches of fewer samples;
    # sample s still takes draws s*n + 1 ... s*n + n.
    n, samples = 1024, 66
    rng = np.random.default_rng(5)
    omegas, knm, alpha = rng.normal(size=n), rng.uniform(0, 1.0 / n, n * n), np.zeros(n * n)
    _, r, _ = qk.basin_stability_fast(omegas, knm, alpha, n, 0.05, 0, 1, samples, 0.5, 99)
    starts = ref.lcg_phases(99, samples * n).reshape(samples, n)
    for s in (0, 63, 64, 65):
        assert r[s] == qk.steady_state_r_fast(starts[s], omegas, knm, alpha, n, 1.0, 0.05, 0, 1)


@pytest.mark.parametrize(
    "n, n_measure, n_samples, r_threshold, expected",
    [
        (3, 5, 0, 0.5, (0.0, [], 0)),
        (0, 5, 4, 0.0, (1.0, [0.0] * 4, 4)),
        (0, 5, 4, 1e-300, (0.0, [0.0] * 4, 0)),
        (3, 0, 4, -1.0, (0.0, [math.nan] * 4, 0)),
    ],
    ids=["no-samples", "n0-threshold-0", "n0-positive-threshold", "no-measure-nan"],
)
def test_basin_edge_cases(n, n_measure, n_samples, r_threshold, expected):
    fraction, r, count = qk.basin_stability_fast(np.zeros(n), np.ones(n * n), np.zeros(n * n), n, 0.1, 3,
                                                 n_measure, n_samples, r_threshold, 1)
    assert (fraction, count) == (expected[0], expected[2])
    assert_array_equal(r, expected[1])
    assert r.dtype == np.float64


def test_basin_of_a_symmetric_pair_is_almost_everything():
    # Two identical oscillators with positive symmetric coupling lock in phase
    # from every start except the unstable anti-phase state.
    knm = np.array([0.0, 1.0, 1.0, 0.0])
    fraction, r, count = qk.basin_stability_fast(np.full(2, 0.3), knm, np.zeros(4), 2, 0.05, 400, 100, 50,
                                                 0.9, 2026)
    assert fraction >= 0.96 and count == round(fraction * 50)
    assert np.median(r) > 0.999


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: qk.basin_stability_fast(F(2), F(9), F(9), 3, 0.1, 1, 1, 1, 0.5, 0),
         "omegas must hold at least n = 3 values, got 2"),
        (lambda: qk.basin_stability_fast(F(3), F(3), F(2), 3, 0.1, 1, 1, 0, 0.5, 0),
         "knm_flat must hold at least n*n = 9 values, got 3"),
        (lambda: qk.basin_stability_fast(F(3), F(9), F(8), 3, 0.1, 1, 1, 0, 0.5, 0),
         "alpha_flat must hold at least n*n = 9 values, got 8"),
    ],
    ids=["omegas", "knm-first", "alpha-without-samples"],
)
def test_basin_short_arrays_are_refused(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


# ---- Lyapunov spectrum ------------------------------------------------------------------


def lyapunov_network(rng, n, *, lags=False, coupling=2.0):
    phases, omegas, knm, alpha = network(rng, n, coupling=coupling, lags=lags)
    knm.reshape(n, n)[np.diag_indices(n)] = 0.0
    return phases, omegas, knm, alpha


@pytest.mark.parametrize(
    "n, lags, zeta, n_steps, qr_interval",
    [
        (1, False, 0.0, 50, 5),
        (2, False, 0.0, 200, 1),
        (5, True, 0.0, 203, 4),  # growth after the last re-orthonormalisation is not counted
        (5, False, 0.7, 200, 3),
        (13, True, 0.4, 120, 2),
        (33, False, 0.0, 60, 3),  # beyond the register-held Gram-Schmidt
        (50, True, 0.3, 30, 2),  # Jacobian product on the pool
    ],
    ids=["n1", "pair-qr-every-step", "lagged-partial-interval", "driven", "n13-lagged-driven", "n33", "n50"],
)
def test_spectrum_matches_reference(rng, n, lags, zeta, n_steps, qr_interval):
    phases, omegas, knm, alpha = lyapunov_network(rng, n, lags=lags)
    got = qk.lyapunov_spectrum_fast(phases, omegas, knm, alpha, dt=0.01, n_steps=n_steps, qr_interval=qr_interval,
                                    zeta=zeta, psi=1.1)
    want = ref.lyapunov_spectrum(phases, omegas, knm, alpha, 0.01, n_steps, qr_interval, zeta, 1.1)
    # Gram-Schmidt and Householder QR give the same norms up to rounding;
    # short runs keep the trajectories within a few ulp of each other.
    assert_allclose(got, want, rtol=0.0, atol=1e-12)
    assert np.all(np.diff(got) <= 0.0)


def test_locked_pair_has_analytic_exponents():
    # Two oscillators locked at phase difference phi with sin(phi) =
    # (omega_2 - omega_1) / (2K): exponents 0 (common shift) and -2K cos(phi).
    k, spread = 1.5, 1.0
    phi = math.asin(spread / (2.0 * k))
    phases = np.array([0.2, 0.2 + phi])
    got = qk.lyapunov_spectrum_fast(phases, np.array([-spread / 2, spread / 2]), np.array([0.0, k, k, 0.0]),
                                    np.zeros(4), dt=0.01, n_steps=2000, qr_interval=10)
    # RK4 reproduces exp(lambda dt) per step to (lambda dt)^5 / 120.
    assert_allclose(got, [0.0, -2.0 * k * math.cos(phi)], rtol=1e-7, atol=1e-12)


def test_driven_oscillator_decays_at_drive_strength():
    # A single oscillator with omega = 0 and drive zeta locks at psi: the
    # linearisation there is -zeta.
    got = qk.lyapunov_spectrum_fast(np.array([1.3]), np.zeros(1), np.zeros(1), np.zeros(1), dt=0.01, n_steps=1000,
                                    qr_interval=8, zeta=0.8, psi=1.3)
    assert_allclose(got, [-0.8], rtol=1e-9)
    # The time after the last re-orthonormalisation counts, its growth does not.
    partial = qk.lyapunov_spectrum_fast(np.array([1.3]), np.zeros(1), np.zeros(1), np.zeros(1), dt=0.01,
                                        n_steps=1000, qr_interval=7, zeta=0.8, psi=1.3)
    assert_allclose(partial, got * 994 / 1000, rtol=1e-9)
    # From a start away from psi it converges to the same value.
    far = qk.lyapunov_spectrum_fast(np.array([2.5]), np.zeros(1), np.zeros(1), np.zeros(1), dt=0.01, n_steps=20000,
                                    qr_interval=10, zeta=0.8, psi=1.3)
    assert_allclose(far, [-0.8], rtol=0.02)


def test_exponents_sum_to_the_average_trace_of_the_jacobian(rng):
    # The volume of the tangent frame grows as exp(integral of tr J): the
    # sum of the exponents is the time-averaged trace along the trajectory.
    n, dt, steps = 4, 0.005, 4000
    phases, omegas, knm, alpha = lyapunov_network(rng, n, lags=True, coupling=3.0)
    zeta, psi = 0.6, 0.4
    got = qk.lyapunov_spectrum_fast(phases, omegas, knm, alpha, dt=dt, n_steps=steps, qr_interval=8, zeta=zeta,
                                    psi=psi)
    theta, traces = phases.copy(), []
    for _ in range(steps + 1):
        traces.append(np.trace(ref.upde_jacobian(theta, knm, alpha, zeta, psi)))
        k1 = ref.upde_rhs(theta, omegas, knm, alpha, zeta, psi)
        k2 = ref.upde_rhs(theta + 0.5 * dt * k1, omegas, knm, alpha, zeta, psi)
        k3 = ref.upde_rhs(theta + 0.5 * dt * k2, omegas, knm, alpha, zeta, psi)
        k4 = ref.upde_rhs(theta + dt * k3, omegas, knm, alpha, zeta, psi)
        theta = theta + dt / 6.0 * (k1 + 2 * k2 + 2 * k3 + k4)
    traces = np.array(traces)
    average = (traces[1:-1].sum() + 0.5 * (traces[0] + traces[-1])) / steps  # trapezoid rule
    assert_allclose(got.sum(), average, rtol=1e-5)


@pytest.mark.parametrize(
    "n, n_steps, qr_interval, zeta",
    [(3, 9, 10, 0.0), (3, 0, 1, 0.0), (4, 0, 1, 0.5)],
    ids=["fewer-steps-than-interval", "no-steps", "no-steps-driven"],
)
def test_no_reorthonormalisation_gives_zeros(rng, n, n_steps, qr_interval, zeta):
    phases, omegas, knm, alpha = lyapunov_network(rng, n)
    got = qk.lyapunov_spectrum_fast(phases, omegas, knm, alpha, n_steps=n_steps, qr_interval=qr_interval, zeta=zeta)
    assert_array_equal(got, np.zeros(n))


def test_neutral_directions(rng):
    n = 6
    phases, omegas, knm, alpha = lyapunov_network(rng, n)
    # Uncoupled and undriven: every exponent vanishes.
    free = qk.lyapunov_spectrum_fast(phases, omegas, np.zeros(n * n), alpha, n_steps=300)
    assert_allclose(free, 0.0, atol=1e-13)
    assert_array_equal(qk.lyapunov_spectrum_fast(np.array([0.4]), np.array([2.0]), np.zeros(1), np.zeros(1)), [0.0])
    # Coupled without drive: the uniform shift keeps one exponent at 0.
    coupled = qk.lyapunov_spectrum_fast(phases, omegas, knm, alpha, n_steps=500)
    assert np.min(np.abs(coupled)) < 1e-12
    assert coupled[-1] < -0.1


def test_defaults_and_inputs_untouched(rng):
    phases, omegas, knm, alpha = lyapunov_network(rng, 4, lags=True)
    before = phases.copy()
    got = qk.lyapunov_spectrum_fast(phases, omegas, knm, alpha)
    assert_array_equal(phases, before)
    assert_array_equal(got, qk.lyapunov_spectrum_fast(phases, omegas, knm, alpha, 0.01, 1000, 10, 0.0, 0.0))


def test_nan_exponents_sort_last(rng):
    phases, omegas, knm, alpha = lyapunov_network(rng, 3)
    knm[1] = math.nan
    got = qk.lyapunov_spectrum_fast(phases, omegas, knm, alpha, n_steps=20)
    assert np.isnan(got).all()  # NaN spreads through the tangent frame
    assert math.isnan(qk.kaplan_yorke_dimension_fast(got))


def test_zero_oscillators_skip_the_other_checks():
    assert qk.lyapunov_spectrum_fast(F(0), F(0), F(0), F(0), qr_interval=0).shape == (0,)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((F(3), F(2), F(9), F(9)), {}, "omegas length 2 != phases length 3"),
        ((F(3), F(3), F(8), F(1)), {}, "knm length 8 != N*N=9"),
        ((F(3), F(3), F(9), F(10)), {"qr_interval": 0}, "alpha length 10 != N*N=9"),
        ((F(0), F(0), F(1), F(0)), {}, "knm length 1 != N*N=0"),
        ((F(2), F(2), np.array([2e-12, 0.0, 0.0, 0.0]), F(4)), {"qr_interval": 0}, "qr_interval must be > 0"),
        ((F(2), F(2), np.array([0.0, 1.0, 1.0, -2e-12]), F(4)), {},
         "knm diagonal must be zero; Kuramoto self-coupling is not a physical pair interaction"),
    ],
    ids=["omegas", "knm-before-alpha", "alpha-before-interval", "n0-lengths-first", "interval-before-diagonal",
         "diagonal"],
)
def test_lyapunov_checks(args, kwargs, message):
    with pytest.raises(ValueError) as info:
        qk.lyapunov_spectrum_fast(*args, **kwargs)
    assert str(info.value) == message


def test_tiny_diagonal_is_accepted():
    knm = np.array([1e-13, 1.0, 1.0, -1e-12])
    got = qk.lyapunov_spectrum_fast(np.array([0.0, 0.1]), F(2), knm, F(4), n_steps=10, qr_interval=5)
    assert np.isfinite(got).all()


@pytest.mark.parametrize(
    "exponents, expected",
    [
        ([], 0.0),
        ([-1.0, -2.0], 0.0),
        ([1.0, 0.5], 2.0),
        ([0.5, -1.0], 1.5),
        ([1.0, -0.5, -1.0], 2.5),
        ([-1.0, 1.0, -0.5], 2.5),  # order does not matter
        ([0.0, -1e-320], 1.0),  # |lambda_j| below 1e-300
        ([0.3, 0.1, -0.2, -0.4], 3.5),
        ([math.inf, -math.inf], math.nan),
        ([0.5, math.nan], math.nan),
    ],
    ids=["empty", "all-negative", "all-positive", "one-and-half", "two-and-half", "unsorted", "tiny-next",
         "four", "infinities", "nan"],
)
def test_kaplan_yorke_dimension(exponents, expected):
    got = qk.kaplan_yorke_dimension_fast(np.array(exponents, dtype=float))
    if math.isnan(expected):
        assert math.isnan(got)
    else:
        assert got == pytest.approx(expected, rel=1e-15)


# ---- threads -------------------------------------------------------------------------------

THREAD_SCRIPT = """
import hashlib
import numpy as np
import qor_kernel as qk

rng = np.random.default_rng(11)
digest = hashlib.sha256()
for n in (40, 256):  # 256: rows of every Euler step on the pool too
    th = rng.uniform(0, 6.283, n); w = rng.normal(size=n); K = rng.uniform(0, 3.0 / n, n * n)
    A = rng.uniform(-0.5, 0.5, n * n)
    for alpha in (np.zeros(n * n), A):
        k, r, kc = qk.trace_sync_transition_fast(w, K, alpha, n, th, 0.0, 2.0, 5, 0.05, 10, 10)
        digest.update(k.tobytes() + r.tobytes() + np.float64(kc).tobytes())
        f, r, c = qk.basin_stability_fast(w, K, alpha, n, 0.05, 5, 5, 7, 0.3, 42)
        digest.update(np.float64(f).tobytes() + r.tobytes() + str(c).encode())
for n in (50, 300):  # Jacobian rows, then also the phase derivative, on the pool
    th = rng.uniform(0, 6.283, n); w = rng.normal(size=n); K = rng.uniform(0, 3.0 / n, (n, n))
    np.fill_diagonal(K, 0.0)
    A = rng.uniform(-0.5, 0.5, n * n)
    digest.update(qk.lyapunov_spectrum_fast(th, w, K.ravel(), A, n_steps=4, qr_interval=2, zeta=0.3).tobytes())
print(digest.hexdigest())
"""


@pytest.mark.slow
def test_results_do_not_depend_on_thread_count():
    one = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "1"})
    two = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "2"})
    assert one == two


# ---- closed-form estimates ----------------------------------------------------------------

PAIR = np.array([0.0, 2.0, 0.0, 0.0])  # lambda_2 = 2 (weights symmetrised to 1 each way)


@pytest.mark.parametrize(
    "omegas, knm, n, expected",
    [
        (np.array([-1.0, 1.0]), PAIR, 2, 1.0),
        (np.array([0.5, 0.5, 0.5]), np.ones(9), 3, 0.0),
        (np.array([-1.0, 1.0]), np.zeros(4), 2, math.inf),
        (np.array([3.0]), F(0), 1, math.inf),
        (np.array([math.nan, -1.0, math.nan, 1.0]), np.ones(16), 4, 0.5),  # NaN ignored; lambda_2 = 4
        (np.array([math.nan]), PAIR, 2, -math.inf),
        (F(0), PAIR, 2, -math.inf),
    ],
    ids=["pair", "identical", "disconnected", "n1", "nan-ignored", "all-nan", "no-frequencies"],
)
def test_critical_coupling(omegas, knm, n, expected):
    assert qk.critical_coupling_fast(omegas, knm, n) == pytest.approx(expected, rel=1e-12, abs=1e-15)


def test_critical_coupling_uses_the_fiedler_value(rng):
    n = 7
    knm = rng.uniform(0.0, 1.0, n * n)
    omegas = rng.normal(size=n)
    assert_allclose(qk.critical_coupling_fast(omegas, knm, n),
                    (omegas.max() - omegas.min()) / qk.fiedler_value_fast(knm, n), rtol=1e-15)


@pytest.mark.parametrize(
    "knm, n, gamma_max, expected",
    [
        (PAIR, 2, 0.0, 2.0),  # K_mean = 2, rate = 2 * 2 / 2
        (PAIR, 2, math.pi / 2, 0.0),
        (F(0), 0, 0.0, 0.0),
        (np.array([5.0]), 1, 0.0, 0.0),  # lambda_2 = 0 for one oscillator
        # Positive entries among the first 9: 1, 3, 2 (mean 2); the 99 lies beyond n*n.
        (np.array([0.0, 1.0, 3.0, -4.0, 0.0, 0.0, 2.0, 0.0, 0.0, 99.0]), 3, 0.0, None),
        (np.array([0.0, -1.0, -1.0, 0.0]), 2, 0.0, 0.0),
    ],
    ids=["pair", "right-angle", "n0", "n1", "positive-mean", "no-positive"],
)
def test_sync_convergence_rate(knm, n, gamma_max, expected):
    if expected is None:
        expected = qk.fiedler_value_fast(knm, n) * 2.0 / n
    got = qk.sync_convergence_rate_fast(knm, F(max(n, 1)), n, gamma_max)
    assert got == pytest.approx(expected, rel=1e-12, abs=1e-15)


@pytest.mark.parametrize(
    "omegas, expected",
    [
        ([], (0.0, 0.01)),
        ([3.0], (3.0, 0.01)),
        ([1.0, 2.0, 3.0, 4.0], (2.5, 1.0)),
        ([4.0, 1.0, 3.0, 2.0, 10.0], (3.0, 1.0)),  # Q1 = x[1] = 2, Q3 = x[3] = 4
        ([2.0, 2.0, 2.0, 2.0], (2.0, 0.01)),
    ],
    ids=["empty", "single", "four", "five-unsorted", "degenerate-spread"],
)
def test_fit_lorentzian(omegas, expected):
    assert qk.fit_lorentzian_fast(np.array(omegas, dtype=float)) == expected


def test_fit_lorentzian_recovers_a_cauchy_sample():
    rng = np.random.default_rng(8)
    omega_0, delta = qk.fit_lorentzian_fast(1.5 + 0.3 * rng.standard_cauchy(20001))
    assert omega_0 == pytest.approx(1.5, abs=0.01)
    assert delta == pytest.approx(0.3, rel=0.03)


@pytest.mark.parametrize(
    "delta, k, expected",
    [(0.0, 1.0, 1.0), (0.5, 1.0, 0.0), (0.25, 1.0, math.sqrt(0.5)), (-0.1, 1.0, 0.0), (0.1, -1.0, 0.0),
     (0.0, 0.0, 0.0)],
    ids=["no-spread", "critical", "above", "negative-delta", "negative-coupling", "zero-coupling"],
)
def test_steady_state_r_oa(delta, k, expected):
    assert qk.steady_state_r_oa_fast(delta, k) == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize("args", [(math.nan, 1.0), (0.1, math.inf), (-math.inf, 1.0)], ids=["nan", "inf", "-inf"])
def test_steady_state_r_oa_refuses_non_finite(args):
    with pytest.raises(ValueError) as info:
        qk.steady_state_r_oa_fast(*args)
    assert str(info.value) == "delta and k_coupling must be finite"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: qk.critical_coupling_fast(F(3), F(8), 3), "knm must hold at least n*n = 9 values, got 8"),
        (lambda: qk.sync_convergence_rate_fast(F(0), F(0), 1, 0.0), "knm must hold at least n*n = 1 values, got 0"),
    ],
    ids=["critical", "rate"],
)
def test_estimates_refuse_short_coupling(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


def test_short_coupling_is_not_read_where_unused():
    assert qk.critical_coupling_fast(F(1), F(0), 1) == math.inf
    assert qk.sync_convergence_rate_fast(F(0), F(0), 0, 1.0) == 0.0
