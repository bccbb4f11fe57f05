"""Sparse UPDE, Stuart-Landau and sheaf steppers against the code a user
would write otherwise.

Sparse: one Euler step (zero lags) at N = 100 000 with 10 links per row,
called once per step from Python as a user's loop would, against the SciPy
loop (np.sin/np.cos and two CSR matvecs), a fused numba loop on two threads,
and a plain two-threaded read of the three CSR arrays (the memory floor of
one step: the checks and the derivative each need the links once).
Stuart-Landau: one RK4 step at N = 1024 against NumPy. Sheaf: one Euler
step at N = 256, d = 3 against NumPy einsum.
"""

from __future__ import annotations

import concurrent.futures

import numpy as np

import qor_kernel as qk
from harness import Unchecked, case

TWO_PI = 2.0 * np.pi
rng = np.random.default_rng(909)

SPARSE_N = 100_000
LINKS = 10
REPS = 20


def sparse_network(n=SPARSE_N, links=LINKS):
    cols = np.sort(rng.integers(0, n, (n, links)), axis=1).ravel().astype(np.uintp)
    row_ptr = (np.arange(n + 1) * links).astype(np.uintp)
    knm = rng.uniform(0.0, 2.0 / links, n * links)
    th = rng.uniform(0.0, TWO_PI, n)
    w = np.clip(rng.standard_cauchy(n) * 0.5, -20.0, 20.0)
    return th, w, row_ptr, cols, knm, np.zeros(n * links)


def scipy_euler(A, th, w, dt):
    s, c = np.sin(th), np.cos(th)
    return np.mod(th + dt * (w + c * (A @ s) - s * (A @ c)), TWO_PI)


@case("sparse/euler step vs scipy", size="N=100000, 10 links/row", reference="np.sin/np.cos + 2 CSR matvecs",
      target=(">=", 4.0))
def _():
    import scipy.sparse

    th, w, row_ptr, cols, knm, alpha = sparse_network()
    A = scipy.sparse.csr_matrix((knm, cols.astype(np.int64), row_ptr.astype(np.int64)), shape=(SPARSE_N, SPARSE_N))
    s = qk.PySparseUPDEStepper(SPARSE_N, dt=0.01)
    return (lambda: s.step(th, w, row_ptr, cols, knm, 0.0, 0.0, alpha)), (lambda: scipy_euler(A, th, w, 0.01))


_numba_step = None


def numba_step():
    global _numba_step
    if _numba_step is None:
        import numba

        # numba's own thread pool: its OpenMP layer would share (and resize)
        # the OpenMP pool that qor_kernel's loops run on.
        numba.config.THREADING_LAYER = "workqueue"
        numba.set_num_threads(min(2, numba.config.NUMBA_NUM_THREADS))

        @numba.njit(parallel=True, fastmath=False)
        def step(th, w, row_ptr, cols, knm, dt):
            n = th.size
            s = np.sin(th)
            c = np.cos(th)
            out = np.empty(n)
            for i in numba.prange(n):
                ss = 0.0
                sc = 0.0
                for e in range(row_ptr[i], row_ptr[i + 1]):
                    j = cols[e]
                    ss += knm[e] * s[j]
                    sc += knm[e] * c[j]
                out[i] = (th[i] + dt * (w[i] + c[i] * ss - s[i] * sc)) % TWO_PI
            return out

        _numba_step = step
    return _numba_step


@case("sparse/euler step vs numba", size="N=100000, 10 links/row", reference="numba fused prange loop, 2 threads",
      target=(">=", 2.0))
def _():
    step = numba_step()
    th, w, row_ptr, cols, knm, alpha = sparse_network()
    s = qk.PySparseUPDEStepper(SPARSE_N, dt=0.01)
    return (lambda: s.step(th, w, row_ptr, cols, knm, 0.0, 0.0, alpha)), (
        lambda: step(th, w, row_ptr, cols, knm, 0.01))


_pool = concurrent.futures.ThreadPoolExecutor(max_workers=2)


@case("sparse/euler step vs read", size="N=100000, 10 links/row", per=REPS, unit="step",
      reference="2-thread read of col_indices, knm_values, alpha_values", target=(">=", 0.5),
      compare=Unchecked("a memory-bandwidth probe: the three link arrays read once"))
def _():
    th, w, row_ptr, cols, knm, alpha = sparse_network()
    s = qk.PySparseUPDEStepper(SPARSE_N, dt=0.01)
    halves = [(a[: a.size // 2], a[a.size // 2:]) for a in (cols, knm, alpha)]

    def read(part):
        for _ in range(REPS):
            for a in halves:
                np.add.reduce(a[part])

    def ours():
        for _ in range(REPS):
            s.step(th, w, row_ptr, cols, knm, 0.0, 0.0, alpha)

    return ours, (lambda: list(_pool.map(read, (0, 1))))


# ---- Stuart-Landau ------------------------------------------------------------------------


def sl_network(n, lags):
    state = np.concatenate([rng.uniform(0.0, TWO_PI, n), rng.uniform(0.2, 1.5, n)])
    w, mu = rng.normal(size=n), rng.uniform(0.5, 2.0, n)
    K, Kr = rng.uniform(0.0, 2.0 / n, n * n), rng.uniform(0.0, 1.0 / n, n * n)
    A = rng.uniform(-0.5, 0.5, n * n) if lags else np.zeros(n * n)
    return state, w, mu, K, Kr, A


def numpy_sl_rk4(state, w, mu, K, Kr, zeta, psi, A, eps, dt):
    n = w.size

    def f(y):
        th, r = y[:n], y[n:]
        diff = th[None, :] - th[:, None] - A
        dth = w + (K * np.sin(diff)).sum(axis=1) + zeta * np.sin(psi - th)
        dr = (mu - r * r) * r + eps * (Kr * np.maximum(r, 0.0)[None, :] * np.cos(diff)).sum(axis=1)
        return np.concatenate([dth, dr])

    return rk4_post(state, f, dt, n)


def numpy_sl_rk4_zero_lag(state, w, mu, K, Kr, zeta, psi, eps, dt):
    n = w.size

    def f(y):
        th, r = y[:n], y[n:]
        s, c = np.sin(th), np.cos(th)
        rp = np.maximum(r, 0.0)
        dth = w + c * (K @ s) - s * (K @ c) + zeta * np.sin(psi - th)
        dr = (mu - r * r) * r + eps * (s * (Kr @ (rp * s)) + c * (Kr @ (rp * c)))
        return np.concatenate([dth, dr])

    return rk4_post(state, f, dt, n)


def rk4_post(y, f, h, n):
    k1 = f(y)
    k2 = f(y + h / 2 * k1)
    k3 = f(y + h / 2 * k2)
    k4 = f(y + h * k3)
    y = y + h / 6 * (((k1 + 2 * k2) + 2 * k3) + k4)
    y[:n] = np.mod(y[:n], TWO_PI)
    y[n:] = np.maximum(y[n:], 0.0)
    return y


@case("stuart-landau/rk4 step lags vs numpy", size="N=1024", reference="numpy sin/cos per pair, RK4",
      target=(">=", 5.0), rtol=1e-9, atol=1e-10)
def _():
    n = 1024
    state, w, mu, K, Kr, A = sl_network(n, True)
    K2, Kr2, A2 = K.reshape(n, n), Kr.reshape(n, n), A.reshape(n, n)
    s = qk.PyStuartLandauStepper(n, dt=0.01, method="rk4")
    return (lambda: np.array(s.step(state, w, mu, K, Kr, 0.3, 1.0, A, 0.5))), (
        lambda: numpy_sl_rk4(state, w, mu, K2, Kr2, 0.3, 1.0, A2, 0.5, 0.01))


@case("stuart-landau/rk4 step zero-lag vs numpy", size="N=1024", reference="numpy sin/cos + 4 matvecs, RK4",
      target=None, rtol=1e-9, atol=1e-10)
def _():
    n = 1024
    state, w, mu, K, Kr, A = sl_network(n, False)
    K2, Kr2 = K.reshape(n, n), Kr.reshape(n, n)
    s = qk.PyStuartLandauStepper(n, dt=0.01, method="rk4")
    return (lambda: np.array(s.step(state, w, mu, K, Kr, 0.3, 1.0, A, 0.5))), (
        lambda: numpy_sl_rk4_zero_lag(state, w, mu, K2, Kr2, 0.3, 1.0, 0.5, 0.01))


# ---- sheaf ------------------------------------------------------------------------------------


def numpy_sheaf_euler(th, w, R4, zeta, psi, dt, n, d):
    T = th.reshape(n, d)
    s, c = np.sin(T), np.cos(T)
    S = np.einsum("ikab,kb->ia", R4, s)
    C = np.einsum("ikab,kb->ia", R4, c)
    deriv = w.reshape(n, d) + c * S - s * C + zeta * (c * np.sin(psi) - s * np.cos(psi))
    return np.mod(th + dt * deriv.ravel(), TWO_PI)


@case("sheaf/euler step vs numpy", size="N=256, d=3", reference="numpy einsum over the restriction maps",
      target=(">=", 5.0))
def _():
    n, d = 256, 3
    th, w = rng.uniform(0.0, TWO_PI, n * d), rng.normal(size=n * d)
    R = rng.uniform(-1.0, 2.0, n * n * d * d) / (n * d)
    psi = rng.uniform(0.0, TWO_PI, d)
    R4 = R.reshape(n, n, d, d)
    s = qk.PySheafUPDEStepper(n, d, dt=0.01)
    return (lambda: s.step(th, w, R, 0.5, psi)), (lambda: numpy_sheaf_euler(th, w, R4, 0.5, psi, 0.01, n, d))
