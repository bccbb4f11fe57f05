"""Winding numbers, persistent entropy, entropy production rate and phase entropy."""

import math

import numpy as np
import pytest
from numpy.testing import assert_allclose
from scipy.cluster.hierarchy import linkage

import qor_kernel as qk

from conftest import TWO_PI


# ---- winding numbers ----------------------------------------------------------------


@pytest.mark.parametrize(
    "step, steps, expected",
    [(0.1, 100, 1), (-0.1, 100, -2), (0.0, 10, 0), (-1e-9, 10, -1), (3.0, 100, 47), (-3.0, 100, -48)],
    ids=["forward-9.9", "backward-9.9", "still", "tiny-backward-drift", "fast-forward", "fast-backward"],
)
def test_winding_of_a_steady_turn(step, steps, expected):
    history = step * np.arange(steps)
    assert qk.winding_numbers(history, 1).tolist() == [math.floor(step * (steps - 1) / TWO_PI)] == [expected]


def test_winding_counts_wrapped_histories(rng):
    # Three oscillators turning 5, -3 and 0 times, recorded wrapped into
    # [0, 2pi) and with small noise: the wrap jumps are not turns.
    t = 1000
    turns = np.array([5, -3, 0])
    clean = np.outer(np.linspace(0, 1, t), turns * TWO_PI + 0.3) + rng.normal(0, 0.05, (t, 3))
    history = np.mod(clean, TWO_PI).ravel()
    w = qk.winding_numbers(history, 3)
    assert w.dtype == np.int64
    expected = np.floor((clean[-1] - clean[0]) / TWO_PI).astype(np.int64)
    assert w.tolist() == expected.tolist()
    assert np.abs(w - turns).max() <= 1


def test_winding_half_turn_steps_count_forward():
    # A step of exactly -pi counts as +pi: two of them make one forward turn.
    history = np.array([0.0, -math.pi, -2 * math.pi])
    assert qk.winding_numbers(history, 1).tolist() == [1]


@pytest.mark.parametrize(
    "history, n, expected",
    [
        (np.arange(7.0), 2, [0, 0]),
        (np.arange(3.0), 3, [0, 0, 0]),
        (np.zeros(0), 2, [0, 0]),
        (np.arange(5.0), 0, []),
        (np.array([0.0, np.nan, 1.0, 2.0]), 1, [0]),
        (np.array([0.0, np.inf]), 1, [0]),
    ],
    ids=["not-a-multiple", "single-row", "empty", "no-oscillators", "nan-gives-zero", "inf-gives-zero"],
)
def test_winding_degenerate(history, n, expected):
    out = qk.winding_numbers(history, n)
    assert out.dtype == np.int64 and out.tolist() == expected


# ---- persistent entropy ---------------------------------------------------------------


def reference_npe(phases, max_radius=math.pi):
    """Single linkage over all pairs (SciPy), lifetimes up to max_radius."""
    x = np.asarray(phases)
    if len(x) <= 1:
        return 0.0
    i, j = np.triu_indices(len(x), 1)
    d = np.abs(np.arctan2(np.sin(x[j] - x[i]), np.cos(x[j] - x[i])))
    heights = np.sort(linkage(d, method="single")[:, 2])
    lifetimes = heights[heights <= max_radius]
    s = lifetimes.sum()
    if len(lifetimes) == 0 or s < 1e-15:
        return 0.0
    pos = lifetimes[lifetimes > 0]
    if len(pos) <= 1:
        return 0.0
    p = pos / s
    return float(-(p * np.log(p)).sum() / math.log(len(pos)))


def entropy_of(lifetimes):
    p = np.asarray(lifetimes) / np.sum(lifetimes)
    return float(-(p * np.log(p)).sum() / math.log(len(lifetimes)))


@pytest.mark.parametrize(
    "phases, kwargs, expected",
    [
        ([0.0, 0.1, math.pi], {}, entropy_of([0.1, math.pi - 0.1])),
        ([0.0, 0.1, math.pi], {"max_radius": 1.0}, 0.0),
        ([0.0, 2.0, 4.0], {"max_radius": 2.0}, 1.0),  # equal lifetimes, exactly at the radius
        ([0.3, 2.0], {}, 0.0),
        ([1.0, 1.0, 1.0], {}, 0.0),
        ([0.0, 1.0, 2.5], {"max_radius": 0.0}, 0.0),
        ([1.0], {}, 0.0),
        ([], {}, 0.0),
        ([0.0, 0.0, 1.0], {}, 0.0),  # one positive lifetime
        ([0.0, 0.5, 1.5], {"max_radius": math.nan}, entropy_of([0.5, 1.0])),
    ],
    ids=["three-phases", "radius-cuts", "radius-inclusive", "two-phases", "identical", "zero-radius", "one",
         "none", "one-positive-lifetime", "nan-radius-cuts-nothing"],
)
def test_npe_cases(phases, kwargs, expected):
    assert qk.compute_npe(np.array(phases, dtype=np.float64), **kwargs) == pytest.approx(expected, abs=1e-14)


@pytest.mark.parametrize("n", [2, 3, 10, 200])
@pytest.mark.parametrize("radius", [math.pi, 0.05, 0.3])
def test_npe_matches_single_linkage_over_all_pairs(rng, n, radius):
    for spread in (0.5, 3.0, 50.0):
        x = rng.normal(0.0, spread, n) + rng.choice([0.0, 2.0, 4.0], n)
        assert qk.compute_npe(x, radius) == pytest.approx(reference_npe(x, radius), rel=1e-12, abs=1e-14)


def test_npe_across_the_wrap_and_with_many_turns():
    x = np.array([-0.05, 0.05, TWO_PI - 0.1, 3.0, 3.0 + 20 * TWO_PI, -1e-300])
    assert qk.compute_npe(x) == pytest.approx(reference_npe(x), rel=1e-12)


def test_npe_phases_a_whole_turn_apart():
    # Such phases coincide on the circle, but their computed distance is the
    # rounding noise of sin(2*pi*k), not 0: whether a lifetime is 0 or tiny
    # decides the count of positive lifetimes, and so the normaliser.
    x = np.array([0.0, TWO_PI, 2 * TWO_PI, 0.0, 1.0, 1.0 + TWO_PI, 1.0, 2.5, 2.5 - 3 * TWO_PI, 2.5])
    assert qk.compute_npe(x) == pytest.approx(reference_npe(x), rel=1e-12)
    quantised = (np.arange(-30, 30) % 7) * (math.pi / 6) + (np.arange(-30, 30) // 7) * TWO_PI
    assert qk.compute_npe(quantised) == pytest.approx(reference_npe(quantised), rel=1e-12)


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_npe_non_finite_phase_is_nan(bad):
    assert math.isnan(qk.compute_npe(np.array([0.0, 1.0, bad])))
    assert qk.compute_npe(np.array([bad])) == 0.0


# ---- entropy production rate ------------------------------------------------------------


def reference_production(phases, omegas, knm, alpha, dt):
    n = len(phases)
    v = omegas + alpha / n * (knm.reshape(n, n) * np.sin(phases[None, :] - phases[:, None])).sum(axis=1)
    return dt * float((v * v).sum())


def test_production_matches_reference(rng):
    n = 60
    phases, omegas, knm = rng.uniform(0, 7, n), rng.normal(0, 1, n), rng.random(n * n)
    assert qk.entropy_production_rate(phases, omegas, knm, 2.5, 0.01) == pytest.approx(
        reference_production(phases, omegas, knm, 2.5, 0.01), rel=1e-12)


@pytest.mark.parametrize(
    "n_omegas, n_knm, dt, expected",
    [(3, 9, 0.0, 0.0), (3, 9, -1.0, 0.0), (2, 9, 0.1, 0.0), (3, 8, 0.1, 0.0), (3, 10, 0.1, 0.0),
     (3, 9, math.nan, math.nan)],
    ids=["zero-dt", "negative-dt", "omegas-length", "knm-short", "knm-long", "nan-dt"],
)
def test_production_degenerate(n_omegas, n_knm, dt, expected):
    out = qk.entropy_production_rate(np.array([0.1, 0.2, 0.3]), np.ones(n_omegas), np.ones(n_knm), 1.0, dt)
    assert out == expected or (math.isnan(expected) and math.isnan(out))


def test_production_at_rest_and_empty():
    assert qk.entropy_production_rate(np.full(4, 0.7), np.zeros(4), np.ones(16), 3.0, 0.1) == 0.0
    assert qk.entropy_production_rate(np.zeros(0), np.zeros(0), np.zeros(0), 1.0, 0.1) == 0.0
    # Free rotation: dt * sum omega^2.
    assert qk.entropy_production_rate(np.zeros(2), np.array([1.0, 2.0]), np.ones(4), 1.0, 0.5) == 2.5


# ---- phase entropy ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "phases, n_bins, expected",
    [
        (np.full(50, 1.234), 36, 0.0),
        ((np.arange(36) + 0.5) * TWO_PI / 36, 36, math.log(36)),
        ((np.arange(36) + 0.5) * TWO_PI / 36 - 5 * TWO_PI, 36, math.log(36)),
        (np.array([0.1, 0.2, 3.5, 3.6]), 2, math.log(2)),
        (np.array([0.1, 0.2, 3.5]), 2, -(2 / 3) * math.log(2 / 3) - (1 / 3) * math.log(1 / 3)),
        (np.array([0.1, 0.2]), 0, 0.0),
        (np.zeros(0), 36, 0.0),
        (np.array([0.1, 5.0, 2.0]), 1, 0.0),
    ],
    ids=["identical", "one-per-bin", "one-per-bin-negative-turns", "two-halves", "two-to-one", "no-bins",
         "no-phases", "single-bin"],
)
def test_phase_entropy_cases(phases, n_bins, expected):
    assert qk.entropy_from_phases_fast(phases, n_bins) == pytest.approx(expected, abs=1e-14)


def test_phase_entropy_default_bins_and_reference(rng):
    x = rng.normal(1.0, 2.0, 5000)
    counts = np.bincount(np.minimum(np.floor(np.mod(x, TWO_PI) / (TWO_PI / 36)), 35).astype(int), minlength=36)
    p = counts[counts > 0] / len(x)
    assert qk.entropy_from_phases_fast(x) == pytest.approx(float(-(p * np.log(p)).sum()), rel=1e-12)


def test_phase_entropy_binning_of_edge_phases():
    # A tiny negative phase wraps to 2pi, and the outer remainder takes it to
    # 0: it shares the first bin with 0.1 (here the PAC binning would use the
    # last one). NaN falls in the first bin as well.
    assert qk.entropy_from_phases_fast(np.array([-1e-300, 0.1]), 4) == 0.0
    assert qk.entropy_from_phases_fast(np.array([np.nan, 0.1]), 4) == 0.0
    assert qk.entropy_from_phases_fast(np.array([TWO_PI, 0.1]), 4) == 0.0
    assert qk.entropy_from_phases_fast(np.array([-0.1, 0.1]), 4) == pytest.approx(math.log(2))


@pytest.mark.parametrize("n_bins", [1000, 2**40, 2**64 - 1])
def test_phase_entropy_with_more_bins_than_phases(rng, n_bins):
    x = rng.uniform(0, TWO_PI, 20)
    x[5] = x[4]  # one shared bin
    expected = -(18 * (1 / 20) * math.log(1 / 20) + (2 / 20) * math.log(2 / 20))
    assert qk.entropy_from_phases_fast(x, n_bins) == pytest.approx(expected, rel=1e-12)
