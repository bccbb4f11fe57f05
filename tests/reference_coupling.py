"""Independent NumPy references of the coupling-network tools (shared by the
tests and the benchmarks)."""

from __future__ import annotations

import numpy as np


def psd_pinv_apply(m: np.ndarray, v: np.ndarray) -> np.ndarray:
    """M^+ v through the eigen-expansion over eigenvalues above 1e-9 times the largest."""
    lam, w = np.linalg.eigh(m)
    tol = 1e-9 * lam[-1] if lam[-1] > 0 else 0.0
    keep = lam > tol
    return w[:, keep] @ ((w[:, keep].T @ v) / lam[keep])


def hodge(knm: np.ndarray, phases: np.ndarray, n: int, edges: np.ndarray, tris: np.ndarray):
    """(gradient, curl, harmonic) per edge, from dense incidence matrices."""
    K = knm[: n * n].reshape(n, n)
    u, v = edges[:, 0], edges[:, 1]
    f = 0.5 * (K[u, v] + K[v, u]) * np.sin(phases[v] - phases[u])
    m = len(edges)
    b1 = np.zeros((n, m))
    b1[u, np.arange(m)] -= 1.0
    b1[v, np.arange(m)] += 1.0
    phi = psd_pinv_apply(b1 @ b1.T, b1 @ f)
    g = phi[v] - phi[u]
    c = np.zeros(m)
    if len(tris):
        index = {(int(a), int(b)): e for e, (a, b) in enumerate(edges)}
        b2 = np.zeros((m, len(tris)))
        for t, (a, b, cc) in enumerate(tris):
            b2[index[(a, b)], t] += 1.0
            b2[index[(b, cc)], t] += 1.0
            b2[index[(a, cc)], t] -= 1.0
        c = b2 @ psd_pinv_apply(b2.T @ b2, b2.T @ f)
    return f, g, c, f - g - c


def scatter(values: np.ndarray, edges: np.ndarray, n: int) -> np.ndarray:
    out = np.zeros((n, n))
    for (a, b), x in zip(edges, values):
        out[a, b] = x
        out[b, a] = -x
    return out.ravel()


def random_complex(rng: np.random.Generator, n: int, n_edges: int, n_tris: int):
    """A random coupling, phases, and a simplicial complex of distinct edges
    with the triangles' sides oriented as (a,b), (b,c), (a,c) for a < b < c."""
    knm = rng.uniform(0.0, 1.0, n * n)
    phases = rng.uniform(0.0, 2 * np.pi, n)
    edge_set: set[tuple[int, int]] = set()
    tris = []
    while len(tris) < n_tris:
        a, b, c = sorted(rng.choice(n, 3, replace=False).tolist())
        if (a, b, c) in tris:
            continue
        tris.append((a, b, c))
        edge_set |= {(a, b), (b, c), (a, c)}
    while len(edge_set) < n_edges:
        a, b = sorted(rng.choice(n, 2, replace=False).tolist())
        edge_set.add((a, b))
    edges = np.array(sorted(edge_set), dtype=np.int64)
    return knm, phases, edges, np.array(tris, dtype=np.int64).reshape(-1, 3)


def attnres(knm, theta, w_q, w_k, w_v, w_o, n, n_heads, block_size, temperature, lam):
    """The attention-modulated coupling in plain NumPy (admitted pairs only)."""
    K = knm.reshape(n, n)
    if lam == 0:
        return knm.copy()
    per_head = len(w_q) // n_heads
    d = int(round(np.sqrt(per_head / n_heads)))
    D = n_heads * d
    i, j = np.indices((n, n))
    mask = (i != j) & (K != 0)
    if block_size >= 0:
        mask &= np.abs(i - j) <= block_size
    x = np.zeros((n, D))
    for k in range(1, D // 2 + 1):
        x[:, 2 * k - 2] = np.cos(k * theta)
        x[:, 2 * k - 1] = np.sin(k * theta)
    heads = []
    for h in range(n_heads):
        sl = slice(h * D * d, (h + 1) * D * d)
        q = x @ w_q[sl].reshape(D, d)
        kk = x @ w_k[sl].reshape(D, d)
        v = x @ w_v[sl].reshape(D, d)
        s = np.where(mask, (q @ kk.T) / (temperature * np.sqrt(d)) if d else 0.0, -np.inf)
        m = np.max(s, axis=1, keepdims=True)
        with np.errstate(invalid="ignore"):
            a = np.where(np.isfinite(s), np.exp(s - m), 0.0)
        z = a.sum(axis=1, keepdims=True)
        a = np.where(z > 0, a / np.where(z > 0, z, 1.0), 0.0)
        heads.append(a @ v)
    c = np.concatenate(heads, axis=1) if D else np.zeros((n, 0))
    y = c @ w_o.reshape(D, D)
    nu = np.linalg.norm(y, axis=1) + 1e-12
    sim = np.where(mask, ((y @ y.T) / np.outer(nu, nu) + 1.0) * 0.5, 0.0)
    M = K * (1.0 + lam * sim)
    R = (M + M.T) * 0.5
    np.fill_diagonal(R, 0.0)
    return R.ravel()


def spatial_weight(code, d, k, p, length, eps):
    return [k / (d + 1), k * np.exp(-d / length), (d / length + 1.0) ** (-p) * k, k / np.sqrt(d * d + eps)][code]
