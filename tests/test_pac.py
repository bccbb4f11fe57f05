"""Phase-amplitude coupling: modulation index and the matrix over all pairs."""

import math

import numpy as np
import pytest
from numpy.testing import assert_allclose

import qor_kernel as qk

from conftest import TWO_PI


def tort_modulation_index(phase, amp, n_bins):
    """The Tort measure written independently: digitize into bin edges, mean amplitude per
    bin, KL divergence from uniform over log(n_bins)."""
    n = min(len(phase), len(amp))
    phase, amp = np.asarray(phase[:n]), np.asarray(amp[:n])
    wrapped = np.fmod(phase, TWO_PI)
    wrapped = np.where(wrapped < 0, wrapped + TWO_PI, wrapped)
    b = np.minimum(np.floor(wrapped / (TWO_PI / n_bins)), n_bins - 1).astype(np.int64)
    sums = np.bincount(b, weights=amp, minlength=n_bins)
    counts = np.bincount(b, minlength=n_bins)
    mean = np.divide(sums, counts, out=np.zeros(n_bins), where=counts > 0)
    if mean.sum() <= 0:
        return 0.0
    p = mean / mean.sum()
    q = p[p > 0]
    return float(np.clip(np.sum(q * np.log(q * n_bins)) / np.log(n_bins), 0.0, 1.0))


def coupled_signals(rng, t, depth):
    """A slow phase and a fast rhythm's amplitude modulated by it with the given depth."""
    time = np.arange(t) / 1000.0
    slow = TWO_PI * 6.0 * time + rng.normal(0, 0.1, t).cumsum() * 0.05
    amp = (1.0 + depth * np.cos(slow)) * (1.0 + 0.05 * rng.standard_normal(t))
    return slow, amp


@pytest.mark.parametrize("depth", [0.0, 0.3, 0.9])
@pytest.mark.parametrize("n_bins", [18, 7, 64])
def test_modulation_index_matches_tort_on_coupled_signals(rng, depth, n_bins):
    slow, amp = coupled_signals(rng, 20_000, depth)
    mi = qk.pac_modulation_index(slow, amp, n_bins)
    assert mi == pytest.approx(tort_modulation_index(slow, amp, n_bins), rel=1e-11, abs=1e-15)


def test_modulation_index_grows_with_coupling_depth(rng):
    values = [qk.pac_modulation_index(*coupled_signals(rng, 20_000, d), 18) for d in (0.0, 0.2, 0.5, 0.9)]
    assert values == sorted(values)
    assert values[0] < 1e-3 < values[-1]


@pytest.mark.parametrize(
    "theta, amp, n_bins, expected",
    [
        # Constant amplitude with every bin occupied: uniform, no modulation.
        ((np.arange(36) + 0.5) * TWO_PI / 36, np.full(36, 2.5), 36, 0.0),
        # All amplitude in bin 0, every bin occupied: p = (1, 0, ...), MI = 1.
        ((np.arange(36) + 0.5) * TWO_PI / 36, (np.arange(36) == 0).astype(float), 36, 1.0),
        (np.linspace(0, 6, 20), -np.ones(20), 18, 0.0),
        (np.linspace(0, 6, 20), np.zeros(20), 18, 0.0),
        (np.linspace(0, 6, 20), np.ones(20), 0, 0.0),
        (np.zeros(0), np.ones(3), 18, 0.0),
        (np.ones(3), np.zeros(0), 18, 0.0),
        (np.linspace(0, 6, 20), np.ones(20), 1, math.nan),
    ],
    ids=["flat", "one-bin-holds-all", "negative-total", "zero-total", "no-bins", "no-phases", "no-amplitudes",
         "single-bin-nan"],
)
def test_modulation_index_cases(theta, amp, n_bins, expected):
    mi = qk.pac_modulation_index(np.asarray(theta, dtype=np.float64), np.asarray(amp, dtype=np.float64), n_bins)
    if math.isnan(expected):
        assert math.isnan(mi)
    else:
        assert mi == pytest.approx(expected, abs=1e-14)


@pytest.mark.parametrize(
    "phase, bin_index",
    [(TWO_PI, 0), (-0.1, 3), (-1e-300, 3), (-0.0, 0), (np.nan, 0), (np.inf, 0), (4 * TWO_PI + 0.1, 0),
     (-4 * TWO_PI - 0.1, 3)],
    ids=["two-pi", "small-negative", "tiny-negative-to-last", "negative-zero", "nan", "inf", "many-turns",
         "many-turns-negative"],
)
def test_phase_binning(phase, bin_index):
    # The sample under test carries amplitude 1, one sample at each bin centre
    # amplitude 0, except the centre of `target`, which carries 1 as well. Only
    # when the tested phase shares that bin is there a single positive bin
    # (MI = 1); otherwise two bins share the amplitude (MI < 1).
    n_bins = 4
    theta = np.concatenate([[phase], (np.arange(n_bins) + 0.5) * TWO_PI / n_bins])
    for target in range(n_bins):
        amp = np.zeros(n_bins + 1)
        amp[0] = amp[1 + target] = 1.0
        mi = qk.pac_modulation_index(theta, amp, n_bins)
        assert (mi == pytest.approx(1.0)) == (target == bin_index), target


def test_unequal_lengths_use_the_common_prefix(rng):
    theta, amp = rng.uniform(0, 7, 500), rng.random(300)
    assert qk.pac_modulation_index(theta, amp, 12) == qk.pac_modulation_index(theta[:300], amp, 12)


@pytest.mark.parametrize("n_bins", [1000, 2**40, 2**64 - 1], ids=["more-bins-than-samples", "2**40", "max"])
def test_more_bins_than_samples(rng, n_bins):
    # Only occupied bins matter; a huge bin count must neither allocate per bin nor fail.
    theta, amp = rng.uniform(0, TWO_PI, 50), rng.random(50) + 0.1
    mi = qk.pac_modulation_index(theta, amp, n_bins)
    if n_bins == 1000:
        assert mi == pytest.approx(tort_modulation_index(theta, amp, n_bins), rel=1e-12)
    else:
        # Every sample has a bin of its own: D = sum p ln(p N) with the means of 50 bins.
        p = amp / amp.sum()
        assert mi == pytest.approx(float(np.sum(p * np.log(p * float(n_bins))) / math.log(float(n_bins))), rel=1e-10)


def reference_pac_matrix(phases, amps, t, n, n_bins):
    ph, am = phases[: t * n].reshape(t, n), amps[: t * n].reshape(t, n)
    return np.array([[tort_modulation_index(ph[:, i], am[:, j], n_bins) for j in range(n)] for i in range(n)]).ravel()


def test_pac_matrix_matches_pairwise_reference(rng):
    t, n = 3000, 5
    phases = rng.uniform(-10, 10, t * n + 3)
    amps = np.abs(rng.normal(1.0, 0.5, t * n + 1))
    amps[: t * n].reshape(t, n)[:, 2] += np.cos(phases[: t * n].reshape(t, n)[:, 0])  # 0 modulates 2
    out = qk.pac_matrix_compute(phases, amps, t, n, 18)
    assert out.shape == (n * n,)
    assert_allclose(out, reference_pac_matrix(phases, amps, t, n, 18), rtol=1e-11, atol=1e-15)
    assert out[0 * n + 2] > 10 * out[2 * n + 0]  # the matrix is not symmetric
    # Each entry is the single-pair index of its column slices.
    ph, am = phases[: t * n].reshape(t, n), amps[: t * n].reshape(t, n)
    assert out[3 * n + 1] == qk.pac_modulation_index(np.ascontiguousarray(ph[:, 3]), np.ascontiguousarray(am[:, 1]), 18)


def test_pac_matrix_with_more_bins_than_steps(rng):
    t, n = 40, 3
    phases, amps = rng.uniform(0, 7, t * n), rng.random(t * n)
    assert_allclose(qk.pac_matrix_compute(phases, amps, t, n, 100), reference_pac_matrix(phases, amps, t, n, 100),
                    rtol=1e-12)


@pytest.mark.parametrize(
    "len_phases, len_amps, t, n, n_bins",
    [(11, 12, 4, 3, 18), (12, 11, 4, 3, 18), (12, 12, 0, 3, 18), (12, 12, 4, 3, 0), (0, 0, 2**62, 4, 18)],
    ids=["short-phases", "short-amplitudes", "no-steps", "no-bins", "t-times-n-overflows"],
)
def test_pac_matrix_zeros(rng, len_phases, len_amps, t, n, n_bins):
    out = qk.pac_matrix_compute(rng.uniform(0, 7, len_phases), rng.random(len_amps), t, n, n_bins)
    assert out.tolist() == [0.0] * (n * n)


def test_pac_matrix_empty_network():
    assert qk.pac_matrix_compute(np.zeros(5), np.zeros(5), 5, 0, 18).size == 0


def test_pac_matrix_size_overflow():
    with pytest.raises(ValueError, match=r"n\*n"):
        qk.pac_matrix_compute(np.zeros(1), np.zeros(1), 1, 2**33, 18)


def test_binning_near_whole_turns_and_at_large_magnitudes(rng):
    # The remainder by 2pi must be exact for the bins to match: phases a few
    # ulps around whole turns, on bin edges, and far beyond any turn count
    # that the fast remainder covers.
    turns = rng.integers(-10**6, 10**6, 400) * TWO_PI
    near = np.concatenate([np.nextafter(turns, np.inf), np.nextafter(turns, -np.inf), turns])
    edges = rng.integers(-50, 50, 400) * (TWO_PI / 18)
    large = rng.uniform(-1, 1, 400) * 10.0 ** rng.integers(5, 20, 400)
    theta = np.concatenate([near, edges, large])
    amp = rng.random(len(theta))
    for n_bins in (18, 7):
        assert qk.pac_modulation_index(theta, amp, n_bins) == pytest.approx(
            tort_modulation_index(theta, amp, n_bins), rel=1e-12)
    t, n = len(theta) // 4, 4
    assert_allclose(qk.pac_matrix_compute(theta, amp, t, n, 18), reference_pac_matrix(theta, amp, t, n, 18), rtol=1e-12)
