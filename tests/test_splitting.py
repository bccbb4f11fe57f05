"""Splitting stepper: PySplittingStepper and splitting_run_fast."""

from __future__ import annotations

import numpy as np
import pytest

import qor_kernel as qk

from conftest import TWO_PI, run_python
from reference_higher_order import (
    assert_phases_close,
    coupling_rhs,
    order_parameter,
    rk4_solution,
    splitting_step,
    wrap,
)


def network(rng, n, lags):
    th = rng.uniform(0.0, TWO_PI, n)
    w = rng.normal(1.0, 0.5, n)
    K = rng.uniform(0.0, 2.0 / n, n * n)
    A = rng.uniform(-0.4, 0.4, n * n) if lags else np.zeros(n * n)
    return th, w, K, A


@pytest.mark.parametrize(
    "n, lags, zeta", [(1, False, 0.7), (5, False, 0.0), (5, True, 0.4), (300, True, 0.3), (300, False, 0.0)],
    ids=["n1-drive", "n5", "n5-lags-drive", "n300-lags-drive", "n300"],
)
def test_step_and_runs_match_numpy_reference(rng, n, lags, zeta):
    th, w, K, A = network(rng, n, lags)
    dt, psi = 0.05, 1.1
    want = th
    for _ in range(3):
        want = splitting_step(want, w, K, A, zeta, psi, dt)
    s = qk.PySplittingStepper(n, dt=dt)
    stepped = th
    for _ in range(3):
        stepped = s.step(stepped, w, K, A, zeta, psi)
    for got in (stepped, s.run(th, w, K, A, zeta, psi, 3), qk.splitting_run_fast(th, w, K, A, n, zeta, psi, dt, 3)):
        assert_phases_close(got, want, atol=1e-11)
        assert np.all((got >= 0.0) & (got <= TWO_PI))


def test_free_rotation_is_two_exact_half_steps(rng):
    th, w, _, _ = network(rng, 6, False)
    dt = 0.3
    out = qk.PySplittingStepper(6, dt=dt).step(th, w, np.zeros(36), np.zeros(36), 0.0, 0.0)
    np.testing.assert_array_equal(out, wrap(wrap(th + dt / 2 * w) + dt / 2 * w))


def test_converges_at_second_order_to_the_exact_flow(rng):
    th, w, K, A = network(rng, 4, True)
    K *= 4.0
    zeta, psi, t_end = 0.5, 0.3, 1.0
    exact = rk4_solution(th, w, K, A, zeta, psi, t_end, 4000)
    errors = []
    for steps in (20, 40, 80):
        got = qk.splitting_run_fast(th, w, K, A, 4, zeta, psi, t_end / steps, steps)
        errors.append(np.max(np.abs(np.angle(np.exp(1j * (got - exact))))))
    ratios = np.array(errors[:-1]) / np.array(errors[1:])
    assert np.all((ratios > 3.5) & (ratios < 4.5)), (errors, ratios)


def test_single_driven_oscillator_relaxes_towards_psi():
    th0 = np.array([0.2])
    psi = 2.0
    got = qk.splitting_run_fast(th0, np.zeros(1), np.zeros(1), np.zeros(1), 1, 1.5, psi, 0.05, 400)
    assert_phases_close(got, [psi], atol=1e-9)


def test_order_parameter_reports_the_last_fourth_stage_input(rng):
    th, w, K, A = network(rng, 5, True)
    dt, zeta, psi = 0.1, 0.3, 0.5
    s = qk.PySplittingStepper(5, dt=dt)
    assert s.order_parameter() == (0.0, 0.0)
    s.step(th, w, K, A, zeta, psi)
    x = wrap(th + dt / 2 * w)
    k1 = coupling_rhs(x, K, A, zeta, psi)
    k2 = coupling_rhs(wrap(x + dt / 2 * k1), K, A, zeta, psi)
    k3 = coupling_rhs(wrap(x + dt / 2 * k2), K, A, zeta, psi)
    r, phi = s.order_parameter()
    want_r, want_phi = order_parameter(wrap(x + dt * k3))
    np.testing.assert_allclose(r, want_r, rtol=1e-13)
    assert_phases_close([phi], [want_phi], atol=1e-12)


def test_run_fast_ignores_n_and_leaves_inputs_alone(rng):
    th, w, K, A = network(rng, 4, True)
    before = [a.copy() for a in (th, w, K, A)]
    a = qk.splitting_run_fast(th, w, K, A, 4, 0.2, 0.1, 0.01, 5)
    b = qk.splitting_run_fast(th, w, K, A, 123, 0.2, 0.1, 0.01, 5)
    np.testing.assert_array_equal(a, b)
    for x, y in zip((th, w, K, A), before):
        np.testing.assert_array_equal(x, y)


def test_run_propagates_non_finite_values_unchecked(rng):
    th, w, K, A = network(rng, 4, False)
    w[1] = np.nan
    assert np.isnan(qk.PySplittingStepper(4).run(th, w, K, A, 0.0, 0.0, 2)).any()
    assert np.isnan(qk.splitting_run_fast(th, w, K, A, 4, 0.0, 0.0, 0.01, 2)).any()
    with pytest.raises(ValueError, match=r"^integration diverged: splitting step inputs contain NaN/Inf$"):
        qk.PySplittingStepper(4).step(th, w, K, A, 0.0, 0.0)


def _args(**changes):
    th, w, K, A = network(np.random.default_rng(3), 4, False)
    args = {"phases": th, "omegas": w, "knm": K, "alpha": A, "zeta": 0.1, "psi": 0.0}
    args.update(changes)
    return args


PHASES_MSG = "invalid dimension: expected phases and omegas length 4, got {}/{}"
COUPLING_MSG = "invalid dimension: expected knm/alpha length 16 got {}/{}"


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"phases": np.zeros(3)}, PHASES_MSG.format(3, 4)),
        ({"omegas": np.zeros(5)}, PHASES_MSG.format(4, 5)),
        ({"alpha": np.zeros(15)}, COUPLING_MSG.format(16, 15)),
        ({"knm": np.zeros(0)}, COUPLING_MSG.format(0, 16)),
        ({"phases": np.zeros(3), "knm": np.zeros(2)}, PHASES_MSG.format(3, 4)),
    ],
    ids=["phases", "omegas", "alpha", "knm", "phases-first"],
)
def test_wrong_lengths_are_rejected_by_step_and_both_runs(changes, message):
    a = _args(**changes)
    s = qk.PySplittingStepper(4)
    with pytest.raises(ValueError) as info:
        s.step(**a)
    assert str(info.value) == message
    with pytest.raises(ValueError) as info:
        s.run(**a, n_steps=2)
    assert str(info.value) == message
    if "phases" not in changes:  # the run function's N is len(phases)
        with pytest.raises(ValueError) as info:
            qk.splitting_run_fast(a["phases"], a["omegas"], a["knm"], a["alpha"], 4, 0.1, 0.0, 0.01, 2)
        assert str(info.value) == message


@pytest.mark.parametrize(
    "changes",
    [{"zeta": float("nan")}, {"psi": float("inf")}, {"knm": np.full(16, np.inf)}, {"phases": np.full(4, np.nan)}],
    ids=["zeta", "psi", "knm", "phases"],
)
def test_step_rejects_non_finite_inputs(changes):
    with pytest.raises(ValueError, match=r"^integration diverged: splitting step inputs contain NaN/Inf$"):
        qk.PySplittingStepper(4).step(**_args(**changes))


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: qk.PySplittingStepper(0), "invalid dimension: n must be > 0"),
        (lambda: qk.PySplittingStepper(2, dt=0.0), "invalid config: dt must be positive finite, got 0"),
        (lambda: qk.splitting_run_fast(np.zeros(0), np.zeros(0), np.zeros(0), np.zeros(0), 0, 0.0, 0.0, 0.01, 1),
         "invalid dimension: n must be > 0"),
        (lambda: qk.splitting_run_fast(np.zeros(2), np.zeros(3), np.zeros(4), np.zeros(4), 2, 0.0, 0.0, -1.0, 1),
         "invalid config: dt must be positive finite, got -1"),
    ],
    ids=["ctor-n0", "ctor-dt", "run-empty", "run-dt-before-lengths"],
)
def test_construction_errors(make, message):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value) == message


THREAD_SCRIPT = """
import numpy as np, qor_kernel as qk
rng = np.random.default_rng(5)
n = 300
th, w = rng.uniform(0, 6.28, n), rng.normal(0, 1, n)
K, A = rng.uniform(0, 0.01, n * n), rng.uniform(-0.3, 0.3, n * n)
print(qk.splitting_run_fast(th, w, K, A, n, 0.2, 0.1, 0.01, 5).tobytes().hex())
print(qk.splitting_run_fast(th, w, K, np.zeros(n * n), n, 0.2, 0.1, 0.01, 5).tobytes().hex())
"""


@pytest.mark.slow
def test_results_do_not_depend_on_thread_count():
    one = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "1"})
    two = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "2"})
    assert one == two
