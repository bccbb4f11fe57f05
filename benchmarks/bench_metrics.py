"""Synchrony metrics: chimeras, phase-amplitude coupling, phase panels, persistent entropy."""

import math

import numpy as np
from scipy.cluster.hierarchy import linkage

import qor_kernel as qk
from harness import case

rng = np.random.default_rng(2026)
TWO_PI = 2 * np.pi


@case("detect_chimera_fast", size="n=2000", reference="NumPy mask @ exp(1j*theta), |.|/k",
      target=(">=", 5.0), compare=lambda ours, ref: _compare_chimera(ours, ref))
def _():
    n = 2000
    phases = np.concatenate([rng.normal(1.0, 0.2, n // 2), rng.uniform(0, TWO_PI, n - n // 2)])
    knm = rng.random(n * n) * (rng.random(n * n) < 0.5)

    def ref():
        mask = knm.reshape(n, n) > 0
        k = mask.sum(axis=1)
        s = mask @ np.exp(1j * phases)
        local = np.divide(np.abs(s), k, out=np.zeros(n), where=k > 0)
        coherent, incoherent = np.flatnonzero(local > 0.7), np.flatnonzero(local < 0.3)
        return coherent.tolist(), incoherent.tolist(), (n - len(coherent) - len(incoherent)) / n, local

    return (lambda: qk.detect_chimera_fast(phases, knm, n)), ref


def _compare_chimera(ours, ref):
    assert ours[0] == ref[0] and ours[1] == ref[1] and ours[2] == ref[2]
    np.testing.assert_allclose(ours[3], ref[3], rtol=1e-12, atol=1e-14)


@case("pac_matrix_compute", size="t=10000 n=16 18 bins", reference="NumPy bincount Tort MI over all pairs",
      target=(">=", 10.0), rtol=1e-10, atol=1e-14)
def _():
    t, n, nb = 10_000, 16, 18
    time = np.arange(t) / 1000.0
    phases = (TWO_PI * rng.uniform(4, 8, n)[None, :] * time[:, None] + rng.normal(0, 0.2, (t, n))).ravel()
    amps = (1.0 + 0.5 * np.cos(phases.reshape(t, n)[:, ::-1]) + 0.1 * rng.random((t, n))).ravel()

    def ref():
        ph, am = phases.reshape(t, n), amps.reshape(t, n)
        w = np.fmod(ph, TWO_PI)
        w = np.where(w < 0, w + TWO_PI, w)
        bins = np.minimum((w / (TWO_PI / nb)).astype(np.int64), nb - 1)
        out = np.empty((n, n))
        for i in range(n):
            counts = np.bincount(bins[:, i], minlength=nb)
            for j in range(n):
                sums = np.bincount(bins[:, i], weights=am[:, j], minlength=nb)
                mean = np.divide(sums, counts, out=np.zeros(nb), where=counts > 0)
                p = mean / mean.sum()
                q = p[p > 0]
                out[i, j] = np.clip((q * np.log(q * nb)).sum() / np.log(nb), 0.0, 1.0)
        return out.ravel()

    return (lambda: qk.pac_matrix_compute(phases, amps, t, n, nb)), ref


@case("market_plv_fast", size="t=2000 n=64 w=50", reference="NumPy exp(1j*theta), per-window z^H z (BLAS)",
      target=(">=", 5.0), rtol=1e-10, atol=1e-12)
def _():
    t, n, w = 2000, 64, 50
    phases = (rng.uniform(0, TWO_PI, n)[None, :] + np.cumsum(rng.normal(0.1, 0.3, (t, n)), axis=0)).ravel()

    def ref():
        z = np.exp(1j * phases.reshape(t, n))
        out = np.empty((t - w + 1, n, n))
        for m in range(t - w + 1):
            zw = z[m : m + w]
            np.abs(zw.conj().T @ zw, out=out[m])
        out /= w
        return out.ravel()

    return (lambda: qk.market_plv_fast(phases, t, n, w)), ref


@case("compute_npe", size="2000 phases", reference="SciPy single linkage on circular distances",
      target=(">=", 5.0), rtol=1e-10, atol=1e-14)
def _():
    n = 2000
    x = np.concatenate([rng.normal(c, 0.15, n // 4) for c in (0.5, 2.0, 3.5, 5.0)])
    i, j = np.triu_indices(n, 1)

    def ref():
        diff = x[j] - x[i]
        d = np.abs(np.arctan2(np.sin(diff), np.cos(diff)))
        heights = np.sort(linkage(d, method="single")[:, 2])
        lifetimes = heights[heights <= math.pi]
        p = lifetimes[lifetimes > 0] / lifetimes.sum()
        return float(-(p * np.log(p)).sum() / math.log(len(p)))

    return (lambda: qk.compute_npe(x)), ref
