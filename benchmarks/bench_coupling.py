"""Coupling-network tools against the NumPy code a user would write."""

import numpy as np

import qor_kernel as qk
from harness import case

rng = np.random.default_rng(8201)


# ---- Hodge decomposition ------------------------------------------------------


def pinv_apply(m, v):
    lam, w = np.linalg.eigh(m)
    tol = 1e-9 * lam[-1] if lam[-1] > 0 else 0.0
    keep = lam > tol
    return w[:, keep] @ ((w[:, keep].T @ v) / lam[keep])


def hodge_numpy(knm, phases, n, edges, tris):
    K = knm.reshape(n, n)
    u, v = edges[:, 0], edges[:, 1]
    m = len(edges)
    f = 0.5 * (K[u, v] + K[v, u]) * np.sin(phases[v] - phases[u])
    b1 = np.zeros((n, m))
    b1[u, np.arange(m)] = -1.0
    b1[v, np.arange(m)] = 1.0
    phi = pinv_apply(b1 @ b1.T, b1 @ f)
    g = phi[v] - phi[u]
    index = {(a, b): e for e, (a, b) in enumerate(edges.tolist())}
    cols = np.arange(len(tris))
    b2 = np.zeros((m, len(tris)))
    t = tris.tolist()
    b2[[index[(a, b)] for a, b, _ in t], cols] += 1.0
    b2[[index[(b, c)] for _, b, c in t], cols] += 1.0
    b2[[index[(a, c)] for a, _, c in t], cols] -= 1.0
    c = b2 @ pinv_apply(b2.T @ b2, b2.T @ f)
    h = f - g - c
    out = []
    for x in (g, c, h):
        mat = np.zeros((n, n))
        mat[u, v] = x
        mat[v, u] = -x
        out.append(mat.ravel())
    return tuple(out)


def complex_200():
    n, n_edges, n_tris = 200, 2000, 1000
    tris, edges = set(), set()
    while len(tris) < n_tris:
        a, b, c = sorted(rng.choice(n, 3, replace=False).tolist())
        if (a, b, c) not in tris:
            tris.add((a, b, c))
            edges |= {(a, b), (b, c), (a, c)}
    while len(edges) < n_edges:
        a, b = sorted(rng.choice(n, 2, replace=False).tolist())
        edges.add((a, b))
    return (rng.uniform(0.0, 1.0, n * n), rng.uniform(0.0, 2 * np.pi, n), n,
            np.array(sorted(edges), dtype=np.int64), np.array(sorted(tris), dtype=np.int64))


@case("hodge_decomposition_fast", size="n=200 edges~2000 tris=1000",
      reference="NumPy incidence matrices + np.linalg.eigh pseudo-inverses", target=(">=", 2.0), atol=1e-9)
def _():
    knm, phases, n, edges, tris = complex_200()
    ef, tf = edges.ravel(), tris.ravel()
    return ((lambda: qk.hodge_decomposition_fast(knm, phases, n, ef, len(edges), tf, len(tris))),
            (lambda: hodge_numpy(knm, phases, n, edges, tris)))


# ---- attention modulation -----------------------------------------------------


def attnres_numpy(knm, theta, w_q, w_k, w_v, w_o, n, n_heads, block_size, temperature, lam):
    K = knm.reshape(n, n)
    d = int(round(np.sqrt(len(w_q) // n_heads / n_heads)))
    D = n_heads * d
    i, j = np.indices((n, n))
    mask = (i != j) & (K != 0)
    if block_size >= 0:
        mask &= np.abs(i - j) <= block_size
    k = np.arange(1, D // 2 + 1)
    x = np.zeros((n, D))
    x[:, 0::2][:, : len(k)] = np.cos(np.outer(theta, k))
    x[:, 1::2][:, : len(k)] = np.sin(np.outer(theta, k))
    wq, wk, wv = (w.reshape(n_heads, D, d) for w in (w_q, w_k, w_v))
    q = np.einsum("na,had->hnd", x, wq)
    kk = np.einsum("na,had->hnd", x, wk)
    v = np.einsum("na,had->hnd", x, wv)
    s = np.where(mask, q @ kk.transpose(0, 2, 1) / (temperature * np.sqrt(d)), -np.inf)
    s = np.exp(s - s.max(axis=2, keepdims=True))
    a = s / s.sum(axis=2, keepdims=True)
    c = (a @ v).transpose(1, 0, 2).reshape(n, D)
    y = c @ w_o.reshape(D, D)
    nu = np.linalg.norm(y, axis=1) + 1e-12
    sim = np.where(mask, ((y @ y.T) / np.outer(nu, nu) + 1.0) * 0.5, 0.0)
    M = K * (1.0 + lam * sim)
    R = (M + M.T) * 0.5
    np.fill_diagonal(R, 0.0)
    return R.ravel()


@case("attnres_modulate_fast", size="n=256 heads=4 d=8", reference="NumPy batched attention",
      target=(">=", 5.0), rtol=1e-10, atol=1e-12)
def _():
    n, h, d = 256, 4, 8
    D = h * d
    knm = rng.uniform(0.0, 1.0, n * n)
    theta = rng.uniform(0.0, 2 * np.pi, n)
    ws = [rng.normal(0.0, 0.3, D * D) for _ in range(4)]
    args = (knm, theta, *ws, n, h, -1, 1.0, 0.5)
    return (lambda: qk.attnres_modulate_fast(*args)), (lambda: attnres_numpy(*args))


# ---- coupling estimation ------------------------------------------------------


def estimate_numpy(phases, omegas, n, t, dt):
    th = phases.reshape(n, t)
    dth = np.diff(th, axis=1)
    dth = (dth + np.pi) % (2 * np.pi) - np.pi
    out = np.zeros((n, n))
    for i in range(n):
        phi = np.sin(th[:, :-1] - th[i, :-1]).T
        out[i] = np.linalg.lstsq(phi, dth[i] / dt - omegas[i], rcond=None)[0]
    return out.ravel()


@case("estimate_coupling_fast", size="n=32 T=5000", reference="numpy.linalg.lstsq per oscillator",
      target=(">=", 10.0), rtol=1e-6, atol=1e-7)
def _():
    n, t, dt = 32, 5000, 0.01
    knm = rng.uniform(-0.3, 0.3, n * n)
    np.fill_diagonal(knm.reshape(n, n), 0.0)
    omegas = rng.normal(0.0, 2.0, n)
    stepper = qk.PyUPDEStepper(n, dt=dt)
    alpha = np.zeros(n * n)
    th = rng.uniform(0.0, 2 * np.pi, n)
    hist = [th]
    for _ in range(t - 1):
        th = stepper.step(th, omegas, knm, 0.0, 0.0, alpha)
        hist.append(th)
    phases = np.array(hist).T.ravel()
    return ((lambda: qk.estimate_coupling_fast(phases, omegas, n, t, dt)),
            (lambda: estimate_numpy(phases, omegas, n, t, dt)))
