"""SSGF cost terms of a coupling geometry and phase state."""

from __future__ import annotations

import math

import numpy as np
import pytest

import qor_kernel as qk


def reference(w_flat, phases, n, w1=1.0, w2=0.5, w3=0.1, w4=0.1):
    R = min(abs(np.exp(1j * phases).mean()), 1.0) if len(phases) else 0.0
    W = w_flat.reshape(n, n)
    if n >= 2:
        S = (np.abs(W) + np.abs(W.T)) / 2
        np.fill_diagonal(S, 0.0)
        lam = np.linalg.eigvalsh(np.diag(S.sum(axis=1)) - S)[1]
    else:
        lam = 0.0
    M = np.abs(W).sum() / n**2 if n else 0.0
    A = np.linalg.norm(W - W.T) / n if n else 0.0
    C = (1 - R, -lam, M, A)
    return (*C, w1 * C[0] + w2 * C[1] + w3 * C[2] + w4 * C[3])


@pytest.mark.parametrize(
    "w_flat, phases, n, expected",
    [
        ([], [], 0, (1.0, -0.0, 0.0, 0.0, 1.0)),
        ([0, 1, 1, 0], [0.3, 0.3], 2, (0.0, -2.0, 0.5, 0.0, -0.95)),
        ([0, 1, 0, 0], [0.0, math.pi], 2, (1.0, -1.0, 0.25, math.sqrt(2) / 2, 1.0 - 0.5 + 0.025 + 0.1 * math.sqrt(2) / 2)),
        ([3.0], [1.0], 1, (0.0, -0.0, 3.0, 0.0, 0.3)),
    ],
    ids=["empty", "pair", "one-way-link", "single"],
)
def test_documented_values(w_flat, phases, n, expected):
    got = qk.compute_ssgf_costs_fast(np.array(w_flat, float), np.array(phases, float), n)
    # The eigensolver gives lambda_2 to a few ulp.
    np.testing.assert_allclose(got, expected, rtol=1e-14, atol=1e-14)
    if n == 0:
        assert math.copysign(1.0, got[1]) == -1.0  # -lambda_2 of 0.0


def test_weights_apply(rng):
    n = 6
    w, th = rng.normal(size=n * n), rng.uniform(0, 2 * np.pi, n)
    base = qk.compute_ssgf_costs_fast(w, th, n)
    got = qk.compute_ssgf_costs_fast(w, th, n, w1=2.0, w2=0.0, w3=3.0, w4=-0.0)
    assert got[:4] == base[:4]
    assert got[4] == pytest.approx(2.0 * base[0] + 3.0 * base[2], rel=1e-15)


@pytest.mark.parametrize("n", [2, 3, 17, 64])
def test_matches_numpy_reference(rng, n):
    w = rng.normal(size=n * n) * (rng.random(n * n) < 0.5)
    th = rng.uniform(-10, 10, n)
    weights = tuple(rng.uniform(0, 2, 4))
    got = qk.compute_ssgf_costs_fast(w, th, n, *weights)
    want = reference(w, th, n, *weights)
    # lambda_2 from two different eigensolvers: a few eps of the Laplacian's norm.
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-12 * n)


def test_symmetric_coupling_has_no_asymmetry(rng):
    a = rng.normal(size=(9, 9))
    got = qk.compute_ssgf_costs_fast((a + a.T).ravel(), np.zeros(9), 9)
    assert got[3] == 0.0


N3 = np.zeros(9)
P3 = np.zeros(3)


@pytest.mark.parametrize(
    "args, message",
    [
        ((np.zeros(4), np.zeros(0), 2**32), "n*n overflow in SSGF cost input"),
        ((np.zeros(8), np.zeros(2), 3), "w_flat length 8 does not match n*n=9"),
        ((np.full(8, np.nan), np.zeros(2), 3, -1.0), "w_flat length 8 does not match n*n=9"),
        ((N3, np.zeros(4), 3), "phases length 4 does not match n=3"),
        ((N3, np.array([0.0, np.nan]), 3, np.nan), "phases length 2 does not match n=3"),
        ((np.r_[N3[:8], np.inf], P3, 3), "SSGF cost inputs must contain only finite values"),
        ((N3, np.array([0.0, np.nan, 0.0]), 3, -1.0), "SSGF cost inputs must contain only finite values"),
        ((N3, P3, 3, 1.0, -1.0), "SSGF weights must be finite non-negative values"),
        ((N3, P3, 3, np.nan), "SSGF weights must be finite non-negative values"),
        ((N3, P3, 3, 1.0, 1.0, 1.0, np.inf), "SSGF weights must be finite non-negative values"),
        ((N3, P3, 3, 1.0, 1.0, -1e-300), "SSGF weights must be finite non-negative values"),
    ],
    ids=["overflow", "w-length", "w-length-first", "phases-length", "phases-length-first", "inf-coupling",
         "nan-phase-before-weights", "negative-weight", "nan-weight", "inf-weight", "tiny-negative-weight"],
)
def test_checks_and_their_order(args, message):
    with pytest.raises(ValueError) as info:
        qk.compute_ssgf_costs_fast(*args)
    assert str(info.value) == message
