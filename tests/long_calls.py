"""Calls that run long enough to be interrupted, one per long loop.

Each entry makes (outside the timed part) and returns a zero-argument
callable whose uninterrupted run takes many seconds; `interrupt_latency`
runs it, sends a signal after `delay` seconds from the kernel's interval timer
(a Python timer thread cannot run while a call holds the interpreter lock)
and returns the time from the signal to KeyboardInterrupt reaching the caller.
Shared by the interruption tests and the latency report in benchmarks/.
"""

from __future__ import annotations

import signal
import time
from collections.abc import Callable

import numpy as np

import qor_kernel as qk


def _upde_run() -> Callable[[], object]:
    n = 64
    s = qk.PyUPDEStepper(n, dt=0.01)
    ph, om = np.zeros(n), np.ones(n)
    knm, al = np.full(n * n, 0.1), np.zeros(n * n)
    return lambda: s.run(ph, om, knm, 0.0, 0.0, al, 10**8)


def _upde_omega_schedule() -> Callable[[], object]:
    n, steps = 4, 10**7
    s = qk.PyUPDEStepper(n, dt=0.01)
    ph, sched = np.zeros(n), np.ones(n * steps)
    knm, al = np.full(n * n, 0.1), np.zeros(n * n)
    return lambda: s.run_omega_schedule(ph, sched, knm, 0.0, 0.0, al, steps)


def _noise(size: int, seed: int = 0) -> np.ndarray:
    return np.random.default_rng(seed).normal(size=size)


def _recurrence_matrix() -> Callable[[], object]:
    t, d = 8000, 1500
    x = _noise(t * d)
    return lambda: qk.recurrence_matrix_fast(x, t, d, 0.5)


def _cross_recurrence_matrix() -> Callable[[], object]:
    t, d = 6000, 1500
    x = _noise(t * d)
    return lambda: qk.cross_recurrence_matrix_fast(x, x, t, d, 0.5)


def _correlation_integral_all_pairs() -> Callable[[], object]:
    t, d = 10000, 1000
    x = _noise(t * d)
    return lambda: qk.correlation_integral_fast(x, t, d, np.array([0.1, 1.0]), max_pairs=10**12)


def _correlation_integral_sampled() -> Callable[[], object]:
    t, d = 20000, 100  # fewer pairs asked for than exist: they are drawn
    x = _noise(t * d)
    return lambda: qk.correlation_integral_fast(x, t, d, np.array([0.1, 1.0]), max_pairs=10**8)


def _optimal_delay() -> Callable[[], object]:
    x = _noise(10**6)
    return lambda: qk.optimal_delay_fast(x, 10000, 32)


def _optimal_dimension() -> Callable[[], object]:
    x = _noise(60000)
    return lambda: qk.optimal_dimension_fast(x, 1, 10, 15.0, 2.0)


def _ordinal_pattern_sequence() -> Callable[[], object]:
    # Windows holding a NaN take the slower rule: here every window.
    x = _noise(2 * 10**7)
    x[::19] = np.nan
    return lambda: qk.ordinal_pattern_sequence(x, 20, 1)


def _transfer_entropy_matrix() -> Callable[[], object]:
    n, t = 100, 20000
    ph = np.random.default_rng(0).uniform(0.0, 2 * np.pi, n * t)
    return lambda: qk.transfer_entropy_matrix_fast(ph, n, t, 64)


def _attnres_modulate() -> Callable[[], object]:
    n, heads, width = 4000, 8, 512
    rng = np.random.default_rng(0)
    knm, theta = rng.uniform(size=n * n), rng.uniform(0.0, 2 * np.pi, n)
    w = rng.normal(size=width * width)  # every projection: heads blocks of width x width/heads
    return lambda: qk.attnres_modulate_fast(knm, theta, w, w, w, w, n, heads, -1, 1.0, 0.5)


def _pid_decomposition() -> Callable[[], object]:
    t, n, members = 100000, 8, 300000
    hist = np.random.default_rng(0).uniform(0.0, 2 * np.pi, t * n)
    ga, gb = np.zeros(members, dtype=np.int64), np.ones(members, dtype=np.int64)
    return lambda: qk.pid_decomposition_fast(hist, t, n, ga, gb, 32)


def _sindy_fit() -> Callable[[], object]:
    n, t = 200, 20000
    ph = np.cumsum(np.random.default_rng(0).normal(0.1, 0.1, size=(t, n)), axis=0).ravel()
    return lambda: qk.sindy_fit_fast(ph, n, t, 0.01, 0.0, 10)


def _koopman_edmd_solve() -> Callable[[], object]:
    k, n_lift, n_state = 10000, 2000, 3
    x = _noise(k * n_lift)
    states = _noise(k * n_state, seed=1)
    return lambda: qk.koopman_edmd_solve_fast(x, np.zeros(0), x, states, k, n_lift, 0, n_state, 0.1)


def _extract_phases() -> Callable[[], object]:
    x = _noise(200000)
    return lambda: qk.extract_phases_fast(x, 100.0)


def _identify_frequencies() -> Callable[[], object]:
    # A ramp's autocorrelation falls below zero and never peaks: every lag is computed.
    n_ch, n_samples = 2, 400000
    data = np.tile(np.arange(n_samples, dtype=np.float64), n_ch)
    return lambda: qk.identify_frequencies_fast(data, n_ch, n_samples, 100.0)


def _pac_matrix() -> Callable[[], object]:
    t, n = 2000, 3000
    rng = np.random.default_rng(0)
    ph, amp = rng.uniform(0.0, 2 * np.pi, t * n), rng.uniform(size=t * n)
    return lambda: qk.pac_matrix_compute(ph, amp, t, n, 18)


def _estimate_coupling() -> Callable[[], object]:
    n, t = 200, 20000
    ph = np.random.default_rng(0).uniform(0.0, 2 * np.pi, n * t)
    return lambda: qk.estimate_coupling_fast(ph, np.zeros(n), n, t, 0.01)


def _market_plv() -> Callable[[], object]:
    # A NaN stops the sliding sums of the windows near it: with one every
    # 5000 steps, every window is summed in full.
    t, n, window = 20000, 30, 10000
    ph = np.random.default_rng(0).uniform(0.0, 2 * np.pi, t * n)
    ph[:: 5000 * n] = np.nan
    return lambda: qk.market_plv_fast(ph, t, n, window)


def _ei_lists() -> tuple[np.ndarray, int, np.ndarray, np.ndarray]:
    # Index lists may repeat members; the block means cost the product of their lengths.
    n = 1000
    knm = np.random.default_rng(0).uniform(size=n * n)
    return knm, n, np.zeros(50000, dtype=np.int64), np.ones(50000, dtype=np.int64)


def _compute_ei_balance() -> Callable[[], object]:
    knm, n, e, i = _ei_lists()
    return lambda: qk.compute_ei_balance_fast(knm, n, e, i)


def _adjust_ei_ratio() -> Callable[[], object]:
    knm, n, e, i = _ei_lists()
    return lambda: qk.adjust_ei_ratio_fast(knm, n, e, i, 0.5)


def _compute_ethical_cost() -> Callable[[], object]:
    n = 800
    rng = np.random.default_rng(0)
    ph, knm = rng.uniform(size=n), rng.uniform(size=n * n)
    return lambda: qk.compute_ethical_cost_fast(ph, knm, n, 1.0, 1.0, 1.0, 1.0, 1.0, 0.5, 0.1, 1.0)


def _valid(name: str, **replace: object) -> Callable[[], Callable[[], object]]:
    """The declared valid call of `name` with some arguments replaced (an int
    key is a position, from the end when negative; a str key a keyword)."""

    def make() -> Callable[[], object]:
        from valid_calls import all_calls

        call = all_calls()[name]()
        args = list(call.args)
        kwargs = dict(call.kwargs)
        for key, value in replace.items():
            if key.startswith("_"):
                args[int(key[1:].replace("m", "-"))] = value
            else:
                kwargs[key] = value
        target = getattr(call.obj, name.split(".")[1]) if call.obj is not None else getattr(qk, name)
        return lambda: target(*args, **kwargs)

    return make


def _inertial_run() -> Callable[[], object]:
    # The trajectories bound the steps: a large network makes each step long.
    n = 1000
    args = (np.zeros(n), np.zeros(n), np.full(n, 0.1), np.full(n * n, 0.5 / n), np.ones(n), np.full(n, 0.2))
    return lambda: qk.inertial_run_fast(*args, n, 0.01, 12_000)


def _swarmalator_run() -> Callable[[], object]:
    n, dim = 1000, 2
    rng = np.random.default_rng(1)
    pos, ph = rng.uniform(-1, 1, n * dim), rng.uniform(0, 6, n)
    return lambda: qk.swarmalator_run_fast(pos, ph, np.ones(n), n, dim, 0.01, 1.0, 1.0, 0.5, 0.5, 6_000)


LAST = "_m1"  # the last positional argument: the number of steps of a run
BIG = 10**10

LONG_CALLS: dict[str, Callable[[], Callable[[], object]]] = {
    "PyUPDEStepper.run": _upde_run,
    "PyUPDEStepper.run_omega_schedule": _upde_omega_schedule,
    "recurrence_matrix_fast": _recurrence_matrix,
    "cross_recurrence_matrix_fast": _cross_recurrence_matrix,
    "correlation_integral_fast[all pairs]": _correlation_integral_all_pairs,
    "correlation_integral_fast[sampled]": _correlation_integral_sampled,
    "optimal_delay_fast": _optimal_delay,
    "optimal_dimension_fast": _optimal_dimension,
    "ordinal_pattern_sequence": _ordinal_pattern_sequence,
    "transfer_entropy_matrix_fast": _transfer_entropy_matrix,
    "attnres_modulate_fast": _attnres_modulate,
    "pid_decomposition_fast": _pid_decomposition,
    "sindy_fit_fast": _sindy_fit,
    "koopman_edmd_solve_fast": _koopman_edmd_solve,
    "extract_phases_fast": _extract_phases,
    "identify_frequencies_fast": _identify_frequencies,
    "pac_matrix_compute": _pac_matrix,
    "estimate_coupling_fast": _estimate_coupling,
    "market_plv_fast": _market_plv,
    "compute_ei_balance_fast": _compute_ei_balance,
    "adjust_ei_ratio_fast": _adjust_ei_ratio,
    "compute_ethical_cost_fast": _compute_ethical_cost,
    "PySparseUPDEStepper.run": _valid("PySparseUPDEStepper.run", **{LAST: BIG}),
    "PyStuartLandauStepper.run": _valid("PyStuartLandauStepper.run", **{LAST: BIG}),
    "PySheafUPDEStepper.run": _valid("PySheafUPDEStepper.run", **{LAST: BIG}),
    "PySplittingStepper.run": _valid("PySplittingStepper.run", **{LAST: BIG}),
    "PyHypergraphStepper.run": _valid("PyHypergraphStepper.run", **{LAST: BIG}),
    "PySimplicialStepper.run": _valid("PySimplicialStepper.run", **{LAST: BIG}),
    "splitting_run_fast": _valid("splitting_run_fast", **{LAST: BIG}),
    "simplicial_run_fast": _valid("simplicial_run_fast", **{LAST: BIG}),
    "delayed_kuramoto_run_fast": _valid("delayed_kuramoto_run_fast", **{LAST: BIG}),
    "torus_run_fast": _valid("torus_run_fast", **{LAST: BIG}),
    "oa_run_fast": _valid("oa_run_fast", **{LAST: BIG}),
    "lyapunov_spectrum_fast": _valid("lyapunov_spectrum_fast", n_steps=BIG),
    "hypergraph_run_fast": _valid("hypergraph_run_fast", **{LAST: BIG}),
    "inertial_run_fast": _inertial_run,
    "swarmalator_run_fast": _swarmalator_run,
    "steady_state_r_fast": _valid("steady_state_r_fast", _7=BIG),
    "trace_sync_transition_fast": _valid("trace_sync_transition_fast", _9=BIG),
    "find_critical_coupling_bif_fast": _valid("find_critical_coupling_bif_fast", _6=BIG),
    "basin_stability_fast": _valid("basin_stability_fast", _5=10**6, _7=10**6),
    "PyLIFEnsemble.step": _valid("PyLIFEnsemble.step", **{LAST: BIG}),
}


class NotInterrupted(AssertionError):
    pass


def interrupt_latency(make: Callable[[], Callable[[], object]], delay: float = 0.2) -> float:
    """Seconds from the signal to KeyboardInterrupt; raises NotInterrupted if the call returned."""
    call = make()
    fired: list[float] = []

    def on_alarm(signum: int, frame: object) -> None:
        fired.append(time.perf_counter())
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        armed = time.perf_counter()
        signal.setitimer(signal.ITIMER_REAL, delay)
        try:
            call()
        except KeyboardInterrupt:
            stopped = time.perf_counter()
        else:
            raise NotInterrupted("the call returned before the signal")
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    finally:
        signal.signal(signal.SIGALRM, previous)
    # The kernel delivered the signal `delay` after arming; the handler ran
    # (and raised) when the call next polled.
    assert fired, "KeyboardInterrupt came from elsewhere"
    return stopped - (armed + delay)
