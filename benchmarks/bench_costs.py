"""Costs and adapters against the NumPy code a user would otherwise write."""

import math

import numpy as np

import qor_kernel as qk
from harness import case

rng = np.random.default_rng(9101)
PI = math.pi


# ---- scalar helpers: the cost is the call itself ---------------------------------------


def boltzmann_py(u, t):
    if t <= 0.0:
        return 1.0 if u <= 0.0 else 0.0
    return math.exp(min(max(-u / t, -700.0), 700.0))


def stage_py(r, desync):
    if r >= 0.7:
        return 3
    if r >= 0.4:
        return 2
    if r >= 0.3:
        return 4 if desync else 1
    return 4 if (r >= 0.2 and desync) else 0


@case("boltzmann_weight_fast", size="scalar", reference="Python math.exp with the clamps (target <= 0.3 us/call)",
      target=None, rtol=1e-15, atol=0.0)
def _():
    return (lambda: qk.boltzmann_weight_fast(1.5, 2.0)), (lambda: boltzmann_py(1.5, 2.0))


@case("classify_sleep_stage_fast", size="scalar", reference="Python if-chain (target <= 0.3 us/call)",
      target=None, rtol=0.0, atol=0.0)
def _():
    return (lambda: qk.classify_sleep_stage_fast(0.25, True)), (lambda: stage_py(0.25, True))


# ---- Langevin noise ------------------------------------------------------------------


def same_distribution(ours, ref):
    # Different generators: compare the noise statistics, not the values.
    assert ours.shape == ref.shape
    np.testing.assert_allclose(np.var(ours), np.var(ref), rtol=0.02)


@case("add_langevin_noise_fast", size="m=10^6", reference="default_rng(seed).normal(0, sigma, m) + z",
      target=(">=", 1.0), compare=same_distribution)
def _():
    m, temperature, dt = 1_000_000, 0.5, 0.01
    z = rng.normal(size=m)
    sigma = math.sqrt(2 * temperature * dt)
    return (
        (lambda: qk.add_langevin_noise_fast(z, temperature, dt, 42)),
        (lambda: np.random.default_rng(42).normal(0.0, sigma, m) + z),
    )


# ---- SSGF costs ----------------------------------------------------------------------


def ssgf_numpy(w_flat, phases, n, w1=1.0, w2=0.5, w3=0.1, w4=0.1):
    W = w_flat.reshape(n, n)
    R = min(abs(np.exp(1j * phases).mean()), 1.0)
    S = (np.abs(W) + np.abs(W.T)) * 0.5
    np.fill_diagonal(S, 0.0)
    lam = np.linalg.eigvalsh(np.diag(S.sum(axis=1)) - S)[1]
    M = np.abs(W).sum() / n**2
    A = np.linalg.norm(W - W.T) / n
    return (1 - R, -lam, M, A, w4 * A + (w3 * M + (w1 * (1 - R) - w2 * lam)))


@case("compute_ssgf_costs_fast", size="n=256", reference="NumPy formulas with eigvalsh",
      target=(">=", 5.0), rtol=1e-9, atol=1e-9)
def _():
    n = 256
    w = rng.uniform(0.0, 1.0, n * n)
    th = rng.uniform(0.0, 2 * PI, n)
    return (lambda: qk.compute_ssgf_costs_fast(w, th, n)), (lambda: ssgf_numpy(w, th, n))


# ---- ethical cost --------------------------------------------------------------------


def jacobi_lambda2_numpy(knm, n):
    """The cost's largest-pivot Jacobi iteration, vectorised per rotation."""
    K = np.abs(knm[: n * n].reshape(n, n))
    L = -K
    L[np.diag_indices(n)] = K.sum(axis=1)
    upper = np.triu(np.ones((n, n), bool), 1)
    others = np.ones(n, bool)
    for _ in range(100 * n * n):
        mags = np.where(upper, np.abs(L), 0.0)
        flat = int(np.argmax(mags))  # first maximum in row-major order
        p, q = divmod(flat, n)
        if mags[p, q] < 1e-12:
            break
        apq = L[p, q]
        theta = (L[q, q] - L[p, p]) / (2.0 * apq)
        root = math.sqrt(theta * theta + 1.0)
        t = 1.0 / (theta + root) if theta >= 0 else -1.0 / (root - theta)
        c = 1.0 / math.sqrt(t * t + 1.0)
        s = t * c
        L[p, p] -= t * apq
        L[q, q] += t * apq
        L[p, q] = L[q, p] = 0.0
        others[:] = True
        others[[p, q]] = False
        a, b = L[others, p].copy(), L[others, q].copy()
        L[others, p] = L[p, others] = c * a - s * b
        L[others, q] = L[q, others] = s * a + c * b
    return np.sort(np.diag(L))[1]


def ethical_numpy(phases, knm, n, alpha_r, beta_k, gamma_q, nu_s, kappa, r_min, connectivity_min, max_coupling):
    R = math.hypot(np.cos(phases).sum(), np.sin(phases).sum()) / n
    lam = jacobi_lambda2_numpy(knm, n)
    lam = lam if lam >= 0 else 0.0
    rho = np.count_nonzero(np.abs(knm) > 1e-15) / (n * (n - 1))
    mu = phases.sum() / n
    sigma = math.sqrt(((phases - mu) ** 2).sum() / n)
    H = nu_s * (sigma / -PI) + ((beta_k * (lam / n) + alpha_r * R) + gamma_q * rho)
    e = (r_min - R, connectivity_min - lam, (np.nanmax(knm) - max_coupling) if (knm > 0).any() else 0.0)
    P = kappa * (max(e[2], 0.0) ** 2 + (max(e[1], 0.0) ** 2 + max(e[0], 0.0) ** 2))
    return H, P, 1.0 - H + P, sum(x > 0 for x in e)


@case("compute_ethical_cost_fast", size="n=32", reference="NumPy formulas and Jacobi iteration",
      target=(">=", 20.0), rtol=1e-9, atol=1e-9)
def _():
    n = 32
    a = np.triu(rng.uniform(0.0, 1.0, (n, n)) * (rng.random((n, n)) < 0.3), 1)
    knm = (a + a.T).ravel()
    th = rng.uniform(0.0, 2 * PI, n)
    args = (th, knm, n, 1.0, 1.0, 0.5, 0.2, 10.0, 0.5, 2.0, 0.9)
    return (lambda: qk.compute_ethical_cost_fast(*args)), (lambda: ethical_numpy(*args))
