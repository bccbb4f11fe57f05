"""Attention-based and spatial coupling modulation."""

import numpy as np
import pytest

import qor_kernel as qk
from reference_coupling import attnres, spatial_weight


def weights(rng, n_heads, d):
    D = n_heads * d
    return [rng.normal(size=D * D) for _ in range(4)]


def attn(knm, theta, ws, n, n_heads, block_size=-1, temperature=1.0, lam=0.5):
    return qk.attnres_modulate_fast(knm, theta, *ws, n, n_heads, block_size, temperature, lam)


@pytest.mark.parametrize(
    "n, n_heads, d, block_size, temperature",
    [(12, 2, 3, -1, 1.0), (16, 4, 2, 3, 0.5), (9, 1, 5, 0, 2.0), (20, 3, 2, -1, 0.01)],
    ids=["two-heads", "banded", "no-pair", "sharp"],
)
def test_matches_numpy_reference(rng, n, n_heads, d, block_size, temperature):
    knm = rng.uniform(0.0, 1.0, n * n) * (rng.uniform(size=n * n) < 0.6)
    theta = rng.uniform(-10.0, 10.0, n)
    ws = weights(rng, n_heads, d)
    got = attn(knm, theta, ws, n, n_heads, block_size, temperature, 0.7)
    want = attnres(knm, theta, *ws, n, n_heads, block_size, temperature, 0.7)
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-12)


def test_zero_lambda_returns_knm_bit_for_bit(rng):
    knm = rng.normal(size=9)  # asymmetric, non-zero diagonal
    out = attn(knm, np.zeros(3), weights(rng, 1, 2), 3, 1, lam=0.0)
    assert out.tobytes() == knm.tobytes()


def test_no_weights_and_zero_features_give_half_similarity(rng):
    n = 4
    knm = rng.uniform(0.5, 1.0, n * n)
    M = knm.reshape(n, n) * (1 + 0.4 * 0.5)
    want = (M + M.T) / 2
    np.fill_diagonal(want, 0.0)
    empty = [np.empty(0)] * 4
    np.testing.assert_allclose(attn(knm, np.ones(n), empty, n, 3, lam=0.4), want.ravel(), rtol=1e-15)
    ones = [np.ones(1)] * 4  # D = d = 1: the single feature column stays 0
    np.testing.assert_allclose(attn(knm, np.ones(n), ones, n, 1, lam=0.4), want.ravel(), rtol=1e-15)


def test_identical_phases_give_full_similarity(rng):
    n = 6
    knm = rng.uniform(0.5, 1.0, n * n)
    out = attn(knm, np.full(n, 0.3), weights(rng, 2, 2), n, 2, lam=1.0)
    M = knm.reshape(n, n) * 2.0
    want = (M + M.T) / 2
    np.fill_diagonal(want, 0.0)
    np.testing.assert_allclose(out, want.ravel(), rtol=1e-9)


def test_uncoupled_network_is_only_symmetrised(rng):
    knm = np.diag([1.0, 2.0, 3.0]).ravel()
    np.testing.assert_array_equal(attn(knm, np.zeros(3), weights(rng, 1, 1), 3, 1), np.zeros(9))


def test_nan_lambda_turns_off_diagonal_into_nan(rng):
    out = attn(np.ones(9), np.zeros(3), weights(rng, 1, 1), 3, 1, lam=float("nan")).reshape(3, 3)
    assert np.isnan(out[~np.eye(3, dtype=bool)]).all()
    np.testing.assert_array_equal(np.diag(out), 0.0)


@pytest.mark.parametrize(
    "change, message",
    [
        ({"knm": np.ones(5)}, "knm length 5 != n*n 4"),
        ({"theta": np.ones(3)}, "theta length 3 != n 2"),
        ({"n_heads": 0}, "n_heads must be ≥ 1"),
        ({"temperature": -0.0}, "temperature must be finite and > 0"),
        ({"temperature": float("inf")}, "temperature must be finite and > 0"),
        ({"temperature": float("nan")}, "temperature must be finite and > 0"),
        ({"lambda_": -1e-300}, "lambda_ must be ≥ 0"),
        ({"w_q": np.ones(3), "n_heads": 2}, "w_q length 3 not divisible by n_heads 2"),
        ({"w_k": np.ones(5)}, "w_k / w_v must match w_q in length"),
        ({"w_v": np.ones(3)}, "w_k / w_v must match w_q in length"),
        ({"w_o": np.ones(3)}, "w_o length 3 != n_heads·per_head 4"),
        ({"w_q": np.ones(8), "w_k": np.ones(8), "w_v": np.ones(8), "w_o": np.ones(8), "n_heads": 2},
         "cannot infer d_head from w_q shape: per_head=4, n_heads=2"),
        # the first failing check wins
        ({"theta": np.ones(3), "n_heads": 0, "temperature": 0.0}, "theta length 3 != n 2"),
        ({"lambda_": -1.0, "w_k": np.ones(1)}, "lambda_ must be ≥ 0"),
    ],
    ids=["knm", "theta", "heads", "temp-negzero", "temp-inf", "temp-nan", "lambda", "divisible", "w_k", "w_v",
         "w_o", "d_head", "order-theta", "order-lambda"],
)
def test_attention_validation(change, message):
    args = {"knm": np.ones(4), "theta": np.zeros(2), "w_q": np.ones(4), "w_k": np.ones(4), "w_v": np.ones(4),
            "w_o": np.ones(4), "n": 2, "n_heads": 1, "block_size": -1, "temperature": 1.0, "lambda_": 0.5}
    args.update(change)
    with pytest.raises(ValueError) as e:
        qk.attnres_modulate_fast(**args)
    assert str(e.value) == message


# ---- spatial modulation ----------------------------------------------------

SPATIAL = {"k_base": 1.5, "decay_exponent": 1.7, "decay_length_scale": 0.8, "epsilon": 0.3}


@pytest.mark.parametrize("code", [0, 1, 2, 3], ids=["inverse", "exponential", "power", "softened"])
def test_spatial_weights_match_formula(rng, code):
    n, dim = 7, 3
    knm = rng.normal(size=n * n)
    np.fill_diagonal(knm.reshape(n, n), 0.0)
    pos = rng.normal(size=n * dim)
    out = qk.spatial_modulate_fast(knm, pos, n, dim, decay_form_code=code, **SPATIAL)
    assert isinstance(out, list) and len(out) == n * n
    p = pos.reshape(n, dim)
    d = np.sqrt(((p[:, None, :] - p[None, :, :]) ** 2).sum(-1))
    w = spatial_weight(code, d, SPATIAL["k_base"], SPATIAL["decay_exponent"], SPATIAL["decay_length_scale"],
                       SPATIAL["epsilon"])
    want = (w * knm.reshape(n, n)).ravel()
    np.testing.assert_allclose(out, want, rtol=1e-14, atol=0)
    # asymmetric couplings stay asymmetric; the weight itself is symmetric
    o = np.array(out).reshape(n, n)
    np.testing.assert_allclose(o / np.where(knm.reshape(n, n) == 0, 1, knm.reshape(n, n)),
                               (o / np.where(knm.reshape(n, n) == 0, 1, knm.reshape(n, n))).T, rtol=1e-14)


def test_spatial_coincident_points_and_small_diagonal():
    knm = [1e-13, 2.0, 2.0, 0.0]
    out = qk.spatial_modulate_fast(knm, [0.5, 0.5], 2, 1, 3.0, 3, 1.0, 1.0, 0.25)
    assert out == [0.0, 2.0 * 3.0 / 0.5, 2.0 * 3.0 / 0.5, 0.0]
    assert qk.spatial_modulate_fast(knm, [0.5, 0.5], 2, 1, -0.0, 1, 1.0, 1.0, 0.25)[1] == 0.0
    assert qk.spatial_modulate_fast(knm, [0.5, 0.5], 2, 1, 2.0, 0, 1.0, 1.0, 0.25)[1] == 4.0


@pytest.mark.parametrize(
    "change, message",
    [
        ({"decay_form_code": 7}, "invalid config: unknown spatial decay form code 7"),
        ({"decay_form_code": -1, "n": 0}, "invalid config: unknown spatial decay form code -1"),
        ({"n": 0}, "invalid dimension: n and dim must be positive"),
        ({"dim": 0}, "invalid dimension: n and dim must be positive"),
        ({"positions": [0.0]}, "invalid dimension: expected knm=4, positions=2; got knm=4, positions=1"),
        ({"knm": [0.0, float("nan"), 1.0, 0.0]}, "integration diverged: spatial modulator inputs contain NaN/Inf"),
        ({"positions": [0.0, float("inf")]}, "integration diverged: spatial modulator inputs contain NaN/Inf"),
        ({"knm": [1e-11, 1.0, 1.0, 0.0]}, "invalid config: knm diagonal must be zero"),
        ({"k_base": -1.0}, "invalid config: k_base must be finite and non-negative"),
        ({"decay_exponent": 0.0}, "invalid config: decay_exponent must be finite and positive"),
        ({"decay_length_scale": 0.0}, "invalid config: decay_length_scale must be finite and positive"),
        ({"epsilon": float("inf")}, "invalid config: epsilon must be finite and positive"),
        ({"decay_form_code": 3, "k_base": 1e308, "epsilon": 1e-300, "positions": [0.0, 0.0]},
         "integration diverged: spatial modulation weight diverged"),
    ],
    ids=["code", "code-first", "n", "dim", "lengths", "nan-knm", "inf-pos", "diagonal", "k_base", "exponent",
         "length-scale", "epsilon", "diverged"],
)
def test_spatial_validation(change, message):
    args = {"knm": [0.0, 1.0, 1.0, 0.0], "positions": [0.0, 1.0], "n": 2, "dim": 1, "k_base": 1.0,
            "decay_form_code": 0, "decay_exponent": 1.0, "decay_length_scale": 1.0, "epsilon": 1.0}
    args.update(change)
    with pytest.raises(ValueError) as e:
        qk.spatial_modulate_fast(**args)
    assert str(e.value) == message


def test_spatial_code_out_of_int32_is_overflow():
    with pytest.raises(OverflowError):
        qk.spatial_modulate_fast([0.0], [0.0], 1, 1, 1.0, 2**31, 1.0, 1.0, 1.0)
