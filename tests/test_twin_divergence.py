"""Digital-twin divergence: Jensen-Shannon of phase histograms and 1-Wasserstein of order samples."""

from __future__ import annotations

import math

import numpy as np
import pytest
from scipy.spatial.distance import jensenshannon
from scipy.stats import wasserstein_distance

import qor_kernel as qk

TWO_PI = 6.283185307179586
LN2 = math.log(2.0)


def divergence(model, observed, model_order=(0.5,), observed_order=(0.5,), n_bins=8):
    model, observed = np.array(model, float), np.array(observed, float)
    a, b = np.array(model_order, float), np.array(observed_order, float)
    return qk.twin_divergence_fast(model, observed, a, b, len(model), len(a), n_bins)


def histogram(phases, n_bins):
    phi = phases - np.floor(phases / TWO_PI) * TWO_PI
    k = np.clip(np.floor(phi / (TWO_PI / n_bins)), 0, n_bins - 1).astype(int)
    return np.bincount(k, minlength=n_bins) / len(phases)


@pytest.mark.parametrize(
    "model, observed, model_order, observed_order, n_bins, expected",
    [
        ([0.1, 2.0, 4.0], [0.1, 2.0, 4.0], [0.3, 0.9], [0.3, 0.9], 8, [0.0, 0.0]),
        ([0.1, 0.2], [3.3, 3.4], [0.5], [0.5], 4, [LN2, 0.0]),
        ([0.1, 0.2], [3.3, 3.4], [0.5], [0.5], 1, [0.0, 0.0]),
        ([0.0], [0.0], [1.0, 2.0], [2.0, 1.0], 8, [0.0, 0.0]),
        ([0.0], [0.0], [0.0, 0.0], [1.0, 1.0], 8, [0.0, 1.0]),
        # 2*pi wraps into bin 0; -0.1 lands in the last of 4 bins; NaN counts in bin 0.
        ([TWO_PI], [0.0], [0.5], [0.5], 4, [0.0, 0.0]),
        ([-0.1], [TWO_PI - 0.1], [0.5], [0.5], 4, [0.0, 0.0]),
        ([-0.1], [0.0], [0.5], [0.5], 4, [LN2, 0.0]),
        ([math.nan], [0.1], [0.5], [0.5], 4, [0.0, 0.0]),
        ([-1e-17], [TWO_PI - 0.1], [0.5], [0.5], 4, [0.0, 0.0]),
    ],
    ids=["identical", "disjoint", "one-bin", "same-samples-reordered", "shifted-samples", "two-pi", "negative",
         "negative-vs-zero", "nan-phase", "tiny-negative"],
)
def test_documented_values(model, observed, model_order, observed_order, n_bins, expected):
    got = divergence(model, observed, model_order, observed_order, n_bins)
    assert got.dtype == np.float64 and got.shape == (2,)
    np.testing.assert_allclose(got, expected, rtol=1e-15, atol=1e-15)


@pytest.mark.parametrize("n, w, n_bins", [(50, 10, 8), (1000, 200, 36), (7, 3, 100)])
def test_matches_scipy(rng, n, w, n_bins):
    model = rng.vonmises(1.0, 2.0, n) * 3.0
    observed = rng.uniform(-10, 10, n)
    a, b = rng.normal(0.5, 0.1, w), rng.normal(0.6, 0.2, w)
    got = qk.twin_divergence_fast(model, observed, a, b, n, w, n_bins)
    js = jensenshannon(histogram(model, n_bins), histogram(observed, n_bins)) ** 2
    np.testing.assert_allclose(got, [js, wasserstein_distance(a, b)], rtol=1e-12, atol=1e-15)


def test_nan_order_sample_gives_nan_distance():
    got = divergence([0.0], [0.0], [math.nan, 0.5], [0.5, 0.4])
    assert got[0] == 0.0 and math.isnan(got[1])


def test_inputs_are_not_modified(rng):
    a, b = rng.normal(size=5), rng.normal(size=5)
    before = a.copy(), b.copy()
    qk.twin_divergence_fast(np.zeros(2), np.ones(2), a, b, 2, 5, 4)
    np.testing.assert_array_equal(a, before[0])
    np.testing.assert_array_equal(b, before[1])


Z1, Z2 = np.zeros(1), np.zeros(2)
E = np.zeros(0)


@pytest.mark.parametrize(
    "args, message",
    [
        ((Z2, Z1, Z1, Z1, 1, 1, 4), "phase lengths must equal n"),
        ((Z1, Z2, Z1, Z1, 1, 1, 4), "phase lengths must equal n"),
        ((Z1, Z1, Z1, Z1, 2, 5, 0), "phase lengths must equal n"),
        ((Z1, Z1, Z2, Z1, 1, 1, 4), "order lengths must equal w"),
        ((Z1, Z1, Z1, Z2, 1, 2, 0), "order lengths must equal w"),
        ((E, E, E, E, 0, 0, 0), "model_phases must contain at least one phase"),
        ((Z1, Z1, E, E, 1, 0, 0), "model_order must contain at least one sample"),
        ((Z1, Z1, Z1, Z1, 1, 1, 0), "n_bins must be a positive integer"),
    ],
    ids=["model-phases", "observed-phases", "phases-first", "model-order", "observed-order", "no-phases",
         "no-samples", "no-bins"],
)
def test_checks_and_their_order(args, message):
    with pytest.raises(ValueError) as info:
        qk.twin_divergence_fast(*args)
    assert str(info.value) == message


def test_huge_bin_count_is_a_memory_error():
    with pytest.raises(MemoryError):
        qk.twin_divergence_fast(Z1, Z1, Z1, Z1, 1, 1, 2**62)
