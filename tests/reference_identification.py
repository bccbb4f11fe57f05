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
