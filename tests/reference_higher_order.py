"""NumPy references of the inertial, splitting, hypergraph and simplicial
steppers, written from the equations with per-pair sines (no shared sin/cos
tables), so that they check the kernels rather than repeat them."""

from __future__ import annotations

import numpy as np

TWO_PI = 6.283185307179586


def wrap(x):
    x = np.fmod(x, TWO_PI)
    return np.where(x < 0.0, x + TWO_PI, x)


def pairwise(th, K, A=None):
    """sum_j K[i, j] sin(th_j - th_i - A[i, j]) for every i."""
    n = len(th)
    K = np.asarray(K).reshape(n, n)
    diff = th[None, :] - th[:, None]
    if A is not None:
        diff = diff - np.asarray(A).reshape(n, n)
    return (K * np.sin(diff)).sum(axis=1)


def drive(th, zeta, psi):
    return zeta * np.sin(psi - th) if zeta != 0.0 else np.zeros_like(th)


# ---- inertial -------------------------------------------------------------------------


def inertial_rhs(y, P, K, M, D):
    n = len(P)
    th, w = y[:n], y[n:]
    return np.concatenate([w, ((pairwise(th, K) + P) - D * w) / M])


def inertial_step(th, w, P, K, M, D, dt):
    y = np.concatenate([th, w])
    k1 = inertial_rhs(y, P, K, M, D)
    k2 = inertial_rhs(y + dt / 2 * k1, P, K, M, D)
    k3 = inertial_rhs(y + dt / 2 * k2, P, K, M, D)
    k4 = inertial_rhs(y + dt * k3, P, K, M, D)
    y = y + dt / 6 * (((k1 + 2 * k2) + 2 * k3) + k4)
    n = len(th)
    return wrap(y[:n]), y[n:]


# ---- splitting ------------------------------------------------------------------------


def coupling_rhs(th, K, A, zeta, psi):
    return pairwise(th, K, A) + drive(th, zeta, psi)


def splitting_step(th, w, K, A, zeta, psi, dt):
    th = wrap(th + dt / 2 * w)
    k1 = coupling_rhs(th, K, A, zeta, psi)
    k2 = coupling_rhs(wrap(th + dt / 2 * k1), K, A, zeta, psi)
    k3 = coupling_rhs(wrap(th + dt / 2 * k2), K, A, zeta, psi)
    k4 = coupling_rhs(wrap(th + dt * k3), K, A, zeta, psi)
    th = wrap(th + dt / 6 * (((k1 + 2 * k2) + 2 * k3) + k4))
    return wrap(th + dt / 2 * w)


def upde_rhs(th, w, K, A, zeta, psi):
    return w + coupling_rhs(th, K, A, zeta, psi)


def rk4_solution(th, w, K, A, zeta, psi, t_end, steps):
    """Unwrapped classical RK4 solution of the whole UPDE at t_end."""
    h = t_end / steps
    th = np.array(th, dtype=float)
    for _ in range(steps):
        k1 = upde_rhs(th, w, K, A, zeta, psi)
        k2 = upde_rhs(th + h / 2 * k1, w, K, A, zeta, psi)
        k3 = upde_rhs(th + h / 2 * k2, w, K, A, zeta, psi)
        k4 = upde_rhs(th + h * k3, w, K, A, zeta, psi)
        th = th + h / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
    return th


# ---- hypergraph -----------------------------------------------------------------------


def hypergraph_rhs(th, w, edges, K, A, zeta, psi):
    n = len(w)
    th = np.asarray(th[:n], dtype=float)
    d = w + drive(th, zeta, psi)
    if K is not None and len(K) == n * n:
        d = d + pairwise(th, K, A if A is not None and np.any(A != 0.0) else None)
    for nodes, sigma in edges:
        m = len(nodes)
        if m == 0:
            continue
        s = sum(th[k] for k in nodes)
        for i in nodes:
            d[i] += sigma * np.sin(s - m * th[i])
    return d


def hypergraph_run(th, w, edges, K, A, zeta, psi, dt, steps):
    th = np.array(th, dtype=float)
    n = len(w)
    for _ in range(steps):
        th[:n] = wrap(th[:n] + dt * hypergraph_rhs(th, w, edges, K, A, zeta, psi))
    return th


# ---- simplicial -----------------------------------------------------------------------


def triadic_double_sum(th):
    """sum_j sum_k sin(th_j + th_k - 2 th_i) over all ordered pairs, O(n^3)."""
    pair_sums = th[:, None] + th[None, :]
    return np.array([np.sin(pair_sums - 2.0 * t).sum() for t in th])


def simplicial_rhs(th, w, K, A, zeta, psi, sigma2):
    n = len(th)
    d = w + pairwise(th, K, A) + drive(th, zeta, psi)
    if n >= 3 and sigma2 != 0.0:
        # The cubic sum for small n; for large n its closed form Im(e^{-2i th} Z^2),
        # Z the sum of the phasors (the small cases tie the two together).
        if n <= 50:
            triadic = triadic_double_sum(th)
        else:
            triadic = (np.exp(-2j * th) * np.exp(1j * th).sum() ** 2).imag
        d = d + sigma2 / (n * n) * triadic
    return d


def simplicial_run(th, w, K, A, zeta, psi, sigma2, dt, steps):
    th = np.array(th, dtype=float)
    for _ in range(steps):
        th = wrap(th + dt * simplicial_rhs(th, w, K, A, zeta, psi, sigma2))
    return th


def order_parameter(th):
    z = np.exp(1j * np.asarray(th)).mean()
    return min(abs(z), 1.0), float(wrap(np.angle(z)))


def assert_phases_close(actual, desired, atol):
    """Phases equal up to atol on the circle (a value near 0 may come back near 2*pi)."""
    diff = np.angle(np.exp(1j * (np.asarray(actual) - np.asarray(desired))))
    assert np.all(np.abs(diff) <= atol), f"largest phase difference {np.max(np.abs(diff))}"
