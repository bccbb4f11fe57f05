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
