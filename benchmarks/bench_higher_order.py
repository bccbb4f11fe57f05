"""Inertial, splitting, hypergraph and simplicial steppers against the NumPy
code a user would write for the same equations.

Two forms of the pairwise coupling sum appear in the references: the
equation as written, (K * sin(th[None, :] - th[:, None])).sum(1), one sine
per pair (the targeted cases), and the rewritten form a user who knows the
identity reaches for, c * (K @ s) - s * (K @ c) with two BLAS matrix-vector
products (reported only). The second reads the coupling matrix twice per
evaluation where ours reads it once, and both are bound by memory bandwidth,
so against it no more than about 2x is possible. Times are per step
(``per`` = steps of a run).
"""

from __future__ import annotations

import numpy as np

import qor_kernel as qk
from harness import case

TWO_PI = 2.0 * np.pi
rng = np.random.default_rng(2026)


def pairwise_direct(K, th):
    return (K * np.sin(th[None, :] - th[:, None])).sum(axis=1)


def pairwise_matvec(K, th):
    s, c = np.sin(th), np.cos(th)
    return c * (K @ s) - s * (K @ c)


FORMS = (("sine per pair", "direct", pairwise_direct), ("2 matvecs", "matvec", pairwise_matvec))


def phases_equal(ours, ref):
    """Phases agree on the circle (one side may wrap a value near 0 to near 2*pi)."""
    for a, b in zip(ours if isinstance(ours, tuple) else (ours,), ref if isinstance(ref, tuple) else (ref,)):
        d = np.angle(np.exp(1j * (np.asarray(a) - np.asarray(b))))
        assert np.max(np.abs(d)) < 1e-8, np.max(np.abs(d))


# ---- inertial ----------------------------------------------------------------------------

STEPS = 50


def _inertial(pairwise):
    n = 1024
    th = rng.uniform(0.0, TWO_PI, n)
    w = rng.normal(0.0, 0.1, n)
    P = rng.normal(0.0, 0.2, n)
    knm = rng.uniform(0.0, 2.0 / n, n * n)
    M = rng.uniform(0.5, 2.0, n)
    D = rng.uniform(0.1, 1.0, n)
    K = knm.reshape(n, n).copy()
    dt = 0.01

    def f(x, v):
        return v, ((pairwise(K, x) + P) - D * v) / M

    def ref():
        x, v = th.copy(), w.copy()
        for _ in range(STEPS):
            a1, b1 = f(x, v)
            a2, b2 = f(x + dt / 2 * a1, v + dt / 2 * b1)
            a3, b3 = f(x + dt / 2 * a2, v + dt / 2 * b2)
            a4, b4 = f(x + dt * a3, v + dt * b3)
            x = np.mod(x + dt / 6 * (a1 + 2 * a2 + 2 * a3 + a4), TWO_PI)
            v = v + dt / 6 * (b1 + 2 * b2 + 2 * b3 + b4)
        return x, v

    def ours():
        x, v, _, _ = qk.inertial_run_fast(th, w, P, knm, M, D, n, dt, STEPS)
        return x, v

    return ours, ref


for _form, _label, _fn in FORMS:
    case(f"inertial/rk4 run vs {_label}", size="N=1024", per=STEPS, unit="step",
         reference=f"numpy RK4 on (theta, omega), {_form} per stage",
         target=(">=", 5.0) if _fn is pairwise_direct else None, compare=phases_equal)(
        lambda fn=_fn: _inertial(fn))


# ---- hypergraph --------------------------------------------------------------------------


@case("hypergraph/euler run", size="N=1000, 5000 triangles", per=STEPS, unit="step",
      reference="numpy: 2 matvecs + triangle sines with np.add.at", target=(">=", 5.0), compare=phases_equal)
def _():
    n, n_tri = 1000, 5000
    th = rng.uniform(0.0, TWO_PI, n)
    w = rng.normal(1.0, 0.5, n)
    knm = rng.uniform(0.0, 2.0 / n, n * n)
    tri = np.array([rng.choice(n, 3, replace=False) for _ in range(n_tri)], dtype=np.int64)
    sigma = rng.uniform(0.0, 0.5, n_tri)
    K = knm.reshape(n, n).copy()
    alpha = np.zeros(n * n)
    nodes = tri.ravel().copy()
    offsets = np.arange(0, 3 * n_tri, 3, dtype=np.int64)
    dt, zeta, psi = 0.01, 0.2, 0.5
    flat_tri = tri.ravel()
    sig3 = np.repeat(sigma, 3)

    def ref():
        x = th.copy()
        for _ in range(STEPS):
            d = w + pairwise_matvec(K, x) + zeta * np.sin(psi - x)
            ph = x[tri]
            args = ph.sum(axis=1, keepdims=True) - 3.0 * ph
            np.add.at(d, flat_tri, sig3 * np.sin(args).ravel())
            x = np.mod(x + dt * d, TWO_PI)
        return x

    return (lambda: qk.hypergraph_run_fast(th, w, n, nodes, offsets, sigma, knm, alpha, zeta, psi, dt, STEPS)), ref


# ---- simplicial --------------------------------------------------------------------------


def _simplicial(pairwise):
    n = 2000
    th = rng.uniform(0.0, TWO_PI, n)
    w = rng.normal(1.0, 0.5, n)
    knm = rng.uniform(0.0, 2.0 / n, n * n)
    K = knm.reshape(n, n).copy()
    alpha = np.zeros(n * n)
    dt, zeta, psi, sigma2 = 0.01, 0.2, 0.5, 1.5
    s = qk.PySimplicialStepper(n, dt=dt)

    def ref():
        sn, cs = np.sin(th), np.cos(th)
        S, C = sn.sum(), cs.sum()
        a = S * cs - C * sn
        b = S * sn + C * cs
        d = w + pairwise(K, th) + sigma2 / n**2 * 2 * a * b + zeta * np.sin(psi - th)
        return np.mod(th + dt * d, TWO_PI)

    return (lambda: s.step(th, w, knm, alpha, zeta, psi, sigma2)), ref


for _form, _label, _fn in FORMS:
    case(f"simplicial/step vs {_label}", size="N=2000", reference=f"numpy: {_form} + mean-field triadic term",
         target=(">=", 10.0) if _fn is pairwise_direct else None, compare=phases_equal)(
        lambda fn=_fn: _simplicial(fn))


# ---- splitting ---------------------------------------------------------------------------


def _splitting(pairwise):
    n = 1024
    th = rng.uniform(0.0, TWO_PI, n)
    w = rng.normal(1.0, 0.5, n)
    knm = rng.uniform(0.0, 2.0 / n, n * n)
    K = knm.reshape(n, n).copy()
    alpha = np.zeros(n * n)
    dt, zeta, psi = 0.01, 0.2, 0.5

    def g(x):
        return pairwise(K, x) + zeta * np.sin(psi - x)

    def ref():
        x = th.copy()
        for _ in range(STEPS):
            x = np.mod(x + dt / 2 * w, TWO_PI)
            k1 = g(x)
            k2 = g(np.mod(x + dt / 2 * k1, TWO_PI))
            k3 = g(np.mod(x + dt / 2 * k2, TWO_PI))
            k4 = g(np.mod(x + dt * k3, TWO_PI))
            x = np.mod(x + dt / 6 * (k1 + 2 * k2 + 2 * k3 + k4), TWO_PI)
            x = np.mod(x + dt / 2 * w, TWO_PI)
        return x

    return (lambda: qk.splitting_run_fast(th, w, knm, alpha, n, zeta, psi, dt, STEPS)), ref


for _form, _label, _fn in FORMS:
    case(f"splitting/run vs {_label}", size="N=1024", per=STEPS, unit="step",
         reference=f"numpy Strang splitting, RK4 coupling with {_form} per stage",
         target=(">=", 5.0) if _fn is pairwise_direct else None, compare=phases_equal)(
        lambda fn=_fn: _splitting(fn))
