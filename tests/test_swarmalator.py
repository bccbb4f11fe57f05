"""Swarmalator stepper and run: forces, phase coupling, trajectories, checks."""

import math

import numpy as np
import pytest
import qor_kernel as qk
from numpy.testing import assert_allclose, assert_array_equal

from conftest import TWO_PI, run_python

S = qk.PySwarmalatorStepper
EPS = 1e-6


def reference_step(pos, phases, omegas, n, dim, dt, a, b, j, k):
    """One Euler step of the swarmalator model, pairwise with NumPy."""
    x = pos.reshape(n, dim)
    delta = x[None, :, :] - x[:, None, :]  # [i, j] = x_j - x_i
    q = (delta**2).sum(axis=2) + EPS
    s = 1.0 / np.sqrt(q)
    c = np.cos(phases[None, :] - phases[:, None])
    off = ~np.eye(n, dtype=bool)
    coef = np.where(off, (a + j * c) * s, 0.0)[:, :, None] * delta - np.where(off, b / q, 0.0)[:, :, None] * delta
    vel = coef.sum(axis=1) / n
    rate = omegas + (k / n) * np.where(off, np.sin(phases[None, :] - phases[:, None]) * s, 0.0).sum(axis=1)
    return (x + vel * dt).ravel(), np.mod(phases + rate * dt, TWO_PI)


def state(rng, n, dim):
    return rng.uniform(-1.0, 1.0, n * dim), rng.uniform(0.0, TWO_PI, n), rng.normal(0.0, 0.5, n)


@pytest.mark.parametrize(
    "n, dim, params",
    [(2, 1, (1.0, 0.5, 0.3, 1.0)), (7, 3, (1.0, 1.0, 0.7, -0.4)), (40, 2, (0.5, 2.0, -1.0, 2.0)),
     (300, 2, (1.0, 1.0, 1.0, 1.0)), (260, 5, (0.3, 0.1, 0.2, 0.9))],
    ids=["pair-1d", "small-3d", "mid-2d", "large-2d", "large-5d"],
)
def test_step_matches_reference(rng, n, dim, params):
    pos, phases, omegas = state(rng, n, dim)
    new_pos, new_phases = S(n, dim, dt=0.05).step(pos, phases, omegas, *params)
    ref_pos, ref_phases = reference_step(pos, phases, omegas, n, dim, 0.05, *params)
    assert_allclose(new_pos, ref_pos, rtol=1e-12, atol=1e-13)
    d = np.angle(np.exp(1j * (new_phases - ref_phases)))
    assert np.max(np.abs(d)) < 1e-12
    assert np.all((new_phases >= 0.0) & (new_phases < TWO_PI))


def test_coincident_agents():
    # Every position force carries the separation, so none acts; the phase
    # pull is softened to (K/n) sin(theta_j - theta_i) * 1000.
    pos = np.array([0.5, -0.5, 0.5, -0.5])
    phases = np.array([0.0, 0.1])
    new_pos, new_phases = S(2, 2, dt=0.001).step(pos, phases, np.zeros(2), 1.0, 1.0, 1.0, 0.2)
    assert_array_equal(new_pos, pos)
    pull = 0.2 / 2 * math.sin(0.1) * 1000.0 * 0.001
    assert_allclose(new_phases, [pull, 0.1 - pull], rtol=1e-12)


def test_far_agents_approach_by_a_dt():
    pos = np.array([0.0, 0.0, 100.0, 0.0])
    new_pos, _ = S(2, 2, dt=0.01).step(pos, np.zeros(2), np.zeros(2), 2.0, 0.0, 0.0, 0.0)
    assert np.linalg.norm(new_pos[2:] - new_pos[:2]) == pytest.approx(100.0 - 2.0 * 0.01, abs=1e-9)


def test_order_parameter_is_of_the_phases_at_the_start_of_the_last_step(rng):
    s = S(5, 2)
    assert s.order_parameter() == (0.0, 0.0)
    pos, phases, omegas = state(rng, 5, 2)
    _, after = s.step(pos, phases, omegas, 1.0, 1.0, 1.0, 1.0)
    assert_allclose(s.order_parameter(), qk.order_parameter(phases), rtol=1e-14)
    s.step(pos, after, omegas, 1.0, 1.0, 1.0, 1.0)
    assert_allclose(s.order_parameter(), qk.order_parameter(after), rtol=1e-14)


def test_run_records_the_state_after_every_step(rng):
    n, dim, steps = 6, 3, 4
    pos, phases, omegas = state(rng, n, dim)
    params = (1.0, 0.5, 0.5, 0.8)
    pos_before, phases_before = pos.copy(), phases.copy()
    fp, fph, pt, pht = qk.swarmalator_run_fast(pos, phases, omegas, n, dim, 0.02, *params, steps)
    assert pt.shape == (steps * n * dim,) and pht.shape == (steps * n,)
    stepper = S(n, dim, dt=0.02)
    p, ph = pos, phases
    for t in range(steps):
        p, ph = stepper.step(p, ph, omegas, *params)
        assert_array_equal(pt[t * n * dim:(t + 1) * n * dim], p)
        assert_array_equal(pht[t * n:(t + 1) * n], ph)
    assert_array_equal(fp, p)
    assert_array_equal(fph, ph)
    assert_array_equal(pos, pos_before)
    assert_array_equal(phases, phases_before)


def test_run_without_steps_returns_copies_unchecked():
    pos, phases = np.array([1.0, math.nan]), np.array([9.0])
    fp, fph, pt, pht = qk.swarmalator_run_fast(pos, phases, np.zeros(5), 3, 7, 0.1, 1.0, 1.0, 1.0, 1.0, 0)
    assert_array_equal(fp, pos)
    assert_array_equal(fph, phases)
    assert pt.shape == (0,) and pht.shape == (0,)
    assert not np.shares_memory(fp, pos)
    # Nothing is sized by n when no step runs.
    fp, _, _, _ = qk.swarmalator_run_fast(pos, phases, np.zeros(5), 2**50, 2**10, 0.1, 1.0, 1.0, 1.0, 1.0, 0)
    assert_array_equal(fp, pos)


def test_run_compares_lengths_before_sizing_by_n():
    with pytest.raises(ValueError) as info:
        qk.swarmalator_run_fast(np.zeros(2), np.zeros(1), np.zeros(1), 2**40, 1, 0.1, 1.0, 1.0, 1.0, 1.0, 1)
    assert str(info.value) == ("invalid dimension: expected pos=1099511627776, phases=1099511627776, "
                               "omegas=1099511627776; got pos=2, phases=1, omegas=1")


@pytest.mark.parametrize("k, sync", [(1.0, True), (-1.0, False)], ids=["static-sync", "static-async"])
def test_collective_states(k, sync):
    rng = np.random.default_rng(1)
    n = 40
    pos, phases = rng.uniform(-1.0, 1.0, 2 * n), rng.uniform(0.0, TWO_PI, n)
    _, final, _, _ = qk.swarmalator_run_fast(pos, phases, np.zeros(n), n, 2, 0.1, 1.0, 1.0, 1.0, k, 2000)
    r, _ = qk.order_parameter(final)
    if sync:
        assert r > 1.0 - 1e-9
    else:
        assert r < 0.1


def step_args(**change):
    args = dict(pos=np.arange(6.0), phases=np.zeros(3), omegas=np.zeros(3), a=1.0, b=1.0, j=1.0, k=1.0)
    return {**args, **change}


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(pos=np.zeros(5)), "invalid dimension: expected pos=6, phases=3, omegas=3; got pos=5, phases=3, omegas=3"),
        (dict(omegas=np.zeros(4), phases=np.array([math.nan] * 3)),
         "invalid dimension: expected pos=6, phases=3, omegas=3; got pos=6, phases=3, omegas=4"),
        (dict(pos=np.array([0, 1, 2, 3, 4, math.inf])), "integration diverged: swarmalator inputs contain NaN/Inf"),
        (dict(phases=np.array([0, math.nan, 0])), "integration diverged: swarmalator inputs contain NaN/Inf"),
        (dict(omegas=np.array([0, 0, -math.inf])), "integration diverged: swarmalator inputs contain NaN/Inf"),
        (dict(a=math.nan), "integration diverged: swarmalator inputs contain NaN/Inf"),
        (dict(k=math.inf), "integration diverged: swarmalator inputs contain NaN/Inf"),
    ],
    ids=["pos-len", "lengths-first", "pos-inf", "phase-nan", "omega-inf", "a-nan", "k-inf"],
)
def test_step_checks_leave_state_untouched(rng, change, message):
    s = S(3, 2)
    pos, phases, omegas = state(rng, 3, 2)
    s.step(pos, phases, omegas, 1.0, 1.0, 1.0, 1.0)
    before = s.order_parameter()
    with pytest.raises(ValueError) as info:
        s.step(**step_args(**change))
    assert str(info.value) == message
    assert s.order_parameter() == before
    # The run reports the step's errors the same way.
    args = step_args(**change)
    with pytest.raises(ValueError) as info:
        qk.swarmalator_run_fast(args["pos"], args["phases"], args["omegas"], 3, 2, 0.01, args["a"], args["b"],
                                args["j"], args["k"], 2)
    assert str(info.value) == message


def test_zero_dimensions_are_refused_at_the_step():
    s = S(3, 0)
    with pytest.raises(ValueError) as info:
        s.step(np.zeros(0), np.zeros(3), np.zeros(3), 1.0, 1.0, 1.0, 1.0)
    assert str(info.value) == "invalid dimension: dim must be > 0 to step"
    assert s.order_parameter() == (0.0, 0.0)
    with pytest.raises(ValueError, match="dim must be > 0 to step"):
        qk.swarmalator_run_fast(np.zeros(0), np.zeros(3), np.zeros(3), 3, 0, 0.1, 1.0, 1.0, 1.0, 1.0, 1)


@pytest.mark.parametrize(
    "args, message",
    [
        ((0, 2), "invalid dimension: n must be > 0"),
        ((0, 2, -1.0), "invalid dimension: n must be > 0"),
        ((3, 2, 0.0), "invalid config: dt must be positive finite, got 0"),
        ((3, 2, math.nan), "invalid config: dt must be positive finite, got NaN"),
        ((2**40, 2**40), "invalid dimension: n*dim = 1099511627776*1099511627776 does not fit in memory"),
    ],
    ids=["n0", "n-before-dt", "dt0", "dt-nan", "n-dim-overflow"],
)
def test_constructor_checks(args, message):
    with pytest.raises(ValueError) as info:
        S(*args)
    assert str(info.value) == message
    with pytest.raises(ValueError) as info:
        qk.swarmalator_run_fast(np.zeros(0), np.zeros(0), np.zeros(0), args[0], args[1],
                                args[2] if len(args) > 2 else 0.01, 1.0, 1.0, 1.0, 1.0, 0)
    assert str(info.value) == message


@pytest.mark.slow
def test_thread_count_independence():
    code = """
        import numpy as np, qor_kernel as qk
        rng = np.random.default_rng(9)
        n = 400
        pos = rng.uniform(-1, 1, 3 * n); th = rng.uniform(0, 6.28, n); w = rng.normal(0, 0.3, n)
        out = qk.swarmalator_run_fast(pos, th, w, n, 3, 0.05, 1.0, 0.7, 0.5, 0.8, 5)
        print(np.concatenate(out).tobytes().hex())
    """
    outs = {run_python(code, env={"OMP_NUM_THREADS": t}) for t in ("1", "2", "3")}
    assert len(outs) == 1
