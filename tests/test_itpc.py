"""Inter-trial phase coherence, its persistence over pauses and frequency specificity."""

import math
import re

import numpy as np
import pytest
from numpy.testing import assert_allclose
from scipy.special import i0, i1

import qor_kernel as qk


def reference_itpc(phases, k, t):
    return np.abs(np.exp(1j * phases[: k * t].reshape(k, t)).mean(axis=0))


def test_itpc_of_von_mises_phases_is_the_mean_resultant_length(rng):
    # The mean resultant length of von Mises phases converges to I1(kappa)/I0(kappa);
    # with 20000 trials its standard error is about 0.005.
    k, t = 20_000, 5
    for kappa in (0.5, 2.0, 8.0):
        phases = rng.vonmises(1.3, kappa, size=(k, t)).ravel()
        itpc = qk.compute_itpc_fast(phases, k, t)
        assert_allclose(itpc, i1(kappa) / i0(kappa), atol=0.02)


def test_itpc_matches_reference(rng):
    k, t = 37, 700
    phases = np.concatenate([rng.uniform(-30, 30, k * t), [np.nan, np.inf]])  # extra values are ignored
    assert_allclose(qk.compute_itpc_fast(phases, k, t), reference_itpc(phases, k, t), rtol=1e-13, atol=1e-15)


@pytest.mark.parametrize(
    "phases, k, t, expected",
    [
        ([0.1, 2.0, 0.1, 2.0], 2, 2, [1.0, 1.0]),
        ([0.0, 1.0, math.pi, 1.0], 2, 2, [0.0, 1.0]),
        ([np.nan, 5.0, -7.0], 1, 3, [1.0, 1.0, 1.0]),
        ([], 0, 4, []),
        ([1.0], 3, 0, []),
    ],
    ids=["identical-trials", "antipodal-time-point", "single-trial-not-read", "no-trials", "no-timepoints"],
)
def test_itpc_cases(phases, k, t, expected):
    out = qk.compute_itpc_fast(np.array(phases, dtype=np.float64), k, t)
    assert out.dtype == np.float64
    assert_allclose(out, expected, atol=1e-15)


def test_itpc_nan_reaches_only_its_time_point():
    out = qk.compute_itpc_fast(np.array([0.0, np.nan, 0.0, 0.0, 1.0, 0.0]), 2, 3)
    assert out[0] == 1.0 and math.isnan(out[1]) and out[2] == 1.0


def test_persistence_averages_the_pause_time_points(rng):
    k, t = 4, 10
    phases = rng.uniform(0, 7, k * t)
    itpc = reference_itpc(phases, k, t)
    pauses = np.array([-1, 0, 0, 99, 3], dtype=np.int64)
    assert qk.itpc_persistence_fast(phases, k, t, pauses) == pytest.approx((2 * itpc[0] + itpc[3]) / 3, rel=1e-13)


@pytest.mark.parametrize(
    "k, t, pauses",
    [(4, 10, []), (4, 10, [-1, -5]), (4, 10, [10, 11]), (0, 10, [1]), (4, 0, [0])],
    ids=["no-pauses", "all-negative", "all-beyond-the-end", "no-trials", "no-timepoints"],
)
def test_persistence_without_qualifying_pause_is_zero(k, t, pauses):
    phases = np.zeros(k * t)
    assert qk.itpc_persistence_fast(phases, k, t, np.array(pauses, dtype=np.int64)) == 0.0


def test_frequency_specificity_against_reference(rng):
    k, t = 6, 50
    phases = rng.vonmises(0.0, 3.0, k * t) + np.tile(np.linspace(0, 4, t), k)
    e_t = reference_itpc(phases, k, t).mean()
    e_c = reference_itpc(phases * (7.0 / 10.0), k, t).mean()
    assert qk.frequency_specificity_fast(phases, k, t, 10.0, 7.0) == pytest.approx(e_t / e_c, rel=1e-12)
    assert qk.frequency_specificity_fast(phases, k, t, 10.0, 10.0) == pytest.approx(1.0, rel=1e-15)


@pytest.mark.parametrize(
    "phases, k, t, f_t, f_c, expected",
    [
        (np.zeros(4), 2, 2, 0.0, 1.0, 0.0),
        (np.zeros(4), 2, 2, 1.0, -1.0, 0.0),
        (np.zeros(4), 0, 2, 1.0, 1.0, 0.0),
        (np.zeros(4), 2, 0, 1.0, 1.0, 0.0),
        (np.array([0.3, 2.0, 0.3, 2.0]), 1, 4, 5.0, 3.0, 1.0),
        # Scaled by 1/2 the trials [0, 2pi] become [0, pi]: no control entrainment.
        (np.array([0.0, 2 * math.pi]), 2, 1, 2.0, 1.0, math.inf),
        # [0, pi] has no target entrainment; at the control, [0, pi/2], it has.
        (np.array([0.0, math.pi]), 2, 1, 2.0, 1.0, 0.0),
    ],
    ids=["zero-target", "negative-control", "no-trials", "no-timepoints", "single-trial",
         "no-control-entrainment", "no-target-entrainment"],
)
def test_frequency_specificity_cases(phases, k, t, f_t, f_c, expected):
    assert qk.frequency_specificity_fast(phases, k, t, f_t, f_c) == pytest.approx(expected, abs=1e-15)


def test_frequency_specificity_nan_frequency_propagates():
    phases = np.array([0.1, 0.2, 0.3, 0.4])
    assert math.isnan(qk.frequency_specificity_fast(phases, 2, 2, math.nan, 1.0))
    assert math.isnan(qk.frequency_specificity_fast(phases, 2, 2, 1.0, math.nan))


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: qk.compute_itpc_fast(np.zeros(5), 2, 3), "phases_flat must hold at least n_trials*n_timepoints = 6 values, got 5"),
        (lambda: qk.compute_itpc_fast(np.zeros(0), 1, 3), "phases_flat must hold at least n_trials*n_timepoints = 3 values, got 0"),
        (lambda: qk.itpc_persistence_fast(np.zeros(5), 2, 3, np.array([-1], dtype=np.int64)),
         "phases_flat must hold at least n_trials*n_timepoints = 6 values, got 5"),
        (lambda: qk.frequency_specificity_fast(np.zeros(5), 2, 3, -1.0, 1.0),
         "phases must hold at least n_trials*n_timepoints = 6 values, got 5"),
        (lambda: qk.compute_itpc_fast(np.zeros(5), 2**32, 2**32), "n_trials*n_timepoints"),
    ],
    ids=["itpc", "single-trial", "persistence", "specificity", "size-overflow"],
)
def test_short_phase_arrays_are_refused(call, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}"):
        call()
