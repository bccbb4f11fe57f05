"""Independent NumPy references for the collective-dynamics tests and benchmarks."""

from __future__ import annotations

import math

import numpy as np

TWO_PI = 6.283185307179586


def steady_state_r(phases_init, omegas, knm, alpha, n, k_scale, dt, n_transient, n_measure):
    """Time-averaged R of explicit Euler on the plain Kuramoto form, pair by pair
    with np.sin; terms with |K*knm| < 1e-30 are masked out."""
    theta = np.array(phases_init, dtype=float)
    c = k_scale * np.asarray(knm[: n * n], dtype=float).reshape(n, n)
    keep = ~(np.abs(c) < 1e-30)
    lags = np.where(keep, np.asarray(alpha[: n * n], dtype=float).reshape(n, n), 0.0)
    c = np.where(keep, c, 0.0)
    w = np.asarray(omegas[:n], dtype=float)
    total = 0.0
    for t in range(n_transient + n_measure):
        s = theta[:n].copy()
        terms = np.where(keep, c * np.sin(s[None, :] - s[:, None] - lags), 0.0)
        theta[:n] = (terms.sum(axis=1) + w) * dt + s
        if t >= n_transient and theta.size:
            total += math.hypot(np.sin(theta).mean(), np.cos(theta).mean())
    return total / n_measure if n_measure else math.nan


def lcg_phases(seed: int, count: int) -> np.ndarray:
    """`count` phases from the seeded 64-bit LCG: state advanced first, top 31
    bits as a fraction of a full turn."""
    mask = (1 << 64) - 1
    x = seed
    out = np.empty(count)
    for k in range(count):
        x = (x * 6364136223846793005 + 1442695040888963407) & mask
        out[k] = (x >> 33) * 2.0**-31 * TWO_PI
    return out


def upde_rhs(theta, omegas, knm, alpha, zeta, psi):
    n = theta.size
    d = omegas + (knm.reshape(n, n) * np.sin(theta[None, :] - theta[:, None] - alpha.reshape(n, n))).sum(axis=1)
    return d + zeta * np.sin(psi - theta)


def upde_jacobian(theta, knm, alpha, zeta, psi):
    n = theta.size
    h = knm.reshape(n, n) * np.cos(theta[None, :] - theta[:, None] - alpha.reshape(n, n))
    np.fill_diagonal(h, 0.0)
    jac = h - np.diag(h.sum(axis=1) + zeta * np.cos(psi - theta))
    return jac


def lyapunov_spectrum(phases_init, omegas, knm, alpha, dt, n_steps, qr_interval, zeta=0.0, psi=0.0):
    """Benettin's method with RK4 on (theta, Q) and np.linalg.qr every qr_interval steps."""
    theta = np.array(phases_init, dtype=float)
    n = theta.size
    q = np.eye(n)
    if zeta == 0.0:
        q[:, 0] = 1.0 / math.sqrt(n)
        q, _ = np.linalg.qr(q)
    acc = np.zeros(n)
    t = 0.0
    count = 0

    def f(th, qq):
        return upde_rhs(th, omegas, knm, alpha, zeta, psi), upde_jacobian(th, knm, alpha, zeta, psi) @ qq

    for step in range(1, n_steps + 1):
        k1, g1 = f(theta, q)
        k2, g2 = f(theta + 0.5 * dt * k1, q + 0.5 * dt * g1)
        k3, g3 = f(theta + 0.5 * dt * k2, q + 0.5 * dt * g2)
        k4, g4 = f(theta + dt * k3, q + dt * g3)
        theta = np.mod(theta + dt / 6.0 * (k1 + 2 * k2 + 2 * k3 + k4), TWO_PI)
        q = q + dt / 6.0 * (g1 + 2 * g2 + 2 * g3 + g4)
        if step % qr_interval == 0:
            q, r = np.linalg.qr(q)
            acc += np.log(np.maximum(np.abs(np.diag(r)), 1e-300))
            count += 1
        t += dt
    exps = acc / t if count else np.zeros(n)
    return np.sort(exps)[::-1]
