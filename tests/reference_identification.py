"""Independent NumPy references for the identification functions."""

from __future__ import annotations

import numpy as np

TWO_PI = 6.283185307179586


def wrapped_derivatives(phases: np.ndarray, n_osc: int, n_time: int, dt: float) -> np.ndarray:
    th = phases.reshape(n_time, n_osc)
    d = np.diff(th, axis=0)
    for _ in range(2):
        d = np.where(d > np.pi, d - TWO_PI, np.where(d < -np.pi, d + TWO_PI, d))
    return d / dt


def sindy_library(phases: np.ndarray, n_osc: int, n_time: int, i: int) -> np.ndarray:
    th = phases.reshape(n_time, n_osc)[:-1]
    lib = np.sin(th - th[:, i : i + 1])
    lib[:, i] = 1.0
    return lib


def stlsq(lib: np.ndarray, y: np.ndarray, threshold: float, max_iter: int) -> np.ndarray:
    """Sequentially thresholded least squares (SVD-based solves)."""
    xi = np.linalg.lstsq(lib, y, rcond=None)[0]
    for _ in range(max_iter):
        xi[np.abs(xi) < threshold] = 0.0
        active = np.abs(xi) >= threshold
        if not active.any():
            return np.zeros_like(xi)
        xi = np.zeros_like(xi)
        xi[active] = np.linalg.lstsq(lib[:, active], y, rcond=None)[0]
    return xi


def sindy_fit(phases: np.ndarray, n_osc: int, n_time: int, dt: float, threshold: float, max_iter: int) -> np.ndarray:
    dtheta = wrapped_derivatives(phases, n_osc, n_time, dt)
    rows = [stlsq(sindy_library(phases, n_osc, n_time, i), dtheta[:, i], threshold, max_iter) for i in range(n_osc)]
    return np.array(rows).ravel()


def edmd(x, u, y, s, lam):
    """Regularised EDMD with inputs on 2-D arrays (one row per sample)."""
    z = np.hstack([x, u])
    p, n = z.shape[1], x.shape[1]
    w = np.linalg.solve(z.T @ z + lam * np.eye(p), z.T @ y)
    w2 = np.linalg.solve(x.T @ x + lam * np.eye(n), x.T @ s)
    return w[:n].T, w[n:].T, w2.T


def _cells(*symbols):
    """Occupied cells of the joint histogram: (first sample of each cell, count)."""
    keys = np.stack(symbols, axis=1)
    _, first, counts = np.unique(keys, axis=0, return_index=True, return_counts=True)
    return first, counts


def _per_sample_counts(*symbols):
    keys = np.stack(symbols, axis=1)
    _, inverse, counts = np.unique(keys, axis=0, return_inverse=True, return_counts=True)
    return counts[inverse.ravel()]


def pid_symbols(history, t, n, group, n_bins):
    th = np.asarray(history[: t * n]).reshape(t, n)[:, group]
    angle = np.arctan2(np.sin(th).mean(axis=1), np.cos(th).mean(axis=1))
    wrapped = np.fmod(angle, TWO_PI)
    wrapped = np.where(wrapped < 0, wrapped + TWO_PI, wrapped)
    scaled = wrapped / (TWO_PI / n_bins)
    bins = np.where(np.isnan(scaled), 0.0, np.floor(scaled))
    return np.minimum(bins.astype(np.uint64), np.uint64(n_bins - 1))


def pid(history, t, n, group_a, group_b, n_bins=32):
    """Williams-Beer redundancy and synergy from plain histogram counts."""
    ga = [int(i) for i in group_a if i >= 0]
    gb = [int(i) for i in group_b if i >= 0]
    if not ga or not gb or n == 0 or t == 0 or n_bins == 0:
        return 0.0, 0.0
    x = pid_symbols(history, t, n, list(range(n)), n_bins)
    a = pid_symbols(history, t, n, ga, n_bins)
    b = pid_symbols(history, t, n, gb, n_bins)
    nx, na, nb, nab = (_per_sample_counts(*v) for v in ((x,), (a,), (b,), (a, b)))

    def mutual(first, counts, n_src):
        p = counts / t
        return max(float(np.sum(p * np.log(p / ((nx[first] / t) * (n_src[first] / t))))), 0.0)

    def specific(first, counts, n_src):
        terms = counts / nx[first] * np.log((counts / n_src[first]) / (nx[first] / t))
        xs = x[first]
        return {int(v): float(terms[xs == v].sum()) for v in np.unique(xs)}

    cells_xa, cells_xb, cells_xab = _cells(x, a), _cells(x, b), _cells(x, a, b)
    i_xa = mutual(*cells_xa, na)
    i_xb = mutual(*cells_xb, nb)
    i_xab = mutual(*cells_xab, nab)
    spec_a, spec_b = specific(*cells_xa, na), specific(*cells_xb, nb)
    first_x, counts_x = _cells(x)
    red = sum(c / t * min(spec_a[int(x[f])], spec_b[int(x[f])]) for f, c in zip(first_x, counts_x))
    red = max(red, 0.0)
    return red, max(i_xab - i_xa - i_xb + red, 0.0)


def mutual_information(history, t, n, group, n_bins=32):
    """I(X; group mean phase) from the histograms."""
    x = pid_symbols(history, t, n, list(range(n)), n_bins)
    a = pid_symbols(history, t, n, group, n_bins)
    first, counts = _cells(x, a)
    nx, na = _per_sample_counts(x), _per_sample_counts(a)
    p = counts / t
    return float(np.sum(p * np.log(p / ((nx[first] / t) * (na[first] / t)))))
