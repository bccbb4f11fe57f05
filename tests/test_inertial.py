"""Inertial (second-order) stepper: PyInertialStepper, inertial_step_fast, inertial_run_fast."""

from __future__ import annotations

import numpy as np
import pytest

import qor_kernel as qk

from conftest import TWO_PI, run_python
from reference_higher_order import inertial_step


def system(rng, n):
    theta = rng.uniform(0.0, TWO_PI, n)
    omega = rng.normal(0.0, 0.5, n)
    power = rng.normal(0.0, 0.3, n)
    knm = rng.uniform(0.0, 1.0, n * n)
    inertia = rng.uniform(0.5, 2.0, n)
    damping = rng.uniform(0.1, 1.0, n)
    return theta, omega, power, knm, inertia, damping


@pytest.mark.parametrize("n", [1, 5, 300], ids=["n1", "n5", "n300-pool"])
def test_step_matches_numpy_rk4(rng, n):
    args = system(rng, n)
    dt = 0.02
    want_th, want_w = inertial_step(*args, dt)
    for th, w in (qk.PyInertialStepper(n, dt=dt).step(*args), qk.inertial_step_fast(*args, n, dt)):
        np.testing.assert_allclose(th, want_th, rtol=1e-12, atol=1e-11)
        np.testing.assert_allclose(w, want_w, rtol=1e-12, atol=1e-11)


def test_inputs_are_not_modified(rng):
    args = system(rng, 6)
    before = [a.copy() for a in args]
    qk.PyInertialStepper(6).step(*args)
    qk.inertial_run_fast(*args, 6, 0.01, 4)
    for a, b in zip(args, before):
        np.testing.assert_array_equal(a, b)


def test_run_trajectories_are_step_major_and_end_at_the_final_state(rng):
    args = system(rng, 2)
    th, w, th_traj, w_traj = qk.inertial_run_fast(*args, 2, 0.05, 3)
    assert th_traj.shape == (6,) and w_traj.shape == (6,)
    np.testing.assert_array_equal(th_traj[4:], th)
    np.testing.assert_array_equal(w_traj[4:], w)
    # Row t is the state after step t + 1, as repeated single steps give it.
    x, v = args[0], args[1]
    stepper = qk.PyInertialStepper(2, dt=0.05)
    for t in range(3):
        x, v = stepper.step(x, v, *args[2:])
        np.testing.assert_array_equal(th_traj[2 * t:2 * t + 2], x)
        np.testing.assert_array_equal(w_traj[2 * t:2 * t + 2], v)


def test_run_of_zero_steps_returns_the_unwrapped_input():
    theta = np.array([-0.5, 7.0])
    omega = np.array([0.1, 0.2])
    th, w, th_traj, w_traj = qk.inertial_run_fast(theta, omega, np.zeros(2), np.zeros(4), np.ones(2), np.ones(2),
                                                  2, 0.01, 0)
    np.testing.assert_array_equal(th, theta)
    np.testing.assert_array_equal(w, omega)
    assert th_traj.size == 0 and w_traj.size == 0


def test_free_damped_oscillator_follows_rk4_of_exponential_decay():
    d, h, w0 = 0.7, 0.1, 1.5
    th, w = qk.PyInertialStepper(1, dt=h).step(np.array([-0.1]), np.array([w0]), np.zeros(1), np.zeros(1),
                                                np.ones(1), np.array([d]))
    x = -h * d
    np.testing.assert_allclose(w, w0 * (1 + x + x**2 / 2 + x**3 / 6 + x**4 / 24), rtol=1e-14)
    # theta' = omega integrated by the same stages: the stage values of omega.
    k1 = w0
    k2 = w0 * (1 - h * d / 2)
    k3 = w0 * (1 - h * d / 2 * (1 - h * d / 2))
    k4 = w0 * (1 - h * d * (1 - h * d / 2 * (1 - h * d / 2)))
    np.testing.assert_allclose(th, -0.1 + h / 6 * (k1 + 2 * k2 + 2 * k3 + k4), rtol=1e-14)


def test_negative_phase_is_wrapped_after_a_force_free_step():
    th, w = qk.inertial_step_fast(np.array([-0.1]), np.zeros(1), np.zeros(1), np.zeros(1), np.ones(1),
                                  np.ones(1), 1, 0.01)
    np.testing.assert_allclose(th, [TWO_PI - 0.1], rtol=1e-15)
    assert w[0] == 0.0


def test_two_node_swing_equation_locks_at_arcsin_of_power_over_coupling():
    p, k = 0.3, 1.0
    power = np.array([p, -p])
    knm = np.array([0.0, k, k, 0.0])
    th, w, _, _ = qk.inertial_run_fast(np.array([0.0, 0.5]), np.zeros(2), power, knm, np.ones(2),
                                       np.full(2, 1.0), 2, 0.05, 2000)
    # Fixed point: k sin(theta_1 - theta_0) + p = 0.
    np.testing.assert_allclose(np.sin(th[0] - th[1]), p / k, atol=1e-9)
    np.testing.assert_allclose(w, 0.0, atol=1e-9)


def test_zero_inertia_gives_non_finite_state_that_the_next_step_rejects():
    args = (np.array([0.0, 1.0]), np.zeros(2), np.zeros(2), np.full(4, 1.0), np.array([1.0, 0.0]), np.ones(2))
    s = qk.PyInertialStepper(2)
    th, w = s.step(*args)
    assert not np.all(np.isfinite(w))
    with pytest.raises(ValueError, match=r"^integration diverged: inertial inputs contain NaN/Inf$"):
        s.step(th, w, *args[2:])


def _bad(index, value):
    args = list(system(np.random.default_rng(1), 4))
    args[index] = value
    return args


@pytest.mark.parametrize(
    "args, message",
    [
        (_bad(2, np.zeros(3)), "invalid dimension: expected theta/omega_dot/power/inertia/damping length 4, got 4/4/3/4/4"),
        (_bad(5, np.zeros(5)), "invalid dimension: expected theta/omega_dot/power/inertia/damping length 4, got 4/4/4/4/5"),
        (_bad(0, np.zeros(0)), "invalid dimension: expected theta/omega_dot/power/inertia/damping length 4, got 0/4/4/4/4"),
        (_bad(3, np.zeros(15)), "invalid dimension: expected knm length 16 got 15"),
        (_bad(3, np.full(16, np.inf)), "integration diverged: inertial inputs contain NaN/Inf"),
        (_bad(4, np.array([1.0, np.nan, 1.0, 1.0])), "integration diverged: inertial inputs contain NaN/Inf"),
        # lengths are checked before values
        (_bad(0, np.array([np.nan])), "invalid dimension: expected theta/omega_dot/power/inertia/damping length 4, got 1/4/4/4/4"),
    ],
    ids=["power-short", "damping-long", "theta-empty", "knm-short", "knm-inf", "inertia-nan", "length-first"],
)
def test_step_errors(args, message):
    for call in (lambda: qk.PyInertialStepper(4).step(*args), lambda: qk.inertial_step_fast(*args, 4, 0.01),
                 lambda: qk.inertial_run_fast(*args, 4, 0.01, 2)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message


def test_run_with_huge_step_count_reports_wrong_lengths_before_reserving_trajectories():
    args = _bad(2, np.zeros(3))
    with pytest.raises(ValueError, match="expected theta/omega_dot/power/inertia/damping length 4"):
        qk.inertial_run_fast(*args, 4, 0.01, 2**62)


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: qk.PyInertialStepper(0), "invalid dimension: n must be > 0"),
        (lambda: qk.inertial_step_fast(*system(np.random.default_rng(0), 2), 0, 0.01), "invalid dimension: n must be > 0"),
        (lambda: qk.inertial_run_fast(*system(np.random.default_rng(0), 2), 0, 0.01, 1), "invalid dimension: n must be > 0"),
        (lambda: qk.PyInertialStepper(3, dt=-2.0), "invalid config: dt must be positive finite, got -2"),
        (lambda: qk.inertial_step_fast(*system(np.random.default_rng(0), 2), 2, float("nan")),
         "invalid config: dt must be positive finite, got NaN"),
    ],
    ids=["ctor-n0", "step-n0", "run-n0", "ctor-dt", "step-dt"],
)
def test_construction_errors(make, message):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value) == message


def test_module_function_n_is_independent_of_the_array_lengths(rng):
    args = system(rng, 3)
    with pytest.raises(ValueError, match=r"length 2, got 3/3/3/3/3"):
        qk.inertial_step_fast(*args, 2, 0.01)


THREAD_SCRIPT = """
import numpy as np, qor_kernel as qk
rng = np.random.default_rng(5)
n = 300
args = (rng.uniform(0, 6.28, n), rng.normal(0, 1, n), rng.normal(0, 1, n), rng.uniform(0, 1, n * n),
        rng.uniform(0.5, 2, n), rng.uniform(0.1, 1, n))
out = qk.inertial_run_fast(*args, n, 0.01, 5)
print(b"".join(a.tobytes() for a in out).hex())
"""


@pytest.mark.slow
def test_results_do_not_depend_on_thread_count():
    one = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "1"})
    two = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "2"})
    assert one == two
