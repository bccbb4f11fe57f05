"""Boltzmann weight, effective temperature and seeded Langevin noise."""

from __future__ import annotations

import math

import numpy as np
import pytest

import qor_kernel as qk

MASK = (1 << 64) - 1


def reference_noise(z, temperature, dt, seed):
    """Box-Muller noise from the seeded 64-bit LCG, in plain Python."""
    out = np.array(z, dtype=float)
    if temperature <= 0 or dt <= 0:
        return out
    sigma = math.sqrt(temperature * 2 * dt)
    state = seed
    for k in range(0, len(out), 2):
        state = (state * 6364136223846793005 + 1442695040888963407) & MASK
        u1 = (state >> 11) * 2.0**-53
        state = (state * 6364136223846793005 + 1442695040888963407) & MASK
        u2 = (state >> 11) * 2.0**-53
        r = math.sqrt(-2.0 * math.log(max(u1, 1e-30)))
        phi = 6.283185307179586 * u2
        out[k] += math.cos(phi) * r * sigma
        if k + 1 < len(out):
            out[k + 1] += math.sin(phi) * r * sigma
    return out


@pytest.mark.parametrize(
    "u, t, expected",
    [
        (0.0, 0.0, 1.0),
        (1.0, 0.0, 0.0),
        (-3.0, -1.0, 1.0),
        (1.0, 1.0, math.exp(-1.0)),
        (-2.0, 4.0, math.exp(0.5)),
        (-1e6, 1.0, math.exp(700.0)),
        (1e6, 1.0, math.exp(-700.0)),
        (math.inf, 1.0, math.exp(-700.0)),
        (math.nan, 1.0, math.nan),
        (math.nan, 0.0, 0.0),
        (1.0, math.nan, math.nan),
    ],
    ids=["zero-zero", "positive-cost-zero-T", "negative-T", "unit", "gain", "clamp-high", "clamp-low",
         "infinite-cost", "nan-cost", "nan-cost-zero-T", "nan-T"],
)
def test_boltzmann_weight(u, t, expected):
    got = qk.boltzmann_weight_fast(u, t)
    if math.isnan(expected):
        assert math.isnan(got)
    else:
        assert got == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize(
    "costs, expected",
    [([], 0.0), ([5.0], 0.0), ([1.0, 3.0], 0.5), ([-1.0, 1.0], 0.0), ([-1.0, -3.0], 0.5), ([1e-31, 3e-31], 0.0)],
    ids=["empty", "single", "pair", "zero-mean", "negative-mean", "tiny-mean"],
)
def test_effective_temperature_values(costs, expected):
    assert qk.effective_temperature_fast(np.array(costs, float)) == expected


def test_effective_temperature_matches_numpy(rng):
    c = rng.normal(3.0, 2.0, 1000)
    expected = np.var(c, ddof=1) / (2 * abs(c.mean()))
    assert qk.effective_temperature_fast(c) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("m", [1, 2, 7, 16, 17, 511, 512, 513, 1025])
def test_langevin_noise_matches_box_muller_reference(rng, m):
    # Lengths around the block and lane sizes of the generator.
    z = rng.normal(size=m)
    seed = int(rng.integers(0, 2**63)) * 2 + 1
    got = qk.add_langevin_noise_fast(z, 0.7, 0.02, seed)
    want = reference_noise(z, 0.7, 0.02, seed)
    # Vectorised log/sin/cos are within a few ulp of the scalar ones.
    np.testing.assert_allclose(got, want, rtol=1e-13, atol=1e-14)


def test_langevin_first_draw_for_seed_zero():
    # The first state after seeding with 0 is the increment itself.
    state = 1442695040888963407
    u1 = (state >> 11) * 2.0**-53
    state2 = (state * 6364136223846793005 + 1442695040888963407) & MASK
    u2 = (state2 >> 11) * 2.0**-53
    r = math.sqrt(-2 * math.log(u1))
    got = qk.add_langevin_noise_fast(np.zeros(2), 0.5, 1.0, 0)
    np.testing.assert_allclose(got, [math.cos(2 * math.pi * u2) * r, math.sin(2 * math.pi * u2) * r], rtol=1e-14)


def test_langevin_odd_length_drops_the_last_sine():
    even = qk.add_langevin_noise_fast(np.zeros(6), 1.0, 1.0, 42)
    odd = qk.add_langevin_noise_fast(np.zeros(5), 1.0, 1.0, 42)
    np.testing.assert_array_equal(odd, even[:5])


def test_langevin_is_reproducible_and_leaves_input_alone(rng):
    z = rng.normal(size=1001)
    before = z.copy()
    a = qk.add_langevin_noise_fast(z, 1.5, 0.1, 2**64 - 1)
    b = qk.add_langevin_noise_fast(z, 1.5, 0.1, 2**64 - 1)
    c = qk.add_langevin_noise_fast(z, 1.5, 0.1, 2**64 - 2)
    np.testing.assert_array_equal(a, b)
    assert not np.array_equal(a, c)
    np.testing.assert_array_equal(z, before)


@pytest.mark.parametrize("temperature, dt", [(0.0, 1.0), (-1.0, 1.0), (1.0, 0.0), (1.0, -0.5)],
                         ids=["zero-T", "negative-T", "zero-dt", "negative-dt"])
def test_langevin_without_noise_returns_a_copy(rng, temperature, dt):
    z = rng.normal(size=9)
    out = qk.add_langevin_noise_fast(z, temperature, dt, 3)
    np.testing.assert_array_equal(out, z)
    assert not np.shares_memory(out, z)


def test_langevin_nan_parameters_and_empty_input():
    assert np.isnan(qk.add_langevin_noise_fast(np.zeros(4), math.nan, 1.0, 1)).all()
    assert np.isnan(qk.add_langevin_noise_fast(np.zeros(4), 1.0, math.nan, 1)).all()
    out = qk.add_langevin_noise_fast(np.zeros(0), 1.0, 1.0, 1)
    assert out.shape == (0,) and out.dtype == np.float64


def test_langevin_sample_statistics():
    # Variance 2*T*dt; the standard error of a sample variance is sigma^2 * sqrt(2/N).
    n, temperature, dt = 400_000, 0.3, 0.05
    x = qk.add_langevin_noise_fast(np.zeros(n), temperature, dt, 12345)
    var = 2 * temperature * dt
    assert abs(x.var() - var) < 5 * var * math.sqrt(2 / n)
    assert abs(x.mean()) < 5 * math.sqrt(var / n)
    # Cosine and sine outputs of the same draw are uncorrelated.
    assert abs(np.corrcoef(x[0::2], x[1::2])[0, 1]) < 5 / math.sqrt(n / 2)
