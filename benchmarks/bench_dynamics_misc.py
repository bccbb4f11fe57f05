"""Swarmalator step, delayed Kuramoto run, torus run and LIF ensemble against
the NumPy code a user would write for each.

The delayed and torus runs are timed twice: with phase lags against the
pairwise NumPy form (one sine per pair and step, as the models are written),
and without lags against the sin/cos identity with BLAS matrix-vector
products, the fastest NumPy form there is.
"""

from __future__ import annotations

import numpy as np

import qor_kernel as qk
from harness import case

TWO_PI = 2.0 * np.pi
rng = np.random.default_rng(2026)


def same_circle(rtol_abs: float):
    """Compares phase arrays on the circle (a phase near 0 may read as near 2pi)."""

    def compare(ours, ref):
        ours, ref = np.asarray(ours), np.asarray(ref)
        assert ours.shape == ref.shape, (ours.shape, ref.shape)
        d = np.angle(np.exp(1j * (ours - ref)))
        assert np.max(np.abs(d)) <= rtol_abs, np.max(np.abs(d))

    return compare


# ---- swarmalator ----------------------------------------------------------------


def numpy_swarmalator_step(x, th, w, n, dim, dt, a, b, j, k):
    X = x.reshape(n, dim)
    D = X[None, :, :] - X[:, None, :]  # [i, j] = x_j - x_i; the diagonal is 0 and adds nothing
    q = (D * D).sum(axis=2) + 1e-6
    s = 1.0 / np.sqrt(q)
    dth = th[None, :] - th[:, None]
    coef = (a + j * np.cos(dth)) * s - b / q
    vel = np.einsum("ij,ijd->id", coef, D) / n
    rate = w + (k / n) * (np.sin(dth) * s).sum(axis=1)
    return (X + vel * dt).ravel(), np.mod(th + rate * dt, TWO_PI)


def _swarm_compare(ours, ref):
    np.testing.assert_allclose(ours[0], ref[0], rtol=1e-9, atol=1e-12)
    same_circle(1e-9)(ours[1], ref[1])


@case("swarmalator step", size="N=2000, dim=2", reference="NumPy pairwise broadcast", target=(">=", 5.0),
      compare=_swarm_compare)
def _():
    n, dim = 2000, 2
    x = rng.uniform(-1.0, 1.0, n * dim)
    th = rng.uniform(0.0, TWO_PI, n)
    w = rng.normal(0.0, 0.5, n)
    s = qk.PySwarmalatorStepper(n, dim, dt=0.01)
    params = (1.0, 1.0, 0.5, 0.8)
    return (lambda: s.step(x, th, w, *params)), (lambda: numpy_swarmalator_step(x, th, w, n, dim, 0.01, *params))


# ---- delayed run ------------------------------------------------------------------

DELAY, DELAY_STEPS = 20, 200


def numpy_delayed_pairwise(th, w, K, A, dt, d, steps):
    hist_s = np.zeros((d + 1, th.size))
    hist_c = np.zeros((d + 1, th.size))
    th = th.copy()
    for t in range(steps):
        slot = t % (d + 1)
        hist_s[slot], hist_c[slot] = np.sin(th), np.cos(th)
        r = (slot + 1) % (d + 1) if t >= d else slot
        past = np.arctan2(hist_s[r], hist_c[r])
        th += dt * (w + (K * np.sin(past[None, :] - th[:, None] - A)).sum(axis=1))
        np.mod(th, TWO_PI, out=th)
    return th


def numpy_delayed_matvec(th, w, K, dt, d, steps):
    hist_s = np.zeros((d + 1, th.size))
    hist_c = np.zeros((d + 1, th.size))
    th = th.copy()
    for t in range(steps):
        slot = t % (d + 1)
        s, c = np.sin(th), np.cos(th)
        hist_s[slot], hist_c[slot] = s, c
        r = (slot + 1) % (d + 1) if t >= d else slot
        th += dt * (w + c * (K @ hist_s[r]) - s * (K @ hist_c[r]))
        np.mod(th, TWO_PI, out=th)
    return th


def delayed_network(n):
    th = rng.uniform(0.0, TWO_PI, n)
    w = rng.normal(1.0, 0.3, n)
    knm = rng.uniform(0.0, 2.0 / n, n * n)
    return th, w, knm


@case("delayed run, lags", size=f"N=512, delay {DELAY}, {DELAY_STEPS} steps", per=DELAY_STEPS, unit="step",
      reference="NumPy ring + pairwise sin(past_j - th_i - A)", target=(">=", 5.0), compare=same_circle(1e-9))
def _():
    n = 512
    th, w, knm = delayed_network(n)
    alpha = rng.uniform(-0.5, 0.5, n * n)
    K, A = knm.reshape(n, n).copy(), alpha.reshape(n, n).copy()
    return (lambda: qk.delayed_kuramoto_run_fast(th, w, knm, alpha, n, 0.0, 0.0, 0.01, DELAY, DELAY_STEPS)), (
        lambda: numpy_delayed_pairwise(th, w, K, A, 0.01, DELAY, DELAY_STEPS))


@case("delayed run, zero lag", size=f"N=512, delay {DELAY}, {DELAY_STEPS} steps", per=DELAY_STEPS, unit="step",
      reference="NumPy ring + sin/cos identity, 2 matvecs", target=None, compare=same_circle(1e-9))
def _():
    n = 512
    th, w, knm = delayed_network(n)
    alpha = np.zeros(n * n)
    K = knm.reshape(n, n).copy()
    return (lambda: qk.delayed_kuramoto_run_fast(th, w, knm, alpha, n, 0.0, 0.0, 0.01, DELAY, DELAY_STEPS)), (
        lambda: numpy_delayed_matvec(th, w, K, 0.01, DELAY, DELAY_STEPS))


# ---- torus run --------------------------------------------------------------------

TORUS_STEPS = 50


def numpy_torus_pairwise(th, w, K, A, dt, steps):
    re, im = np.cos(th), np.sin(th)
    for _ in range(steps):
        ang = np.arctan2(im, re)
        phi = w + (K * np.sin(ang[None, :] - ang[:, None] - A)).sum(axis=1)
        s, c = np.sin(phi * dt), np.cos(phi * dt)
        re, im = re * c - im * s, im * c + re * s
        norm = np.hypot(re, im)
        re, im = re / norm, im / norm
    return np.mod(np.arctan2(im, re), TWO_PI)


def numpy_torus_matvec(th, w, K, dt, steps):
    re, im = np.cos(th), np.sin(th)
    for _ in range(steps):
        phi = w + re * (K @ im) - im * (K @ re)
        s, c = np.sin(phi * dt), np.cos(phi * dt)
        re, im = re * c - im * s, im * c + re * s
        norm = np.hypot(re, im)
        re, im = re / norm, im / norm
    return np.mod(np.arctan2(im, re), TWO_PI)


@case("torus run, lags", size=f"N=1024, {TORUS_STEPS} steps", per=TORUS_STEPS, unit="step",
      reference="NumPy pairwise sin(atan2_j - atan2_i - A), rotate, normalise", target=(">=", 5.0),
      compare=same_circle(1e-9))
def _():
    n = 1024
    th, w, knm = delayed_network(n)
    alpha = rng.uniform(-0.5, 0.5, n * n)
    K, A = knm.reshape(n, n).copy(), alpha.reshape(n, n).copy()
    return (lambda: qk.torus_run_fast(th, w, knm, alpha, n, 0.0, 0.0, 0.01, TORUS_STEPS)), (
        lambda: numpy_torus_pairwise(th, w, K, A, 0.01, TORUS_STEPS))


@case("torus run, zero lag", size=f"N=1024, {TORUS_STEPS} steps", per=TORUS_STEPS, unit="step",
      reference="NumPy sin/cos identity, 2 matvecs, rotate, normalise", target=None, compare=same_circle(1e-9))
def _():
    n = 1024
    th, w, knm = delayed_network(n)
    alpha = np.zeros(n * n)
    K = knm.reshape(n, n).copy()
    return (lambda: qk.torus_run_fast(th, w, knm, alpha, n, 0.0, 0.0, 0.01, TORUS_STEPS)), (
        lambda: numpy_torus_matvec(th, w, K, 0.01, TORUS_STEPS))


# ---- LIF ensemble -------------------------------------------------------------------


def numpy_lif(v, spikes, currents, per_layer, substeps):
    inputs = np.repeat(currents, per_layer)
    for _ in range(substeps):
        v += inputs - v * 0.05
        fired = v >= 1.0
        spikes += fired
        v[fired] = 0.0
    layers = currents.size
    t = substeps / 1000.0
    return spikes.reshape(layers, per_layer).sum(axis=1) / (t * per_layer)


@case("LIF step", size="100 layers x 1000 neurons, 100 substeps", reference="NumPy vectorised substeps",
      target=(">=", 5.0))
def _():
    layers, per, substeps = 100, 1000, 100
    currents = rng.uniform(0.0, 0.2, layers)

    def ours():
        e = qk.PyLIFEnsemble(layers, per)
        return e.step(currents, substeps)

    def ref():
        return numpy_lif(np.zeros(layers * per), np.zeros(layers * per, dtype=np.int64), currents, per, substeps)

    return ours, ref
