"""Coupling builder and projection, priors, reduction, synthetic connectome."""

import math

import numpy as np
import pytest

import qor_kernel as qk

B = qk.PyCouplingBuilder


def chain(n, k, a):
    i, j = np.indices((n, n))
    out = k * np.exp(-a * np.abs(i - j).astype(float))
    np.fill_diagonal(out, 0.0)
    return out.ravel()


def test_build_dict_and_chain_law():
    out = B().build(4, 1.5, 0.3)
    assert list(out) == ["knm", "alpha", "n"]
    assert isinstance(out["knm"], list) and isinstance(out["alpha"], list) and out["n"] == 4
    np.testing.assert_allclose(out["knm"], chain(4, 1.5, 0.3), rtol=1e-15)
    assert out["alpha"] == [0.0] * 16
    assert B().build(1, 1.0, 0.5) == {"knm": [0.0], "alpha": [0.0], "n": 1}
    assert B().build(3, 2.0, 0.0)["knm"] == [0.0, 2.0, 2.0, 2.0, 0.0, 2.0, 2.0, 2.0, 0.0]
    neg = B().build(2, -0.0, -0.0)["knm"]
    assert [math.copysign(1.0, x) for x in neg] == [1.0, -1.0, -1.0, 1.0]


@pytest.mark.parametrize(
    "args, message",
    [
        ((0, 1.0, 1.0), "invalid dimension: n must be > 0"),
        ((2, -0.5, 1.0), "invalid config: base_strength must be finite and non-negative, got -0.5"),
        ((2, float("inf"), 1.0), "invalid config: base_strength must be finite and non-negative, got inf"),
        ((2, 1.0, float("nan")), "invalid config: decay_alpha must be non-negative finite, got NaN"),
        ((2, 1.0, -1e-7), "invalid config: decay_alpha must be non-negative finite, got -0.0000001"),
    ],
    ids=["n", "base", "base-inf", "alpha-nan", "alpha-neg"],
)
def test_build_errors(args, message):
    with pytest.raises(ValueError) as e:
        B().build(*args)
    assert str(e.value) == message


def test_project_is_admissible_and_idempotent(rng):
    n = 9
    knm = rng.normal(size=n * n)
    p = B.project(knm, n)
    assert isinstance(p, list)
    m = np.array(p).reshape(n, n)
    np.testing.assert_array_equal(m, m.T)
    assert (m >= 0).all() and (np.diag(m) == 0).all()
    want = np.maximum((knm.reshape(n, n) + knm.reshape(n, n).T) * 0.5, 0.0)
    np.fill_diagonal(want, 0.0)
    np.testing.assert_array_equal(m, want)
    assert B.project(p, n) == p
    assert B().project(tuple(p), n) == p  # on an instance, from a tuple
    assert B.project([1, -3, 1, 5], 2) == [0.0, 0.0, 0.0, 0.0]


@pytest.mark.parametrize(
    "args, message",
    [
        (([0.0] * 3, 2), "invalid dimension: expected 4=2*2, got 3"),
        (([0.0, float("nan"), 0.0, 0.0], 2), "integration diverged: Knm must contain only finite values"),
    ],
    ids=["length", "finite"],
)
def test_project_errors(args, message):
    with pytest.raises(ValueError) as e:
        B.project(*args)
    assert str(e.value) == message
    with pytest.raises(ValueError, match="^invalid dimension: .*n\\*n.*Knm"):
        B.project([0.0], 2**33)


def test_reduce_and_priors():
    knm = np.array([1.0, -2.0, 0.5])
    np.testing.assert_array_equal(qk.reduce_coupling_fast(knm, 1.0), np.zeros(3))
    np.testing.assert_array_equal(qk.reduce_coupling_fast(knm, 0.0), knm)
    np.testing.assert_array_equal(qk.reduce_coupling_fast(knm, 3.0), -2.0 * knm)
    np.testing.assert_allclose(qk.prior_distance_decay_fast(5, 0.7, 0.2), chain(5, 0.7, 0.2), rtol=1e-15)
    assert qk.prior_distance_decay_fast(0, 1.0, 1.0).shape == (0,)
    lp = qk.prior_log_probability_fast(1.0, 2.0, 1.0, 0.1, 2.0, 0.3)
    assert lp == 0.0 and math.copysign(1.0, lp) == -1.0
    assert qk.prior_log_probability_fast(1.5, 1.0, 1.0, 0.5, 2.0, 2.0) == pytest.approx(-0.5 - 0.125)
    assert qk.prior_log_probability_fast(1.5, 1.0, 1.0, 0.0, 2.0, 2.0) == -math.inf


def connectome(n, seed):
    """The generator written out independently with Python integers."""
    k = np.zeros((n, n))
    if n < 2:
        return k.ravel()
    h = n // 2
    s = seed

    def draw():
        nonlocal s
        s = (s * 6364136223846793005 + 1442695040888963407) % 2**64
        return (s >> 33) / 2**31

    for off, size in ((0, h), (h, n - h)):
        for i in range(size):
            for j in range(size):
                if i != j:
                    k[off + i, off + j] = max(0.0, 0.5 * math.exp(-0.3 * abs(i - j)) + 0.04 * (draw() - 0.5))
    r = min(h, 3)
    for c in range(h):
        for m in range(-r, r + 1):
            if 0 <= c + m < h:
                k[h + c, c + m] = k[c + m, h + c] = 0.15 * math.exp(-0.5 * abs(m))
    hubs = []
    for f in (0.15, 0.45, 0.65, 0.85):
        c = int(f * h)
        if c < n:
            hubs.append(c)
        if c + h < n:
            hubs.append(c + h)
    for a in hubs:
        for b in hubs:
            if a != b:
                k[a, b] += 0.3
    for i in range(n):
        for j in range(i + 1, n):
            k[i, j] = k[j, i] = max(0.0, (k[i, j] + k[j, i]) * 0.5)
    np.fill_diagonal(k, 0.0)
    return k.ravel()


@pytest.mark.parametrize("n, seed", [(2, 5), (3, 0), (7, 2**64 - 1), (20, 42), (33, 123456789)])
def test_connectome_matches_generator(n, seed):
    got = qk.load_hcp_connectome_fast(n, seed)
    assert got.tobytes() == connectome(n, seed).tobytes()


def test_connectome_small_cases_and_reproducibility():
    assert qk.load_hcp_connectome_fast(0, 1).shape == (0,)
    np.testing.assert_array_equal(qk.load_hcp_connectome_fast(1, 1), [0.0])
    for seed in (0, 1, 99):
        assert qk.load_hcp_connectome_fast(2, seed).tolist() == [0.0, 4.949999999999998, 4.949999999999998, 0.0]
    a, b = qk.load_hcp_connectome_fast(40, 3), qk.load_hcp_connectome_fast(40, 3)
    assert a.tobytes() == b.tobytes()
    c = qk.load_hcp_connectome_fast(40, 4)
    assert 0 < np.abs(a - c).max() <= 0.04
    m = a.reshape(40, 40)
    np.testing.assert_array_equal(m, m.T)
    assert (m >= 0).all() and (np.diag(m) == 0).all()
    with pytest.raises(OverflowError):
        qk.load_hcp_connectome_fast(4, -1)
