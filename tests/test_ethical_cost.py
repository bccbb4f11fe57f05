"""Ethical cost functional: reward, constraint penalties and its own Jacobi connectivity."""

from __future__ import annotations

import math

import numpy as np
import pytest

import qor_kernel as qk

PI = math.pi


def jacobi_lambda2(knm, n):
    """The connectivity exactly as the cost defines it, step by step in plain Python:
    unsymmetrised absolute Laplacian, full row-by-row pivot scan, first maximum wins."""
    if n < 2:
        return 0.0
    L = [[-abs(knm[i * n + j]) for j in range(n)] for i in range(n)]
    for i in range(n):
        L[i][i] = sum(abs(knm[i * n + j]) for j in range(n))
    for _ in range(100 * n * n):
        best, p, q = 0.0, 0, 1
        for i in range(n):
            for j in range(i + 1, n):
                if abs(L[i][j]) > best:
                    best, p, q = abs(L[i][j]), i, j
        if best < 1e-12:
            break
        theta = (L[q][q] - L[p][p]) / (2.0 * L[p][q])
        root = math.sqrt(theta * theta + 1.0)
        t = 1.0 / (theta + root) if theta >= 0 else -1.0 / (root - theta)
        c = 1.0 / math.sqrt(t * t + 1.0)
        s = t * c
        apq = L[p][q]
        L[p][p] -= t * apq
        L[q][q] += t * apq
        L[p][q] = L[q][p] = 0.0
        for r in range(n):
            if r in (p, q):
                continue
            a, b = L[r][p], L[r][q]
            L[r][p] = L[p][r] = c * a - s * b
            L[r][q] = L[q][r] = s * a + c * b
    return sorted(L[i][i] for i in range(n))[1]


def reference_cost(phases, knm, n, alpha_r, beta_k, gamma_q, nu_s, kappa, r_min, connectivity_min, max_coupling):
    if n == 0:
        return 0.0, 0.0, 1.0, 0
    R = math.hypot(np.cos(phases).sum(), np.sin(phases).sum()) / n
    lam = jacobi_lambda2(knm, n)
    lam = lam if lam >= 0 else 0.0
    rho = 0.0 if n == 1 else np.count_nonzero(np.abs(knm) > 1e-15) / (n * (n - 1))
    mu = phases.sum() / n
    sigma = math.sqrt(((phases - mu) ** 2).sum() / n)
    H = nu_s * (sigma / -PI) + beta_k * lam / n + alpha_r * R + gamma_q * rho
    excess = [r_min - R, connectivity_min - lam, (np.nanmax(knm) - max_coupling) if (knm > 0).any() else 0.0]
    P = kappa * sum(max(e, 0.0) ** 2 for e in excess)
    return H, P, 1.0 - H + P, sum(e > 0 for e in excess)


def connectivity(knm, n):
    """lambda_2 as seen through the reward: only beta_k weighs, so reward = lambda_2 / n."""
    reward, _, _, _ = qk.compute_ethical_cost_fast(np.zeros(0), knm, n, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)
    return reward * n


def symmetric_coupling(rng, n, density=1.0):
    a = rng.uniform(0.0, 2.0, (n, n)) * (rng.random((n, n)) < density)
    a = np.triu(a, 1)
    return a + a.T


@pytest.mark.parametrize(
    "phases, knm, n, args, expected",
    [
        ([], [], 0, (1, 1, 1, 1, 1, 1, 1, 1), (0.0, 0.0, 1.0, 0)),
        ([1.3], [0.0], 1, (0.7, 2.0, 3.0, 4.0, 5.0, 1.0, 0.0, 0.0), (0.7, 0.0, 0.30000000000000004, 0)),
        # L = [[1, -1], [-1, 1]]: lambda_2 = 2, rho = 1.
        ([0.0, 0.0], [0, 1, 1, 0], 2, (0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 5.0), (1.0, 0.0, 0.0, 0)),
        ([0.0, 0.0], [0, 1, 1, 0], 2, (0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 5.0), (1.0, 0.0, 0.0, 0)),
        # Every constraint violated: e_R = 1.5 - 1, e_lambda = 3 - 2, e_K = 1 - 0.25.
        ([0.0, 0.0], [0, 1, 1, 0], 2, (0.0, 0.0, 0.0, 0.0, 2.0, 1.5, 3.0, 0.25),
         (0.0, 2.0 * (0.75**2 + (1.0 + 0.25)), 1.0 + 2.0 * (0.75**2 + 1.25), 3)),
        # No positive coupling: the coupling bound is never violated, whatever it is.
        ([0.0], [-4.0, -2.0, -3.0, -1.0], 2, (0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, -100.0), (0.0, 0.0, 1.0, 0)),
        # The spread uses raw phase values: sigma of [0, 2*pi] is pi, so the term is -nu_s.
        ([0.0, 2 * PI], [0, 0, 0, 0], 2, (0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0), (-1.0, 0.0, 2.0, 0)),
        # n = 1 reads no Laplacian entry, and the coupling bound looks at every value given.
        ([0.0], [], 1, (1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0), (1.0, 0.0, 0.0, 0)),
        ([0.0], [5.0, 7.0], 1, (0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 3.0), (0.0, 16.0, 17.0, 1)),
    ],
    ids=["n0", "single-oscillator", "pair-connectivity", "pair-density", "all-violated", "no-positive-coupling",
         "raw-spread", "n1-empty-knm", "n1-coupling-bound"],
)
def test_documented_values(phases, knm, n, args, expected):
    got = qk.compute_ethical_cost_fast(np.array(phases, float), np.array(knm, float), n, *args)
    assert got[3] == expected[3] and isinstance(got[3], int)
    np.testing.assert_allclose(got[:3], expected[:3], rtol=1e-15, atol=1e-15)


@pytest.mark.parametrize("n, density", [(2, 1.0), (3, 1.0), (8, 1.0), (8, 0.3), (20, 0.5), (40, 1.0)],
                         ids=lambda v: str(v))
def test_connectivity_is_laplacian_eigenvalue_on_symmetric_input(rng, n, density):
    a = symmetric_coupling(rng, n, density)
    lap = np.diag(a.sum(axis=1)) - a
    expected = np.linalg.eigvalsh(lap)[1]
    # Rotations stop at off-diagonal entries below 1e-12; rounding is a few eps of ||L||.
    np.testing.assert_allclose(connectivity(a.ravel(), n), max(expected, 0.0),
                               rtol=0, atol=1e-11 * max(1.0, np.abs(lap).sum(axis=1).max()))


def test_disconnected_network_has_zero_connectivity():
    a = np.zeros((6, 6))
    a[0, 1] = a[1, 0] = a[2, 3] = a[3, 2] = a[4, 5] = a[5, 4] = 1.0
    assert connectivity(a.ravel(), 6) == pytest.approx(0.0, abs=1e-12)
    # The bound then counts as violated by its full size.
    _, penalty, _, violations = qk.compute_ethical_cost_fast(
        np.zeros(6), a.ravel(), 6, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.5, 10.0)
    assert violations == 1
    assert penalty == pytest.approx(0.25, abs=1e-12)


@pytest.mark.parametrize(
    "make",
    [
        lambda rng, n: rng.integers(-2, 3, n * n).astype(float),  # asymmetric, many ties, non-zero diagonal
        lambda rng, n: np.ones(n * n),  # every off-diagonal magnitude equal
        lambda rng, n: rng.normal(size=n * n),
        lambda rng, n: np.where(rng.random(n * n) < 0.4, rng.uniform(-1, 1, n * n), 0.0),
    ],
    ids=["integer-ties", "all-equal", "gaussian", "sparse-signed"],
)
@pytest.mark.parametrize("n", [2, 3, 5, 7])
def test_connectivity_follows_the_literal_iteration(rng, make, n):
    # Rows are not symmetrised, so for asymmetric input the result depends on
    # the pivot sequence: this checks the pivot choice, ties included.
    knm = make(rng, n)
    expected = max(jacobi_lambda2(knm, n), 0.0)
    np.testing.assert_allclose(connectivity(knm, n), expected, rtol=1e-13, atol=1e-13)


def test_matches_reference_formulas(rng):
    for trial in range(20):
        n = int(rng.integers(1, 9))
        m = int(rng.integers(0, 2 * n + 1))  # phases of any length are used whole
        phases = rng.uniform(-1.0, 7.0, m)
        extra = int(rng.integers(0, 4))  # values past n*n count for density and the coupling bound
        knm = np.where(rng.random(n * n + extra) < 0.6, rng.uniform(-1.0, 2.0, n * n + extra), 0.0)
        args = (*rng.uniform(0.0, 2.0, 5), rng.uniform(0.0, 1.0), rng.uniform(0.0, 2.0), rng.uniform(0.5, 2.0))
        got = qk.compute_ethical_cost_fast(phases, knm, n, *map(float, args))
        want = reference_cost(phases, knm, n, *args)
        assert got[3] == want[3], trial
        np.testing.assert_allclose(got[:3], want[:3], rtol=1e-12, atol=1e-12, err_msg=str(trial))


def test_nan_handling():
    knm = np.array([0.0, math.nan, 2.0, 0.0])
    # A NaN coupling is not the largest: the bound sees 2.
    _, penalty, _, violations = qk.compute_ethical_cost_fast(
        np.zeros(2), knm, 2, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, -1.0, 1.5)
    assert (penalty, violations) == (0.25, 1)
    # A NaN bound is no excess; NaN phases make the reward NaN.
    reward, penalty, total, violations = qk.compute_ethical_cost_fast(
        np.zeros(2), np.zeros(4), 2, 1.0, 0.0, 0.0, 0.0, 1.0, math.nan, math.nan, math.nan)
    assert (reward, penalty, total, violations) == (1.0, 0.0, 0.0, 0)
    reward, _, total, _ = qk.compute_ethical_cost_fast(
        np.array([math.nan, 0.0]), np.zeros(4), 2, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0)
    assert math.isnan(reward) and math.isnan(total)


@pytest.mark.parametrize(
    "knm, n, message",
    [
        (np.zeros(8), 3, "knm must hold at least n*n = 9 values, got 8"),
        (np.zeros(0), 2, "knm must hold at least n*n = 4 values, got 0"),
        (np.zeros(4), 2**32, "n*n is too large"),
    ],
    ids=["short", "empty", "overflow"],
)
def test_short_coupling_is_rejected(knm, n, message):
    with pytest.raises(ValueError) as info:
        qk.compute_ethical_cost_fast(np.zeros(3), knm, n, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 1.0)
    assert str(info.value) == message
