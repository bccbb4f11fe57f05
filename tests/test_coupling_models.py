"""Excitation/inhibition balance, imprint model and lag model."""

import math

import numpy as np
import pytest

import qor_kernel as qk

I64 = np.int64


def idx(*v):
    return np.array(v, dtype=I64)


def test_balance_tuple_against_numpy(rng):
    n = 6
    knm = rng.uniform(0.0, 2.0, n * n)
    e, i = [0, 1, 2, 2], [3, 4, 5]
    out = qk.compute_ei_balance_fast(knm, n, idx(*e, 6, -1), idx(*i))
    K = knm.reshape(n, n)
    E, I = K[e].mean(), K[i].mean()
    want = (E / I, E, I, 0.8 <= E / I <= 1.2, K[np.ix_(e, e)].mean(), K[np.ix_(e, i)].mean(),
            K[np.ix_(i, e)].mean(), K[np.ix_(i, i)].mean())
    assert type(out) is tuple and type(out[3]) is bool
    np.testing.assert_allclose(out[:3] + out[4:], want[:3] + want[4:], rtol=1e-14)
    assert out[3] == want[3]


def test_balance_edge_cases():
    knm = np.array([1.0, 1.0, 1.1, 1.1])
    ratio, E, I, ok, *_ = qk.compute_ei_balance_fast(knm, 2, idx(0), idx(1))
    assert ratio == pytest.approx(1 / 1.1) and ok
    r = qk.compute_ei_balance_fast(knm, 2, idx(0), idx())
    assert r[0] == math.inf and r[2] == 0.0 and r[3] is False and r[5] == 0.0
    assert qk.compute_ei_balance_fast(-knm, 2, idx(0), idx(2))[0] == 1.0  # E <= 0, index 2 ignored
    # nothing valid listed: the matrix is not read, whatever its length
    assert qk.compute_ei_balance_fast(np.empty(0), 3, idx(3, -5), idx(7)) == (1.0, 0.0, 0.0, True, 0.0, 0.0, 0.0, 0.0)


def test_adjust_reaches_target_and_counts_duplicates(rng):
    n = 4
    knm = rng.uniform(0.5, 1.5, n * n)
    out = qk.adjust_ei_ratio_fast(knm, n, idx(0, 1), idx(2, 3), target_ratio=0.9)
    assert qk.compute_ei_balance_fast(out, n, idx(0, 1), idx(2, 3))[0] == pytest.approx(0.9, rel=1e-14)
    ratio = qk.compute_ei_balance_fast(knm, n, idx(0), idx(1, 1))[0]
    out = qk.adjust_ei_ratio_fast(knm, n, idx(0), idx(1, 1))  # default target 1.0
    want = knm.reshape(n, n).copy()
    want[1] *= ratio * ratio
    np.testing.assert_allclose(out, want.ravel(), rtol=1e-15)
    unchanged = qk.adjust_ei_ratio_fast(knm, n, idx(0), idx())
    assert unchanged.tobytes() == knm.tobytes()


def test_balance_short_matrix_is_value_error():
    for f in (qk.compute_ei_balance_fast, qk.adjust_ei_ratio_fast):
        with pytest.raises(ValueError, match=r"^knm_flat must hold at least n\*n = 9 values, got 4$"):
            f(np.ones(4), 3, idx(2), idx())


# ---- imprint ---------------------------------------------------------------


def test_imprint_accumulates_decays_and_saturates():
    m = qk.PyImprintModel(2, 0.0, 1.0)
    assert m.m == [0.0, 0.0]
    m.update([1.0, 0.5], 0.5)
    assert m.m == [0.5, 0.25]
    m.update([1.0, 0.5], 0.5)
    m.update([1.0, 0.5], 0.5)
    assert m.m == [1.0, 0.75]
    m.reset()
    assert m.m == [0.0, 0.0]
    d = qk.PyImprintModel(1, 2.0, 5.0)
    d.update([1.0], 0.25)
    d.update([0.0], 0.5)
    assert d.m == [pytest.approx(0.25 * math.exp(-1.0))]
    d.update([-100.0], 1.0)
    assert d.m == [0.0]


@pytest.mark.parametrize(
    "exposure, dt",
    [([1.0, float("nan")], 0.5), ([1.0], 0.5), ([1.0, 1.0], -0.1), ([1.0, 1.0], float("inf"))],
    ids=["nan", "length", "negative-dt", "inf-dt"],
)
def test_imprint_bad_update_is_ignored(exposure, dt):
    m = qk.PyImprintModel(2, 0.1, 1.0)
    m.update([0.2, 0.4], 1.0)
    before = m.m
    assert m.update(exposure, dt) is None
    assert m.m == before
    m.update([1.0, 1.0], -0.0)  # -0.0 passes: c = 1, no exposure added
    assert m.m == before


def test_imprint_modulation():
    m = qk.PyImprintModel(2, 0.0, 1.0)
    m.update([1.0, 0.5], 0.5)
    assert m.modulate_lag([0.0] * 4) == [0.0, 0.25, -0.25, 0.0]
    assert m.modulate_coupling([1.0, 2.0, 3.0, 4.0]) == [1.5, 3.0, 3.75, 5.0]
    for method in (m.modulate_coupling, m.modulate_lag):
        with pytest.raises(ValueError) as e:
            method([0.0] * 3)
        assert str(e.value) == "invalid dimension: expected 4=2*2, got 3"


@pytest.mark.parametrize(
    "args, message",
    [
        ((0, 0.1, 1.0), "invalid config: n must be > 0"),
        ((2, -0.5, 1.0), "invalid config: decay_rate must be finite and non-negative, got -0.5"),
        ((2, float("nan"), 1.0), "invalid config: decay_rate must be finite and non-negative, got NaN"),
        ((2, 0.1, 0.0), "invalid config: saturation must be finite and positive, got 0"),
        ((2, 0.1, float("inf")), "invalid config: saturation must be finite and positive, got inf"),
    ],
    ids=["n", "decay", "decay-nan", "saturation", "saturation-inf"],
)
def test_imprint_constructor_errors(args, message):
    with pytest.raises(ValueError) as e:
        qk.PyImprintModel(*args)
    assert str(e.value) == message


# ---- lags ------------------------------------------------------------------


def test_lag_model():
    lag = qk.PyLagModel.estimate([0, 1, 1, 0], 2, 2 * math.pi)
    assert lag.n == 2 and lag.alpha == [0.0, 1.0, -1.0, 0.0]
    z = qk.PyLagModel.zeros(3)
    assert z.n == 3 and z.alpha == [0.0] * 9
    assert qk.PyLagModel.zeros(0).alpha == []
    d = np.array([[0, 1, 2], [1, 0, 3], [2, 3, 0]], dtype=float)
    a = np.array(qk.PyLagModel.estimate(d.ravel(), 3, 4.0).alpha).reshape(3, 3)
    want = np.triu(2 * math.pi * d / 4.0)
    np.testing.assert_allclose(a, want - want.T, rtol=1e-15)
    with pytest.raises(TypeError):
        qk.PyLagModel()


@pytest.mark.parametrize(
    "distances, n, speed, message",
    [
        ([0.0] * 3, 2, 1.0, "invalid dimension: expected 4=2*2, got 3"),
        ([0.0] * 4, 2, 0.0, "integration diverged: speed must be positive and finite"),
        ([0.0] * 4, 2, float("nan"), "integration diverged: speed must be positive and finite"),
        ([0.0, -1.0, float("nan"), 0.0], 2, 1.0, "integration diverged: distances must be non-negative"),
        ([0.0, 1.0, float("inf"), 0.0], 2, 1.0, "integration diverged: distances contain NaN/Inf"),
        ([1e-11, 1.0, 1.0, 0.0], 2, 1.0, "integration diverged: distances must have a zero diagonal"),
        ([0.0, 1.0, 1.0 + 2e-12, 0.0], 2, 1.0, "integration diverged: distances must be symmetric physical pair distances"),
    ],
    ids=["length", "speed", "speed-nan", "negative-first", "inf", "diagonal", "asymmetric"],
)
def test_lag_estimate_errors(distances, n, speed, message):
    with pytest.raises(ValueError) as e:
        qk.PyLagModel.estimate(distances, n, speed)
    assert str(e.value) == message
