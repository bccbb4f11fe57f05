"""Torus run of the UPDE and the Ott-Antonsen mean-field run."""

import math

import numpy as np
import pytest
import qor_kernel as qk
from numpy.testing import assert_allclose, assert_array_equal

from conftest import TWO_PI, run_python

torus = qk.torus_run_fast
oa = qk.oa_run_fast


def torus_reference(phases, omegas, knm, alpha, zeta, psi, dt, n_steps):
    """Points on the unit circle rotated by the Euler increment, as written."""
    n = len(phases)
    K = knm[: n * n].reshape(n, n)
    lags = not np.all(alpha == 0.0)
    A = alpha[: n * n].reshape(n, n) if lags else None
    re, im = np.cos(phases), np.sin(phases)
    for _ in range(n_steps):
        if lags:
            th = np.arctan2(im, re)
            S = np.sin(th[None, :] - th[:, None] - A)
        else:
            S = im[None, :] * re[:, None] - re[None, :] * im[:, None]
        phi = (K * S).sum(axis=1) + omegas[:n]
        if zeta != 0.0 or math.isnan(zeta):
            phi = phi + zeta * math.sin(psi) * re - zeta * math.cos(psi) * im
        s, c = np.sin(phi * dt), np.cos(phi * dt)
        x, y = re * c - im * s, im * c + re * s
        norm = np.sqrt(x * x + y * y)
        re, im = x / norm, y / norm
    return np.mod(np.arctan2(im, re), TWO_PI)


def network(rng, n, lags=True):
    return (rng.uniform(0.0, TWO_PI, n), rng.normal(1.0, 0.3, n), rng.uniform(0.0, 2.0 / n, n * n),
            rng.uniform(-0.4, 0.4, n * n) if lags else np.zeros(n * n))


def circular_close(a, b, atol):
    d = np.angle(np.exp(1j * (np.asarray(a) - np.asarray(b))))
    assert np.max(np.abs(d)) <= atol, np.max(np.abs(d))


@pytest.mark.parametrize(
    "n, lags, zeta, steps",
    [(6, True, 0.4, 30), (6, False, 0.0, 30), (9, False, 0.7, 10), (300, True, 0.1, 5), (300, False, 0.0, 5)],
    ids=["lags-drive", "plain", "drive", "large-lags", "large-plain"],
)
def test_matches_reference(rng, n, lags, zeta, steps):
    th, w, K, A = network(rng, n, lags)
    ours = torus(th, w, K, A, 0, zeta, 0.9, 0.05, steps)
    circular_close(ours, torus_reference(th, w, K, A, zeta, 0.9, 0.05, steps), 1e-11)
    assert np.all((ours >= 0.0) & (ours < TWO_PI))


def test_agrees_with_the_euler_stepper(rng):
    # A rotation by the Euler increment moves the phase by exactly that
    # increment, so the two differ only by rounding.
    th, w, K, A = network(rng, 8)
    euler = qk.PyUPDEStepper(8, dt=0.01).run(th, w, K.copy(), 0.3, 1.0, A, 200)
    circular_close(torus(th, w, K, A, 8, 0.3, 1.0, 0.01, 200), euler, 1e-10)


def test_uncoupled_phases_advance_by_omega_dt():
    th = np.array([0.0, 1.0, 6.0, -2.0])
    w = np.array([0.5, -1.0, 2.0, 0.0])
    out = torus(th, w, np.zeros(16), np.zeros(16), 0, 0.0, 0.0, 0.01, 100)
    circular_close(out, np.mod(th + w * 1.0, TWO_PI), 1e-12)


def test_zero_steps_and_empty_input():
    th = np.array([-1.0, 7.0, 3.0])
    assert_allclose(torus(th, np.zeros(3), np.zeros(9), np.zeros(9), 3, 0.0, 0.0, 0.1, 0), np.mod(th, TWO_PI),
                    rtol=0, atol=1e-15)
    out = torus(np.zeros(0), np.zeros(0), np.zeros(0), np.zeros(0), 0, 1.0, 1.0, 0.1, 5)
    assert out.dtype == np.float64 and out.shape == (0,)


def test_lags_all_zero_are_not_read_and_longer_arrays_are_accepted():
    th = np.array([0.1, 0.2])
    expected = torus(th, np.ones(2), np.full(4, 0.5), np.zeros(4), 2, 0.0, 0.0, 0.1, 3)
    assert_array_equal(torus(th, np.ones(2), np.full(4, 0.5), np.zeros(0), 2, 0.0, 0.0, 0.1, 3), expected)
    assert_array_equal(torus(th, np.ones(3), np.full(5, 0.5), np.full(4, -0.0), 7, 0.0, 0.0, 0.1, 3), expected)


def test_nan_zeta_switches_the_drive_on():
    out = torus(np.array([0.1, 0.2]), np.ones(2), np.zeros(4), np.zeros(4), 2, math.nan, 0.0, 0.1, 1)
    assert np.isnan(out).all()


@pytest.mark.parametrize(
    "omegas, knm, alpha, message",
    [
        (np.zeros(2), np.zeros(9), np.zeros(9), "omegas must hold at least len(phases) = 3 values, got 2"),
        (np.zeros(3), np.zeros(8), np.zeros(9), "knm must hold at least len(phases)**2 = 9 values, got 8"),
        (np.zeros(3), np.zeros(9), np.full(8, 0.1), "alpha must hold at least len(phases)**2 = 9 values, got 8"),
        (np.zeros(3), np.zeros(9), np.array([math.nan]), "alpha must hold at least len(phases)**2 = 9 values, got 1"),
    ],
    ids=["omegas", "knm", "alpha", "alpha-nan"],
)
def test_short_arrays_are_refused(omegas, knm, alpha, message):
    with pytest.raises(ValueError) as info:
        torus(np.zeros(3), omegas, knm, alpha, 3, 0.0, 0.0, 0.1, 1)
    assert str(info.value) == message


# ---- Ott-Antonsen -------------------------------------------------------------


def oa_reference(x, y, omega, delta, k, dt, n_steps):
    def f(x, y):
        g = k / 2 * (1 - x * x - y * y)
        return g * x - delta * x + omega * y, g * y - delta * y - omega * x

    for _ in range(n_steps):
        k1 = f(x, y)
        k2 = f(x + dt / 2 * k1[0], y + dt / 2 * k1[1])
        k3 = f(x + dt / 2 * k2[0], y + dt / 2 * k2[1])
        k4 = f(x + dt * k3[0], y + dt * k3[1])
        x += dt / 6 * (k1[0] + 2 * k2[0] + 2 * k3[0] + k4[0])
        y += dt / 6 * (k1[1] + 2 * k2[1] + 2 * k3[1] + k4[1])
    return x, y, math.hypot(x, y), math.atan2(y, x)


def test_oa_matches_rk4_reference():
    args = (0.3, -0.2, 1.3, 0.2, 1.5, 0.02, 250)
    assert_allclose(oa(*args), oa_reference(*args), rtol=1e-13, atol=1e-15)


@pytest.mark.parametrize("k, delta", [(2.0, 0.5), (4.0, 0.1), (1.0, 0.4)], ids=str)
def test_oa_reaches_the_locked_state(k, delta):
    _, _, r, _ = oa(0.05, 0.0, 0.0, delta, k, 0.01, 20000)
    assert r == pytest.approx(math.sqrt(1 - 2 * delta / k), abs=1e-9)


def test_oa_decays_below_threshold():
    assert oa(0.5, 0.1, 0.0, 1.0, 1.0, 0.01, 5000)[2] < 1e-8


def test_oa_rotates_clockwise():
    omega, dt, steps = 2.0, 0.001, 1000
    x, y, r, psi = oa(1.0, 0.0, omega, 0.0, 0.0, dt, steps)
    assert r == pytest.approx(1.0, abs=1e-12)
    assert psi == pytest.approx(-omega * dt * steps, abs=1e-10)
    _, _, _, psi_late = oa(1.0, 0.0, omega, 0.0, 0.0, dt, 2000)  # -4 rad reads as 2pi - 4
    assert psi_late == pytest.approx(TWO_PI - 4.0, abs=1e-9)


def test_oa_fixed_points_and_zero_steps():
    assert oa(0.0, 0.0, 1.0, 0.5, 3.0, 0.01, 100) == (0.0, 0.0, 0.0, 0.0)
    assert oa(-0.6, -0.8, 1.0, 0.5, 3.0, 0.01, 0) == (-0.6, -0.8, 1.0, math.atan2(-0.8, -0.6))
    out = oa(math.nan, 0.0, 0.0, 0.0, 0.0, 0.1, 1)
    assert all(math.isnan(v) for v in out)


@pytest.mark.slow
def test_thread_count_independence():
    code = """
        import numpy as np, qor_kernel as qk
        rng = np.random.default_rng(3)
        n = 300
        th = rng.uniform(0, 6.28, n); w = rng.normal(1, 0.2, n)
        K = rng.uniform(0, 0.01, n * n); A = rng.uniform(-0.3, 0.3, n * n)
        out = [qk.torus_run_fast(th, w, K, a, n, 0.2, 0.5, 0.01, 20) for a in (A, np.zeros(n * n))]
        print(np.concatenate(out).tobytes().hex())
    """
    outs = {run_python(code, env={"OMP_NUM_THREADS": t}) for t in ("1", "2", "3")}
    assert len(outs) == 1
