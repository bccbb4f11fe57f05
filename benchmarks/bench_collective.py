"""Collective dynamics: the transition scan, basin stability and the Lyapunov
spectrum against the NumPy (and numba) code a user would otherwise write.

The scan's thread scaling compares the same call under one thread
(threadpoolctl) and under the default pool. The Lyapunov references run the
same Benettin scheme (RK4 on the phases and the tangent matrix, QR after every
step); they factorise with Householder QR, which only flips signs of columns,
so the exponents agree to rounding.
"""

from __future__ import annotations

import math

import numpy as np
from threadpoolctl import threadpool_limits

import qor_kernel as qk
from harness import case

TWO_PI = 6.283185307179586
rng = np.random.default_rng(2026)


def lorentzian_network(n: int, delta: float = 0.5):
    q = (np.arange(n) + 0.5) / n
    omegas = delta * np.tan(np.pi * (q - 0.5))
    phases = rng.uniform(0.0, TWO_PI, n)
    return phases, omegas, np.full(n * n, 1.0 / n), np.zeros(n * n)


def numpy_steady_state_r(phases, omegas, knm, alpha, n, k_scale, dt, n_transient, n_measure):
    """Euler steps of the Kuramoto form pair by pair (general lags), R after each measured step."""
    theta = phases.copy()
    c = k_scale * knm.reshape(n, n)
    lags = alpha.reshape(n, n)
    total = 0.0
    for t in range(n_transient + n_measure):
        theta = theta + dt * (omegas + (c * np.sin(theta[None, :] - theta[:, None] - lags)).sum(axis=1))
        if t >= n_transient:
            total += math.hypot(np.sin(theta).mean(), np.cos(theta).mean())
    return total / n_measure


# ---- transition scan ---------------------------------------------------------------------

SCAN = dict(n=256, points=16, transient=250, measure=250, dt=0.02)


def scan_args():
    n = SCAN["n"]
    phases, omegas, knm, alpha = lorentzian_network(n)
    return (omegas, knm, alpha, n, phases, 0.0, 3.0, SCAN["points"], SCAN["dt"], SCAN["transient"], SCAN["measure"])


def same_scan(ours, ref):
    assert all(np.array_equal(a, b, equal_nan=True) for a, b in zip(ours[:2], ref[:2])), "grid or R differ"
    assert ours[2] == ref[2] or (math.isnan(ours[2]) and math.isnan(ref[2])), "critical coupling differs"


@case("trace_sync_transition_fast 2T/1T", size="16 x N=256 x 500", reference="same call, 1 thread",
      target=(">=", 1.7), compare=same_scan)
def _():
    args = scan_args()

    def one_thread():
        with threadpool_limits(1):
            return qk.trace_sync_transition_fast(*args)

    return (lambda: qk.trace_sync_transition_fast(*args)), one_thread


@case("trace_sync_transition_fast", size="16 x N=256 x 500", reference="NumPy Euler loop over the grid",
      target=(">=", 10.0), rtol=1e-9, atol=1e-12)
def _():
    args = scan_args()
    omegas, knm, alpha, n, phases, k_min, k_max, points, dt, n_transient, n_measure = args

    def ref():
        grid = np.array([j * (k_max - k_min) / (points - 1) + k_min for j in range(points)])
        r = np.array([numpy_steady_state_r(phases, omegas, knm, alpha, n, k, dt, n_transient, n_measure)
                      for k in grid])
        return grid, r

    return (lambda: qk.trace_sync_transition_fast(*args)[:2]), ref


# ---- basin stability -------------------------------------------------------------------

BASIN = dict(n=64, samples=200, transient=50, measure=50, dt=0.05)


def lcg_phases(seed: int, count: int) -> np.ndarray:
    mask = (1 << 64) - 1
    x, out = seed, np.empty(count)
    for k in range(count):
        x = (x * 6364136223846793005 + 1442695040888963407) & mask
        out[k] = (x >> 33) * 2.0**-31 * TWO_PI
    return out


@case("basin_stability_fast", size="200 x N=64 x 100", reference="NumPy Euler loop over the samples",
      target=(">=", 10.0), rtol=1e-9, atol=1e-12)
def _():
    n, samples = BASIN["n"], BASIN["samples"]
    _, omegas, knm, alpha = lorentzian_network(n, 0.1)
    knm = knm * 2.0
    args = (omegas, knm, alpha, n, BASIN["dt"], BASIN["transient"], BASIN["measure"], samples, 0.5, 7)

    def ref():
        starts = lcg_phases(7, samples * n).reshape(samples, n)
        r = np.array([numpy_steady_state_r(s, omegas, knm, alpha, n, 1.0, BASIN["dt"], BASIN["transient"],
                                           BASIN["measure"]) for s in starts])
        count = int(np.count_nonzero(r >= 0.5))
        return count / samples, r, count

    return (lambda: qk.basin_stability_fast(*args)), ref


# ---- Lyapunov spectrum -----------------------------------------------------------------

LYAP = dict(n=32, steps=5000, dt=0.01)


def lyapunov_network():
    n = LYAP["n"]
    phases = rng.uniform(0.0, TWO_PI, n)
    omegas = rng.normal(0.0, 1.0, n)
    knm = rng.uniform(0.0, 4.0 / n, (n, n))
    np.fill_diagonal(knm, 0.0)
    return phases, omegas, knm.ravel(), np.zeros(n * n)


def numpy_benettin(phases, omegas, knm, alpha, dt, n_steps):
    n = phases.size
    K, A = knm.reshape(n, n), alpha.reshape(n, n)
    eye = np.eye(n, dtype=bool)

    def f(th, q):
        d = th[None, :] - th[:, None] - A
        h = K * np.cos(d)
        h[eye] = 0.0
        jac = h - np.diag(h.sum(axis=1))
        return omegas + (K * np.sin(d)).sum(axis=1), jac @ q

    q = np.eye(n)
    q[:, 0] = 1.0 / math.sqrt(n)
    q, _ = np.linalg.qr(q)
    th, acc = phases.copy(), np.zeros(n)
    for _ in range(n_steps):
        k1, g1 = f(th, q)
        k2, g2 = f(th + 0.5 * dt * k1, q + 0.5 * dt * g1)
        k3, g3 = f(th + 0.5 * dt * k2, q + 0.5 * dt * g2)
        k4, g4 = f(th + dt * k3, q + dt * g3)
        th = np.mod(th + dt / 6.0 * (k1 + 2 * k2 + 2 * k3 + k4), TWO_PI)
        q, r = np.linalg.qr(q + dt / 6.0 * (g1 + 2 * g2 + 2 * g3 + g4))
        acc += np.log(np.maximum(np.abs(np.diag(r)), 1e-300))
    return np.sort(acc / (n_steps * dt))[::-1]


@case("lyapunov_spectrum_fast", size="N=32 x 5000 QR", reference="NumPy Benettin, np.linalg.qr every step",
      target=(">=", 20.0), rtol=0.0, atol=1e-8)
def _():
    phases, omegas, knm, alpha = lyapunov_network()
    args = (phases, omegas, knm, alpha)
    return (lambda: qk.lyapunov_spectrum_fast(*args, dt=LYAP["dt"], n_steps=LYAP["steps"], qr_interval=1)), (
        lambda: numpy_benettin(*args, LYAP["dt"], LYAP["steps"]))


_numba_benettin = None


def numba_benettin():
    global _numba_benettin
    if _numba_benettin is not None:
        return _numba_benettin
    import numba

    @numba.njit(cache=False)
    def run(phases, omegas, knm, alpha, dt, n_steps):
        n = phases.size
        K, A = knm.reshape(n, n), alpha.reshape(n, n)

        def f(th, q):
            jac = np.zeros((n, n))
            d = np.empty(n)
            for i in range(n):
                s = 0.0
                diag = 0.0
                for j in range(n):
                    x = th[j] - th[i] - A[i, j]
                    s += K[i, j] * math.sin(x)
                    if j != i:
                        jac[i, j] = K[i, j] * math.cos(x)
                        diag += jac[i, j]
                jac[i, i] = -diag
                d[i] = omegas[i] + s
            return d, jac @ q

        q = np.eye(n)
        q[:, 0] = 1.0 / math.sqrt(n)
        q, _ = np.linalg.qr(q)
        q = np.ascontiguousarray(q)
        th, acc = phases.copy(), np.zeros(n)
        for _ in range(n_steps):
            k1, g1 = f(th, q)
            k2, g2 = f(th + 0.5 * dt * k1, q + 0.5 * dt * g1)
            k3, g3 = f(th + 0.5 * dt * k2, q + 0.5 * dt * g2)
            k4, g4 = f(th + dt * k3, q + dt * g3)
            th = np.mod(th + dt / 6.0 * (k1 + 2 * k2 + 2 * k3 + k4), 2.0 * np.pi)
            q, r = np.linalg.qr(q + dt / 6.0 * (g1 + 2 * g2 + 2 * g3 + g4))
            q = np.ascontiguousarray(q)
            for c in range(n):
                acc[c] += math.log(max(abs(r[c, c]), 1e-300))
        return np.sort(acc / (n_steps * dt))[::-1]

    _numba_benettin = run
    return run


@case("lyapunov_spectrum_fast vs numba", size="N=32 x 5000 QR", reference="numba njit Benettin, QR every step",
      target=(">=", 5.0), rtol=0.0, atol=1e-8)
def _():
    run = numba_benettin()  # ImportError without the bench extra
    phases, omegas, knm, alpha = lyapunov_network()
    run(phases, omegas, knm, alpha, LYAP["dt"], 2)  # compile outside the timing
    args = (phases, omegas, knm, alpha)
    return (lambda: qk.lyapunov_spectrum_fast(*args, dt=LYAP["dt"], n_steps=LYAP["steps"], qr_interval=1)), (
        lambda: run(*args, LYAP["dt"], LYAP["steps"]))
