"""NumPy references for the sparse UPDE, Stuart-Landau and sheaf steppers:
the right-hand sides written from their equations, the schemes written
independently of the module, and small network builders."""

from __future__ import annotations

import math

import numpy as np

TWO_PI = 2.0 * math.pi


def wrap(x):
    x = np.fmod(x, TWO_PI)
    return np.where(x < 0.0, x + TWO_PI, x)


def circular_error(a, b):
    return float(np.max(np.abs(np.angle(np.exp(1j * (np.asarray(a) - np.asarray(b))))), initial=0.0))


# ---- schemes on any right-hand side ---------------------------------------------------------


def euler(y, f, dt, n_sub=1):
    h = dt / n_sub
    for _ in range(n_sub):
        y = y + h * f(y)
    return y


def rk4(y, f, dt, n_sub=1):
    h = dt / n_sub
    for _ in range(n_sub):
        k1 = f(y)
        k2 = f(y + h / 2 * k1)
        k3 = f(y + h / 2 * k2)
        k4 = f(y + h * k3)
        y = y + h / 6 * (((k1 + 2 * k2) + 2 * k3) + k4)
    return y


DP_A = [
    [],
    [1 / 5],
    [3 / 40, 9 / 40],
    [44 / 45, -56 / 15, 32 / 9],
    [19372 / 6561, -25360 / 2187, 64448 / 6561, -212 / 729],
    [9017 / 3168, -355 / 33, 46732 / 5247, 49 / 176, -5103 / 18656],
]
DP_B5 = [35 / 384, 0, 500 / 1113, 125 / 192, -2187 / 6784, 11 / 84, 0]
DP_B4 = [5179 / 57600, 0, 7571 / 16695, 393 / 640, -92097 / 339200, 187 / 2100, 1 / 40]
DP_E = [-71 / 57600, 0, 71 / 16695, -71 / 1920, 17253 / 339200, -22 / 525, 1 / 40]


def dp_stages(y, f, h):
    k = [f(y)]
    for s in range(1, 6):
        k.append(f(y + h * sum(a * kk for a, kk in zip(DP_A[s], k))))
    y5 = y + h * sum(b * kk for b, kk in zip(DP_B5, k))
    k.append(f(y5))
    return k, y5


def rk45_step(y, f, last_dt, dt, atol, rtol):
    """One adaptive step with the maximum norm; returns (y, new last_dt)."""
    h = last_dt
    for attempt in range(4):
        k, y5 = dp_stages(y, f, h)
        y4 = y + h * sum(b * kk for b, kk in zip(DP_B4, k))
        err = float(np.max(np.abs(y5 - y4) / (atol + rtol * np.maximum(np.abs(y), np.abs(y5))), initial=0.0))
        if err <= 1.0:
            g = 5.0 if err == 0.0 else min(0.9 * err**-0.2, 5.0)
            return y5, min(h * g, 10 * dt)
        reduced = h * max(0.9 * err**-0.25, 0.2)
        if attempt == 3:
            return y5, reduced
        h = reduced
    raise AssertionError("unreachable")


def rk45_interval(y, f, last_dt, dt, atol, rtol):
    """The sheaf stepper's interval scheme over one interval of dt (RMS norm);
    returns (y, new last_dt, attempts). Of four attempts in a row at one
    point, the fourth is accepted whatever its error, and the rest of the
    interval is then one step without error control."""
    tau, h = dt, last_dt
    attempts = in_a_row = 0
    controlled = True
    while tau > 1e-12:
        h = min(h, tau) if controlled else tau
        k, y5 = dp_stages(y, f, h)
        e = h * sum(c * kk for c, kk in zip(DP_E, k))
        with np.errstate(over="ignore"):  # impossible tolerances: an infinite norm
            err = math.sqrt(float(np.mean((e / (atol + rtol * np.maximum(np.abs(y), np.abs(y5)))) ** 2)))
        raw = 0.9 * h * err**-0.2 if err > 0 else math.inf
        new = min(max(min(max(raw, 0.1 * h), 5.0 * h), 1e-9), dt)
        attempts += 1
        if err <= 1.0 or not controlled or in_a_row == 3:
            if err > 1.0:
                controlled = False
            y, tau, last_dt, in_a_row = y5, tau - h, new, 0
        else:
            in_a_row += 1
        h = new
    return y, last_dt, attempts


# ---- right-hand sides ---------------------------------------------------------------------


def upde_rhs(th, w, K, zeta, psi, A):
    n = len(th)
    d = w + (K.reshape(n, n) * np.sin(th[None, :] - th[:, None] - A.reshape(n, n))).sum(axis=1)
    if zeta != 0.0:
        d = d + zeta * np.sin(psi - th)
    return d


def csr_rhs(th, w, row_ptr, cols, knm, alpha, zeta, psi):
    rows = np.repeat(np.arange(len(th)), np.diff(row_ptr.astype(np.int64)))
    cols = cols.astype(np.int64)
    d = w + np.bincount(rows, weights=knm * np.sin(th[cols] - th[rows] - alpha), minlength=len(th))
    if zeta != 0.0:
        d = d + zeta * np.sin(psi - th)
    return d


def stuart_landau_rhs(y, w, mu, K, Kr, zeta, psi, A, eps):
    n = len(w)
    th, r = y[:n], y[n:]
    diff = th[None, :] - th[:, None] - A.reshape(n, n)
    dth = w + (K.reshape(n, n) * np.sin(diff)).sum(axis=1)
    if zeta != 0.0:
        dth = dth + zeta * np.sin(psi - th)
    dr = (mu - r * r) * r + eps * (Kr.reshape(n, n) * np.maximum(r, 0.0)[None, :] * np.cos(diff)).sum(axis=1)
    return np.concatenate([dth, dr])


def sheaf_rhs(th, w, R, zeta, psi, n, d):
    """dtheta_{i,a} = omega + sum_{k,b} R_ik[a][b] sin(theta_kb - theta_ia) + zeta sin(psi_a - theta_ia)."""
    T = th.reshape(n, d)
    R4 = R.reshape(n, n, d, d)  # [i, k, a, b]
    diff = T[None, :, None, :] - T[:, None, :, None]  # [i, k, a, b]: theta_kb - theta_ia
    out = w.reshape(n, d) + (R4 * np.sin(diff)).sum(axis=(1, 3))
    if zeta != 0.0:
        out = out + zeta * np.sin(np.asarray(psi)[None, :] - T)
    return out.ravel()


# ---- networks -----------------------------------------------------------------------------


def dense_to_csr(K, A, n, keep=None):
    """CSR arrays (uintp indices) of the entries where `keep` (default K != 0) holds."""
    K2, A2 = K.reshape(n, n), A.reshape(n, n)
    mask = K2 != 0.0 if keep is None else keep.reshape(n, n)
    rows, cols = np.nonzero(mask)
    row_ptr = np.zeros(n + 1, dtype=np.uintp)
    np.cumsum(np.bincount(rows, minlength=n), out=row_ptr[1:])
    return row_ptr, cols.astype(np.uintp), K2[rows, cols].copy(), A2[rows, cols].copy()


def random_csr(rng, n, links, *, lags=False, scale=1.0):
    """n rows of `links` links each to distinct random columns (sorted)."""
    cols = np.sort(np.stack([rng.choice(n, links, replace=False) for _ in range(n)]), axis=1).ravel()
    row_ptr = (np.arange(n + 1) * links).astype(np.uintp)
    knm = rng.uniform(0.0, 2.0 * scale / links, n * links)
    alpha = rng.uniform(-0.8, 0.8, n * links) if lags else np.zeros(n * links)
    return row_ptr, cols.astype(np.uintp), knm, alpha
