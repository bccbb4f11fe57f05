"""Recurrence quantification, transfer entropy, correlation integral and the
false-nearest-neighbour dimension search, against what a user would run
otherwise: pyunicorn, pyinform, SciPy and NumPy, and numba loops written the
way a performance-minded user would write them."""

from __future__ import annotations

import math

import numpy as np

import qor_kernel as qk
from harness import case

rng = np.random.default_rng(2026)
TWO_PI = 6.283185307179586


def rossler_x(n, dt=0.05, drop=1000, a=0.25, b=0.25, c=4.0):
    """x-component of the Roessler system (RK4), the first `drop` points dropped."""
    def f(s):
        x, y, z = s
        return np.array([-y - z, x + a * y, b + z * (x - c)])

    s = np.array([1.0, 1.0, 1.0])
    out = np.empty(n + drop)
    for i in range(n + drop):
        k1 = f(s)
        k2 = f(s + dt / 2 * k1)
        k3 = f(s + dt / 2 * k2)
        k4 = f(s + dt * k3)
        s = s + dt / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
        out[i] = s[0]
    return out[drop:]


def embedded_rossler(t=10_000, m=3, tau=6):
    x = rossler_x(t + (m - 1) * tau)
    return np.stack([x[k * tau:k * tau + t] for k in range(m)], axis=1)


# --- recurrence quantification -------------------------------------------------------

def _rqa_pyunicorn_definitions(traj, t, eps):
    """Our RQA in the definitions of pyunicorn's RecurrencePlot: its recurrence
    rate and vertical-line measures count the main diagonal, its diagonal-line
    measures leave the main diagonal out."""
    r = qk.recurrence_matrix_fast(traj, t, 3, eps)
    rr, _, _, _, _, lam, tt, _ = qk.rqa_fast(r, t, 2, 2, False)
    _, det, avg, lmax, ent, _, _, _ = qk.rqa_fast(r, t, 2, 2, True)
    return (rr, det, avg, lmax, ent, lam, tt)


@case("recurrence_matrix_fast + rqa_fast", size="T=10000, m=3",
      reference="pyunicorn RecurrencePlot(euclidean, threshold) + RR/DET/L/Lmax/ENTR/LAM/TT",
      target=(">=", 15.0), rtol=1e-5, atol=0)  # pyunicorn counts in float32
def _():
    from pyunicorn.timeseries import RecurrencePlot

    emb = embedded_rossler()
    t, flat = emb.shape[0], emb.ravel()

    def ref():
        rp = RecurrencePlot(emb, metric="euclidean", threshold=1.2, silence_level=3)
        return (rp.recurrence_rate(), rp.determinism(l_min=2), rp.average_diaglength(l_min=2),
                rp.max_diaglength(), rp.diag_entropy(l_min=2), rp.laminarity(v_min=2), rp.trapping_time(v_min=2))

    return (lambda: _rqa_pyunicorn_definitions(flat, t, 1.2)), ref


def _numba_rqa():
    import numba

    @numba.njit(parallel=True, cache=False)
    def matrix(p, eps2):
        t, d = p.shape
        out = np.zeros((t, t), np.uint8)
        for i in numba.prange(t):
            for j in range(t):
                s = 0.0
                for k in range(d):
                    diff = p[i, k] - p[j, k]
                    s += diff * diff
                out[i, j] = 1 if s <= eps2 else 0
            out[i, i] = 0  # the main diagonal is left out of the quantification
        return out

    @numba.njit(cache=False)
    def lines(m, l_min, v_min):
        # Streams the rows once: one run counter per diagonal and per column.
        n = m.shape[0]
        dcount = np.zeros(2 * n - 1, np.int64)
        vcount = np.zeros(n, np.int64)
        dhist = np.zeros(n + 1, np.int64)
        vhist = np.zeros(n + 1, np.int64)
        rec = 0
        for r in range(n):
            for c in range(n):
                k = c - r + n - 1
                if m[r, c]:
                    rec += 1
                    dcount[k] += 1
                    vcount[c] += 1
                else:
                    if k != n - 1 and dcount[k] >= l_min:
                        dhist[dcount[k]] += 1
                    dcount[k] = 0
                    if vcount[c] >= v_min:
                        vhist[vcount[c]] += 1
                    vcount[c] = 0
            k_end = n - 1 - r + n - 1  # the upper diagonal ending in this row
            if r < n - 1 and dcount[k_end] >= l_min:
                dhist[dcount[k_end]] += 1
        for c in range(n - 1):
            if dcount[c] >= l_min:
                dhist[dcount[c]] += 1
        for c in range(n):
            if vcount[c] >= v_min:
                vhist[vcount[c]] += 1
        return rec, dhist, vhist

    def rqa(p, eps):
        m = matrix(p, eps * eps)
        n = m.shape[0]
        rec, dh, vh = lines(m, 2, 2)
        lens = np.arange(n + 1)
        nd, sd, nv, sv = dh.sum(), (dh * lens).sum(), vh.sum(), (vh * lens).sum()
        pd = dh[dh > 0] / nd
        return (rec / (n * n - n), sd / rec, sd / nd, int(lens[dh > 0].max()), float(-(pd * np.log(pd)).sum()),
                sv / rec, sv / nv, int(lens[vh > 0].max()))

    return rqa


@case("recurrence_matrix_fast + rqa_fast", size="T=10000, m=3",
      reference="numba prange brute-force matrix + row-streaming line histogram", target=(">=", 3.0), rtol=1e-12)
def _():
    emb = embedded_rossler()
    t, flat = emb.shape[0], emb.ravel()
    rqa = _numba_rqa()
    return (lambda: qk.rqa_fast(qk.recurrence_matrix_fast(flat, t, 3, 1.2), t)), (lambda: rqa(emb, 1.2))


# --- transfer entropy ---------------------------------------------------------------

def _phase_bins(x, n_bins):
    return np.minimum(np.floor(np.fmod(np.fmod(x, TWO_PI) + TWO_PI, TWO_PI) / (TWO_PI / n_bins)),
                      n_bins - 1).astype(np.int64)


def _te_inputs(n=32, t=10_000):
    x = rng.uniform(0, TWO_PI, (n, t))
    for i in range(1, n):  # a chain of delayed, noisy copies
        x[i, 1:] = 0.6 * x[i - 1, :-1] + 0.4 * x[i, 1:]
    return x


@case("transfer_entropy_matrix_fast", size="N=32, T=10000, 8 bins",
      reference="pyinform transfer_entropy(k=1) per pair, bits -> nats", target=(">=", 10.0), rtol=1e-9, atol=1e-12)
def _():
    from pyinform.transferentropy import transfer_entropy

    x = _te_inputs()
    n, t = x.shape
    flat = x.ravel()

    def ref():
        b = _phase_bins(x, 8)
        out = np.zeros((n, n))
        for i in range(n):
            for k in range(n):
                if i != k:
                    out[i, k] = transfer_entropy(b[i], b[k], k=1) * math.log(2)
        return out.ravel()

    return (lambda: qk.transfer_entropy_matrix_fast(flat, n, t, 8)), ref


@case("transfer_entropy_matrix_fast", size="N=32, T=10000, 8 bins",
      reference="numba prange over sources, per-pair histograms", target=(">=", 1.0), rtol=1e-12, atol=1e-14)
def _():
    import numba

    @numba.njit(parallel=True, cache=False)
    def te_matrix(b, n_bins):
        n, t = b.shape
        out = np.zeros((n, n))
        for i in numba.prange(n):
            for k in range(n):
                if k == i:
                    continue
                h1c = np.zeros((n_bins, n_bins))
                h2c = np.zeros((n_bins * n_bins, n_bins))
                for u in range(t - 1):
                    h1c[b[k, u], b[k, u + 1]] += 1
                    h2c[b[k, u] * n_bins + b[i, u], b[k, u + 1]] += 1
                m = t - 1
                h = np.zeros(2)
                for which in range(2):
                    tab = h1c if which == 0 else h2c
                    for s in range(tab.shape[0]):
                        c = tab[s].sum()
                        if c < 2:
                            continue
                        inner = 0.0
                        for a in range(n_bins):
                            if tab[s, a] > 0:
                                p = tab[s, a] / c
                                inner += p * np.log(p)
                        h[which] += (c / m) * -inner
                out[i, k] = max(h[0] - h[1], 0.0)
        return out

    x = _te_inputs()
    n, t = x.shape
    flat = x.ravel()
    return (lambda: qk.transfer_entropy_matrix_fast(flat, n, t, 8)), (lambda: te_matrix(_phase_bins(x, 8), 8).ravel())


# --- correlation integral ----------------------------------------------------------------

def _ci_inputs(t=4000):
    x = rossler_x(t + 12)
    pts = np.stack([x[k * 6:k * 6 + t] for k in range(3)], axis=1)
    return pts, np.logspace(-1.5, 1.0, 20)


@case("correlation_integral_fast", size="T=4000, d=3, 20 radii, all pairs",
      reference="scipy pdist + sort + searchsorted", target=(">=", 5.0), rtol=0, atol=0)
def _():
    from scipy.spatial.distance import pdist

    pts, eps = _ci_inputs()
    flat = pts.ravel()

    def ref():
        d = np.sort(pdist(pts))
        return np.searchsorted(d, eps, side="left") / len(d)

    return (lambda: qk.correlation_integral_fast(flat, 4000, 3, eps, max_pairs=10**9)), ref


@case("correlation_integral_fast", size="T=4000, d=3, 20 radii, all pairs",
      reference="numba prange pair loop, binary search into the radii", target=(">=", 2.0), rtol=0, atol=0)
def _():
    import numba

    @numba.njit(parallel=True, cache=False)
    def counts(p, radii_sorted):
        t, d = p.shape
        k = len(radii_sorted)
        per_row = np.zeros((t, k + 1), np.int64)
        for a in numba.prange(t):
            for b in range(a + 1, t):
                s = 0.0
                for c in range(d):
                    diff = p[a, c] - p[b, c]
                    s += diff * diff
                per_row[a, np.searchsorted(radii_sorted, np.sqrt(s), side="right")] += 1
        return per_row.sum(axis=0)

    pts, eps = _ci_inputs()
    flat = pts.ravel()

    def ref():
        order = np.argsort(eps)
        below = np.cumsum(counts(pts, eps[order]))[:-1]
        out = np.empty(len(eps))
        out[order] = below / (4000 * 3999 // 2)
        return out

    return (lambda: qk.correlation_integral_fast(flat, 4000, 3, eps, max_pairs=10**9)), ref


# --- embedding dimension -----------------------------------------------------------------

def _fnn_numpy(x, tau, max_dim=10, rtol=15.0, atol=2.0):
    """False nearest neighbours, brute force in NumPy (blocks of distance rows)."""
    t = len(x)
    sigma = x.std()
    for m in range(1, max_dim + 1):
        if t - m * tau < 2:
            return m
        n = t - tau * (m - 1)
        p = np.stack([x[k * tau:k * tau + n] for k in range(m)], axis=1)
        r = np.empty(n)
        j = np.empty(n, np.int64)
        for s in range(0, n, 512):
            d2 = ((p[s:s + 512, None, :] - p[None, :, :]) ** 2).sum(axis=2)
            d2[np.arange(d2.shape[0]), np.arange(s, s + d2.shape[0])] = np.inf
            j[s:s + 512] = np.argmin(d2, axis=1)
            r[s:s + 512] = np.sqrt(d2[np.arange(d2.shape[0]), j[s:s + 512]])
        ok = (r > 0) & np.isfinite(r) & (np.arange(n) + m * tau < t) & (j + m * tau < t)
        idx = np.nonzero(ok)[0]
        delta = x[idx + m * tau] - x[j[idx] + m * tau]
        false = (np.abs(delta) / r[idx] > rtol) | (np.sqrt(delta**2 + r[idx] ** 2) / sigma > atol)
        if len(idx) == 0 or false.sum() / len(idx) < 0.01:
            return m
    return max_dim


@case("optimal_dimension_fast", size="T=3000", reference="NumPy brute-force false nearest neighbours",
      target=(">=", 5.0))
def _():
    x = rossler_x(3000)
    return (lambda: qk.optimal_dimension_fast(x, 8)), (lambda: _fnn_numpy(x, 8))
