"""Delayed Kuramoto run: the delay ring, its start-up, the lag and drive terms, checks."""

import math

import numpy as np
import pytest
import qor_kernel as qk
from numpy.testing import assert_allclose, assert_array_equal

from conftest import TWO_PI, run_python

run = qk.delayed_kuramoto_run_fast


def reference(phases, omegas, knm, alpha, zeta, psi, dt, delay, n_steps):
    """The delayed Euler run as written: the coupling reads the phases of `delay`
    steps ago (the current ones until that many steps were taken)."""
    n = len(phases)
    K = knm.reshape(n, n)
    A = alpha.reshape(n, n)
    th = phases.copy()
    history = []
    for s in range(n_steps):
        history.append(th.copy())
        past = history[s - delay] if s >= delay else th
        past = np.arctan2(np.sin(past), np.cos(past))
        coupling = (K * np.sin(past[None, :] - th[:, None] - A)).sum(axis=1)
        drive = zeta * np.sin(psi - th) if zeta != 0.0 else 0.0
        th = np.mod(th + (coupling + omegas + drive) * dt, TWO_PI)
    return th


def network(rng, n, lags=True):
    phases = rng.uniform(0.0, TWO_PI, n)
    omegas = rng.normal(1.0, 0.3, n)
    knm = rng.uniform(0.0, 1.0 / n, n * n)
    alpha = rng.uniform(-0.5, 0.5, n * n) if lags else np.zeros(n * n)
    return phases, omegas, knm, alpha


def circular_close(a, b, atol):
    d = np.angle(np.exp(1j * (np.asarray(a) - np.asarray(b))))
    assert np.max(np.abs(d)) <= atol, np.max(np.abs(d))


@pytest.mark.parametrize(
    "n, lags, zeta, delay, steps",
    [
        (5, True, 0.3, 3, 20),
        (5, False, 0.0, 1, 2),
        (7, False, 0.4, 4, 12),
        (300, True, 0.2, 5, 8),  # rows on the pool, lags through their tables
        (300, False, 0.0, 2, 6),
    ],
    ids=["lags-drive", "delay1-two-steps", "zero-lag-drive", "large-lags", "large-zero-lag"],
)
def test_matches_reference(rng, n, lags, zeta, delay, steps):
    phases, omegas, knm, alpha = network(rng, n, lags)
    ours = run(phases, omegas, knm, alpha, n, zeta, 1.1, 0.05, delay, steps)
    circular_close(ours, reference(phases, omegas, knm, alpha, zeta, 1.1, 0.05, delay, steps), 1e-11)
    assert np.all((ours >= 0.0) & (ours < TWO_PI))


def test_delay_one_second_step_couples_with_phases_before_the_first(rng):
    phases, omegas, knm, _ = network(rng, 3, lags=False)
    alpha = np.zeros(9)
    dt = 0.1
    K = knm.reshape(3, 3)
    first = np.mod(phases + dt * (omegas + (K * np.sin(phases[None, :] - phases[:, None])).sum(1)), TWO_PI)
    second = np.mod(first + dt * (omegas + (K * np.sin(phases[None, :] - first[:, None])).sum(1)), TWO_PI)
    assert_allclose(run(phases, omegas, knm, alpha, 3, 0.0, 0.0, dt, 1, 2), second, rtol=0, atol=1e-13)


def test_zero_delay_is_the_undelayed_euler_run(rng):
    phases, omegas, knm, alpha = network(rng, 6)
    stepper = qk.PyUPDEStepper(6, dt=0.02)
    expected = stepper.run(phases, omegas, knm.copy(), 0.5, 2.0, alpha, 40)
    circular_close(run(phases, omegas, knm, alpha, 6, 0.5, 2.0, 0.02, 0, 40), expected, 1e-12)


@pytest.mark.parametrize("delay", [10, 11, 2**63], ids=["equal", "longer", "huge"])
def test_delay_not_reached_equals_no_delay(rng, delay):
    # A delay of at least n_steps never takes effect (and needs no history).
    phases, omegas, knm, alpha = network(rng, 4)
    no_delay = run(phases, omegas, knm, alpha, 4, 0.1, 0.0, 0.05, 0, 10)
    assert_array_equal(run(phases, omegas, knm, alpha, 4, 0.1, 0.0, 0.05, delay, 10), no_delay)


def test_delayed_pair_rotates_at_the_delayed_frequency():
    # Two identical oscillators in phase: dtheta/dt = w + K sin(theta(t - tau) - theta(t)),
    # rotating at the root of W = w - K sin(W tau).
    w, k, dt, delay = 1.0, 0.8, 0.001, 500
    tau = delay * dt
    big_w = w
    for _ in range(200):
        big_w = w - k * math.sin(big_w * tau)
    knm = np.array([0.0, k, k, 0.0])
    args = (np.array([0.3, 0.3]), np.array([w, w]), knm, np.zeros(4), 2, 0.0, 0.0, dt, delay)
    before = run(*args, 3000)
    after = run(*args, 4000)
    assert before[0] == before[1] and after[0] == after[1]
    rate = np.mod(after[0] - before[0], TWO_PI) / (1000 * dt)
    assert rate == pytest.approx(big_w, abs=2e-3)
    assert abs(rate - w) > 0.1  # the delay does matter


def test_zero_steps_returns_the_input_unchecked():
    phases = np.array([-1.0, 10.0, math.nan])
    out = run(phases, np.zeros(1), np.zeros(2), np.zeros(0), 3, math.nan, 0.0, 0.1, 4, 0)
    assert_array_equal(out, phases)
    assert not np.shares_memory(out, phases)
    # Nothing is sized by n when no step runs.
    assert_array_equal(run(phases, np.zeros(1), np.zeros(2), np.zeros(0), 2**60, 0.0, 0.0, 0.1, 2**62, 0), phases)


def test_phases_turning_non_finite_fail_at_the_next_step():
    # Oscillator 0's rate overflows to inf, so its wrapped phase is NaN.
    args = (np.array([0.0, 1.0]), np.full(2, 1.5e308), np.full(4, 1e308), np.zeros(4), 2, 0.0, 0.0, 1.0, 0)
    assert np.isnan(run(*args, 1)[0])
    with pytest.raises(ValueError, match=r"^integration diverged: delay step inputs contain NaN/Inf$"):
        run(*args, 2)


OK = dict(phases_init=np.zeros(2), omegas=np.zeros(2), knm_flat=np.zeros(4), alpha_flat=np.zeros(4), n=2,
          zeta=0.0, psi=0.0, dt=0.1, delay_steps=1, n_steps=3)


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(n=0), "invalid dimension: n must be > 0"),
        (dict(n=0, dt=-1.0), "invalid dimension: n must be > 0"),
        (dict(dt=0.0), "invalid config: dt must be positive finite, got 0"),
        (dict(dt=math.inf, n_steps=0), "invalid config: dt must be positive finite, got inf"),
        (dict(omegas=np.zeros(3), knm_flat=np.zeros(1)), "invalid dimension: expected phases and omegas length 2, got 2/3"),
        (dict(phases_init=np.zeros(1)), "invalid dimension: expected phases and omegas length 2, got 1/2"),
        (dict(n=2**40), "invalid dimension: expected phases and omegas length 1099511627776, got 2/2"),
        (dict(knm_flat=np.zeros(5)), "invalid dimension: expected knm/alpha length 4 got 5/4"),
        (dict(alpha_flat=np.zeros(0), omegas=np.array([math.nan, 0.0])), "invalid dimension: expected knm/alpha length 4 got 4/0"),
        (dict(phases_init=np.array([0.0, math.inf])), "integration diverged: delay step inputs contain NaN/Inf"),
        (dict(omegas=np.array([0.0, math.nan])), "integration diverged: delay step inputs contain NaN/Inf"),
        (dict(knm_flat=np.array([0.0, 0.0, 0.0, math.nan])), "integration diverged: delay step inputs contain NaN/Inf"),
        (dict(alpha_flat=np.array([0.0, -math.inf, 0.0, 0.0])), "integration diverged: delay step inputs contain NaN/Inf"),
        (dict(zeta=math.nan), "integration diverged: delay step inputs contain NaN/Inf"),
        (dict(psi=math.inf, zeta=0.0), "integration diverged: delay step inputs contain NaN/Inf"),
    ],
    ids=["n0", "n-before-dt", "dt0", "dt-inf-no-steps", "omegas-len", "phases-len", "huge-n", "knm-len",
         "lengths-before-finite", "phase-inf", "omega-nan", "knm-nan", "alpha-inf", "zeta-nan", "psi-inf"],
)
def test_checks(change, message):
    with pytest.raises(ValueError) as info:
        run(**{**OK, **change})
    assert str(info.value) == message


@pytest.mark.slow
def test_thread_count_independence():
    code = """
        import numpy as np, qor_kernel as qk
        rng = np.random.default_rng(5)
        n = 300
        th = rng.uniform(0, 6.28, n); w = rng.normal(1, 0.2, n)
        K = rng.uniform(0, 0.01, n * n); A = rng.uniform(-0.3, 0.3, n * n)
        out = [qk.delayed_kuramoto_run_fast(th, w, K, a, n, 0.2, 0.5, 0.01, 7, 30) for a in (A, np.zeros(n * n))]
        print(np.concatenate(out).tobytes().hex())
    """
    outs = {run_python(code, env={"OMP_NUM_THREADS": t}) for t in ("1", "2", "3")}
    assert len(outs) == 1
