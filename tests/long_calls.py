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


LONG_CALLS: dict[str, Callable[[], Callable[[], object]]] = {
    "PyUPDEStepper.run": _upde_run,
    "PyUPDEStepper.run_omega_schedule": _upde_omega_schedule,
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
