"""Model identification: phase-SINDy, Koopman EDMD, partial information decomposition.

References: pysindy's STLSQ and a NumPy STLSQ for the SINDy fit, NumPy lstsq
and pydmd for EDMD, a NumPy histogram implementation for the PID.
"""

import numpy as np

import qor_kernel as qk
from harness import case

rng = np.random.default_rng(7507)
TWO_PI = 2.0 * np.pi


# ---- phase-SINDy ------------------------------------------------------------

def kuramoto_history(n, n_time, dt):
    """Euler-stepped network from the module's own stepper: the forward
    differences are exactly the model, so every method fits the same values."""
    omegas = rng.uniform(0.5, 2.0, n)
    knm = rng.uniform(0.2, 0.6, (n, n)) * rng.choice([-1.0, 1.0], (n, n)) * (rng.uniform(size=(n, n)) < 0.4)
    np.fill_diagonal(knm, 0.0)
    stepper = qk.PyUPDEStepper(n, dt=dt, method="euler")
    theta = rng.uniform(0.0, TWO_PI, n)
    out = [theta]
    for _ in range(n_time - 1):
        theta = stepper.step(theta, omegas, knm.ravel(), 0.0, 0.0, np.zeros(n * n))
        out.append(theta)
    return np.concatenate(out)


def wrapped_rates(th, dt):
    d = np.diff(th, axis=0)
    for _ in range(2):
        d = np.where(d > np.pi, d - TWO_PI, np.where(d < -np.pi, d + TWO_PI, d))
    return d / dt


def numpy_stlsq(phases, n, n_time, dt, threshold, max_iter):
    """Per-oscillator STLSQ on the same library, normal equations by matmul."""
    th = phases.reshape(n_time, n)
    y = wrapped_rates(th, dt)
    sines = np.sin(th[:-1, None, :] - th[:-1, :, None])  # [t, i, j] = sin(theta_j - theta_i)
    out = np.zeros((n, n))
    for i in range(n):
        lib = sines[:, i, :].copy()
        lib[:, i] = 1.0
        gram, rhs = lib.T @ lib, lib.T @ y[:, i]
        xi = np.linalg.solve(gram, rhs)
        support = np.ones(n, bool)
        for _ in range(max_iter):
            keep = np.abs(xi) >= threshold
            if not keep.any():
                xi = np.zeros(n)
                break
            if (keep == support).all():
                break
            support = keep
            xi = np.zeros(n)
            xi[keep] = np.linalg.solve(gram[np.ix_(keep, keep)], rhs[keep])
        out[i] = xi
    return out.ravel()


N_OSC, N_TIME, DT, THRESHOLD, MAX_ITER = 16, 5000, 0.01, 0.05, 10


@case("sindy_fit_fast", size="16 osc x 5000", reference="NumPy STLSQ, same library",
      target=(">=", 3.0), rtol=1e-9, atol=1e-9)
def _():
    phases = kuramoto_history(N_OSC, N_TIME, DT)
    return (lambda: qk.sindy_fit_fast(phases, N_OSC, N_TIME, DT, THRESHOLD, MAX_ITER),
            lambda: numpy_stlsq(phases, N_OSC, N_TIME, DT, THRESHOLD, MAX_ITER))


def pysindy_as_matrix(model, n):
    """pysindy's coefficients over (1, sin(x_b - x_a) for a < b) as our n*n rows.
    Terms that do not involve the target oscillator must have been removed."""
    names = model.get_feature_names()
    coef = model.coefficients()
    out = np.zeros((n, n))
    for i in range(n):
        for name, c in zip(names, coef[i]):
            if name == "1":
                out[i, i] += c
                continue
            a, b = (int(v) for v in name.split(","))
            if i == a:
                out[i, b] += c
            elif i == b:
                out[i, a] -= c  # sin(x_b - x_a) = -sin(x_a - x_b)
            elif c != 0.0:
                raise AssertionError(f"pysindy kept {name} in equation {i}")
    return out.ravel()


@case("sindy_fit_fast/pysindy", size="16 osc x 5000", reference="pysindy STLSQ, sin-difference library",
      target=(">=", 10.0),
      compare=lambda ours, theirs: np.testing.assert_allclose(ours, theirs, rtol=1e-9, atol=1e-9))
def _():
    import pysindy as ps

    phases = kuramoto_history(N_OSC, N_TIME, DT)
    th = phases.reshape(N_TIME, N_OSC)
    rates = wrapped_rates(th, DT)

    def fit():
        library = ps.CustomLibrary(
            library_functions=[lambda a, b: np.sin(b - a)],
            function_names=[lambda a, b: f"{a[1:]},{b[1:]}"],
            include_bias=True,
        )
        model = ps.SINDy(feature_library=library, optimizer=ps.STLSQ(threshold=THRESHOLD, alpha=0.0, max_iter=MAX_ITER))
        model.fit(th[:-1], t=DT, x_dot=rates)
        return pysindy_as_matrix(model, N_OSC)

    return (lambda: qk.sindy_fit_fast(phases, N_OSC, N_TIME, DT, THRESHOLD, MAX_ITER)), fit


# ---- Koopman EDMD -------------------------------------------------------------

K_SAMPLES, N_LIFT, M_INPUTS, N_STATE = 5000, 64, 4, 8


def edmd_data(m):
    a0 = rng.normal(0.0, 0.12, (N_LIFT, N_LIFT))
    b0 = rng.normal(0.0, 1.0, (N_LIFT, m))
    x = rng.normal(size=(K_SAMPLES, N_LIFT))
    u = rng.normal(size=(K_SAMPLES, m))
    y = x @ a0.T + u @ b0.T + 0.01 * rng.normal(size=(K_SAMPLES, N_LIFT))
    s = x[:, :N_STATE] + 0.01 * rng.normal(size=(K_SAMPLES, N_STATE))
    return x, u, y, s


@case("koopman_edmd_solve_fast", size="64+4 x 5000", reference="NumPy lstsq, same problem",
      target=(">=", 1.0), rtol=1e-8, atol=1e-10)
def _():
    x, u, y, s = edmd_data(M_INPUTS)
    args = (x.ravel(), u.ravel(), y.ravel(), s.ravel(), K_SAMPLES, N_LIFT, M_INPUTS, N_STATE, 0.0)

    def lstsq():
        w = np.linalg.lstsq(np.hstack([x, u]), y, rcond=None)[0]
        w2 = np.linalg.lstsq(x, s, rcond=None)[0]
        return w[:N_LIFT].T.ravel(), w[N_LIFT:].T.ravel(), w2.T.ravel()

    return (lambda: qk.koopman_edmd_solve_fast(*args)), lstsq


def same_eigenvalues(ours, theirs):
    np.testing.assert_allclose(np.sort_complex(ours), np.sort_complex(theirs), rtol=1e-7, atol=1e-9)


@case("koopman_edmd_solve_fast/pydmd", size="64 x 5000, m=0", reference="pydmd DMD (full rank), eigenvalues",
      target=None, compare=same_eigenvalues)
def _():
    from pydmd import DMD

    x, u, y, s = edmd_data(0)
    args = (x.ravel(), u.ravel(), y.ravel(), s.ravel(), K_SAMPLES, N_LIFT, 0, N_STATE, 0.0)

    def ours():
        a = qk.koopman_edmd_solve_fast(*args)[0]
        return np.linalg.eigvals(a.reshape(N_LIFT, N_LIFT))

    def pydmd_eigs():
        return DMD(svd_rank=-1, exact=True).fit(x.T, y.T).eigs

    return ours, pydmd_eigs


# ---- partial information decomposition ------------------------------------------

def numpy_pid(history, t, n, ga, gb, n_bins):
    """Dense histograms with bincount, informations vectorised over the tables."""
    th = history.reshape(t, n)
    s, c = np.sin(th), np.cos(th)

    def symbols(cols):
        ang = np.arctan2(s[:, cols].mean(axis=1), c[:, cols].mean(axis=1))
        w = np.fmod(ang, TWO_PI)
        w = np.where(w < 0, w + TWO_PI, w)
        return np.minimum((w / (TWO_PI / n_bins)).astype(np.int64), n_bins - 1)

    x, a, b = symbols(slice(None)), symbols(ga), symbols(gb)
    B = n_bins
    pxab = np.bincount((x * B + a) * B + b, minlength=B**3).reshape(B, B, B) / t
    pxa, pxb, pab = pxab.sum(axis=2), pxab.sum(axis=1), pxab.sum(axis=0)
    px, pa, pb = pxa.sum(axis=1), pxa.sum(axis=0), pxb.sum(axis=0)
    with np.errstate(divide="ignore", invalid="ignore"):
        def mi(pj, pm1, pm2):
            terms = pj * np.log(pj / np.multiply.outer(pm1, pm2))
            return max(float(np.where(pj > 0, terms, 0.0).sum()), 0.0)

        def spec(pj, pm):
            terms = (pj / px[:, None]) * np.log((pj / pm[None, :]) / px[:, None])
            return np.where(pj > 0, terms, 0.0).sum(axis=1)

        i_xa, i_xb = mi(pxa, px, pa), mi(pxb, px, pb)
        terms3 = pxab * np.log(pxab / (px[:, None, None] * pab[None, :, :]))
        i_xab = max(float(np.where(pxab > 0, terms3, 0.0).sum()), 0.0)
        red = max(float(np.sum(np.where(px > 0, px * np.minimum(spec(pxa, pa), spec(pxb, pb)), 0.0))), 0.0)
    return red, max(i_xab - i_xa - i_xb + red, 0.0)


@case("pid_decomposition_fast", size="24 osc x 10000, B=32", reference="NumPy bincount histograms",
      target=(">=", 10.0), rtol=1e-9, atol=1e-12)
def _():
    t, n = 10_000, 24
    common = np.cumsum(rng.normal(0.05, 0.3, t))
    history = (common[:, None] + rng.normal(0.0, 0.7, (t, n))).ravel()
    ga, gb = np.arange(0, 8, dtype=np.int64), np.arange(8, 16, dtype=np.int64)
    return (lambda: qk.pid_decomposition_fast(history, t, n, ga, gb, 32)), (lambda: numpy_pid(history, t, n, ga, gb, 32))
