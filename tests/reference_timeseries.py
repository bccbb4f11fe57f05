"""Direct NumPy/Python references for the time-series analysis functions.

Written for clarity, not speed: each follows the documented algorithm step by
step (cell-by-cell line scans, per-pair histograms), so that the optimised
module can be compared with it on small inputs.
"""

from __future__ import annotations

import math
from collections import Counter

import numpy as np

TWO_PI = 6.283185307179586


# --- recurrence -----------------------------------------------------------------

def squared_distances(a: np.ndarray, b: np.ndarray, t: int, d: int, angular: bool) -> np.ndarray:
    """t x t squared distances, components added in order from zero."""
    pa, pb = a.reshape(t, d), b.reshape(t, d)
    acc = np.zeros((t, t))
    with np.errstate(invalid="ignore"):
        for k in range(d):
            diff = pa[:, k][:, None] - pb[:, k][None, :]
            acc = acc + (4.0 * np.sin(diff * 0.5) ** 2 if angular else diff * diff)
    return acc


def recurrence_matrix(traj: np.ndarray, t: int, d: int, eps: float, angular: bool = False) -> np.ndarray:
    d2 = squared_distances(traj, traj, t, d, angular)
    with np.errstate(invalid="ignore"):
        m = (d2 <= eps * eps).astype(np.uint8)
    up = np.triu(m, 1)
    m = up + up.T
    np.fill_diagonal(m, 1)
    return m.ravel()


def cross_recurrence_matrix(a, b, t, d, eps, angular=False) -> np.ndarray:
    with np.errstate(invalid="ignore"):
        return (squared_distances(a, b, t, d, angular) <= eps * eps).astype(np.uint8).ravel()


def _scan(cells, threshold, record):
    count = 0
    for v in cells:
        if v:
            count += 1
        else:
            if count >= threshold:
                record(count)
            count = 0
    if count >= threshold:
        record(count)


def rqa(flat: np.ndarray, n: int, l_min: int = 2, v_min: int = 2, exclude: bool = True):
    """The documented scan, cell by cell, on a private copy."""
    if n == 0:
        return (0.0, 0.0, 0.0, 0, 0.0, 0.0, 0.0, 0)
    m = (np.asarray(flat).reshape(n, n) != 0).astype(np.int64)
    if exclude:
        np.fill_diagonal(m, 0)
    r = int(m.sum())
    denom = n * n - n if exclude else n * n
    rr = r / denom if denom else 0.0
    diag: list[int] = []
    for k in range(1 if exclude else 0, n):
        _scan([m[i, i + k] for i in range(n - k)], l_min, diag.append)
    for k in range(1, n):
        _scan([m[i + k, i] for i in range(n - k)], l_min, diag.append)
    vert: list[int] = []
    for c in range(n):
        _scan(m[:, c].tolist(), v_min, vert.append)
    if diag:
        sd = sum(diag)
        det = sd / r if r else 0.0
        avg = sd / len(diag)
        mx = max(diag)
        ent = -sum((c / len(diag)) * math.log(c / len(diag)) for c in Counter(diag).values())
    else:
        det = avg = ent = 0.0
        mx = 0
    if vert:
        sv = sum(vert)
        lam = sv / r if r else 0.0
        tt = sv / len(vert)
        mv = max(vert)
    else:
        lam = tt = 0.0
        mv = 0
    return (rr, det, avg, mx, ent, lam, tt, mv)


# --- transfer entropy -------------------------------------------------------------

def phase_bins(phases: np.ndarray, n_bins: int) -> np.ndarray:
    """bin = min(B-1, trunc(wrap(phi)/w)), wrap = fmod(fmod(phi, 2pi) + 2pi, 2pi); NaN -> 0."""
    w = TWO_PI / n_bins
    with np.errstate(invalid="ignore"):
        wrapped = np.fmod(np.fmod(phases, TWO_PI) + TWO_PI, TWO_PI)
        q = wrapped / w
        b = np.where(np.isnan(q) | (q < 0), 0, np.minimum(np.floor(np.nan_to_num(q, nan=0.0)), n_bins - 1))
    return b.astype(np.int64)


def conditional_entropy(target: np.ndarray, condition: np.ndarray, n_states: int) -> float:
    m = len(target)
    a = int(target.max()) + 1
    joint = np.zeros((n_states, a), dtype=np.int64)
    np.add.at(joint, (condition, target), 1)
    h = 0.0
    for s in range(n_states):
        count = joint[s].sum()
        if count < 2:
            continue
        inner = 0.0
        for j in joint[s]:
            if j > 0:
                p = j / count
                inner += p * math.log(p)
        h += (count / m) * -inner
    return h


def phase_transfer_entropy(source: np.ndarray, target: np.ndarray, n_bins: int) -> float:
    n = min(len(source), len(target))
    if n_bins == 0 or n < 3:
        return 0.0
    x, y = phase_bins(source[:n], n_bins), phase_bins(target[:n], n_bins)
    h1 = conditional_entropy(y[1:], y[:-1], n_bins)
    h2 = conditional_entropy(y[1:], y[:-1] * n_bins + x[:-1], n_bins * n_bins)
    return max(h1 - h2, 0.0)


# --- embedding -------------------------------------------------------------------

def delay_embed(x: np.ndarray, tau: int, m: int) -> np.ndarray:
    n = len(x) - tau * (m - 1)
    return np.stack([x[k * tau:k * tau + n] for k in range(m)], axis=1).ravel()


def auto_mutual_information(x: np.ndarray, lag: int, n_bins: int) -> float:
    t = len(x)
    if lag >= t or n_bins == 0:
        return 0.0
    lo, hi = x.min(), x.max()
    if hi - lo == 0:
        return 0.0
    w = (hi - lo) / n_bins
    b = np.minimum(np.floor((x - lo) / w), n_bins - 1).astype(np.int64)
    p = t - lag
    joint = np.zeros((n_bins, n_bins), dtype=np.int64)
    np.add.at(joint, (b[:p], b[lag:lag + p]), 1)
    row, col = joint.sum(axis=1), joint.sum(axis=0)
    mi = 0.0
    for i in range(n_bins):
        if row[i] == 0:
            continue
        for j in range(n_bins):
            if joint[i, j] and col[j]:
                pij = joint[i, j] / p
                mi += pij * math.log(pij / ((row[i] / p) * (col[j] / p)))
    return mi


def optimal_delay(x: np.ndarray, max_lag: int = 100, n_bins: int = 32) -> int:
    lags = min(len(x) // 2, max_lag)
    if lags <= 1:
        return 1
    mi = [auto_mutual_information(x, lag, n_bins) for lag in range(lags)]
    for lag in range(1, lags - 1):
        if mi[lag - 1] > mi[lag] < mi[lag + 1]:
            return lag
    return 1


def nearest_neighbors(points: np.ndarray, m: int, n: int):
    """Brute-force nearest other point: squared distances, first of equal minima."""
    p = points.reshape(n, m)
    d2 = np.zeros((n, n))
    for k in range(m):
        diff = p[:, k][:, None] - p[:, k][None, :]
        d2 = d2 + diff * diff
    np.fill_diagonal(d2, np.inf)
    d2 = np.where(np.isnan(d2), np.inf, d2)
    idx = np.argmin(d2, axis=1)  # first index of the minimum
    best = d2[np.arange(n), idx]
    idx = np.where(np.isinf(best), 0, idx)
    return np.sqrt(best), idx


def optimal_dimension(x: np.ndarray, tau: int, max_dim: int = 10, rtol: float = 15.0, atol: float = 2.0) -> int:
    t = len(x)
    sigma = math.sqrt(float(np.mean((x - np.mean(x)) ** 2)))
    if sigma == 0:
        return 1
    if max_dim == 0:
        return 0
    m = 1
    while True:
        if t - m * tau < 2 or tau == 0:
            return m
        n = t - tau * (m - 1)
        r, j = nearest_neighbors(delay_embed(x, tau, m), m, n)
        tested = false = 0
        for i in range(n):
            if np.isinf(r[i]) or r[i] == 0 or i + m * tau >= t or j[i] + m * tau >= t:
                continue
            tested += 1
            delta = x[i + m * tau] - x[j[i] + m * tau]
            if abs(delta) / r[i] > rtol or math.sqrt(delta * delta + r[i] ** 2) / sigma > atol:
                false += 1
        if tested == 0 or false / tested < 0.01:
            return m
        if m >= max_dim:
            return max_dim
        m += 1


# --- correlation integral --------------------------------------------------------

MASK64 = (1 << 64) - 1


def sampled_pair_distances(traj: np.ndarray, t: int, d: int, max_pairs: int, seed: int, workers: int) -> np.ndarray:
    """The documented sampling: one generator per task, 31-bit draws, pairs of distinct points."""
    pts = traj.reshape(t, d)
    per_task = max_pairs // workers
    out = []
    for k in range(workers):
        s = ((k * 11400714819323198485) & MASK64) ^ seed

        def draw():
            nonlocal s
            s = (s * 6364136223846793005 + 1442695040888963407) & MASK64
            return s >> 33

        for _ in range(per_task):
            while True:
                i, j = draw(), draw()
                i, j = i % t, j % t
                if i != j:
                    break
            acc = 0.0
            for c in range(d):
                diff = pts[i, c] - pts[j, c]
                acc += diff * diff
            out.append(math.sqrt(acc))
    return np.array(out)


def correlation_integral(traj, t, d, eps, max_pairs=50000, seed=42, workers=1) -> np.ndarray:
    eps = np.asarray(eps, dtype=float)
    if t <= 1:
        return np.zeros(len(eps))
    if max_pairs < t * (t - 1) // 2:
        dist = sampled_pair_distances(traj, t, d, max_pairs, seed, workers)
    else:
        pts = traj.reshape(t, d)
        i, j = np.triu_indices(t, 1)
        acc = np.zeros(len(i))
        for c in range(d):
            diff = pts[i, c] - pts[j, c]
            acc = acc + diff * diff
        dist = np.sqrt(acc)
    with np.errstate(invalid="ignore"):
        return np.array([np.count_nonzero(dist < e) for e in eps]) / len(dist)
