"""Ctrl-C stops long calls: KeyboardInterrupt within a fraction of a second,
objects left usable and in the state of a failed call."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import qor_kernel as qk
from long_calls import LONG_CALLS, interrupt_latency

# Generous against a loaded machine: an uninterruptible call would run for
# many seconds (tens for most entries) before the test could notice.
MAX_LATENCY = 1.0


@pytest.mark.parametrize("name", sorted(LONG_CALLS), ids=str)
def test_long_call_stops_on_signal(name):
    assert interrupt_latency(LONG_CALLS[name]) < MAX_LATENCY


def test_interrupted_stepper_is_left_as_after_a_failed_run():
    n = 16
    rng = np.random.default_rng(5)
    om, ph = rng.normal(size=n), rng.uniform(0, 2 * np.pi, n)
    knm, al = rng.uniform(0, 0.5, n * n), np.zeros(n * n)
    s = qk.PyUPDEStepper(n, dt=0.01, method="rk45")
    s.set_plasticity(0.01, 0.001, 1.0)
    ph_in = ph.copy()
    assert interrupt_latency(lambda: lambda: s.run(ph_in, om, knm, 0.0, 0.0, al, 10**9), delay=0.05) < MAX_LATENCY
    # The given phases are untouched (a run works on a copy), the coupling
    # carries the plasticity of the completed steps only, and the stepper is
    # free and goes on from its state like any other.
    np.testing.assert_array_equal(ph_in, ph)
    assert np.all(np.isfinite(knm)) and s.last_dt > 0.0
    assert np.all(np.isfinite(s.run(ph, om, knm, 0.0, 0.0, al, 5)))


def test_interrupted_lif_step_changes_nothing_and_long_steps_equal_split_ones():
    ens = qk.PyLIFEnsemble(2, 3, noise_std=0.0)
    currents = np.array([0.5, 0.2])
    ens.step(currents, 1000)
    v, spikes = ens.voltages(), ens.spike_counts()
    assert interrupt_latency(lambda: lambda: ens.step(currents, 10**12), delay=0.05) < MAX_LATENCY
    np.testing.assert_array_equal(ens.voltages(), v)
    np.testing.assert_array_equal(ens.spike_counts(), spikes)
    # A long step runs in slices between which it can stop; the slices give
    # the same state as one pass.
    split = qk.PyLIFEnsemble(2, 3, noise_std=0.0)
    ens.step(currents, 10**6 + 7)
    split.step(currents, 1000)
    split.step(currents, 500_000)
    split.step(currents, 500_007)
    np.testing.assert_array_equal(ens.voltages(), split.voltages())
    np.testing.assert_array_equal(ens.spike_counts(), split.spike_counts())


def test_a_handler_that_does_not_raise_lets_the_call_finish():
    n = 8
    s = qk.PyUPDEStepper(n, dt=0.01)
    calls = []
    previous = signal.signal(signal.SIGALRM, lambda *_: calls.append(1))
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.01)
        started = time.perf_counter()
        while time.perf_counter() - started < 0.05 and not calls:
            s.run(np.zeros(n), np.ones(n), np.zeros(n * n), 0.0, 0.0, np.zeros(n * n), 10**5)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert calls == [1]


@pytest.mark.slow
def test_ctrl_c_from_outside_reaches_a_running_call():
    # The terminal's Ctrl-C: SIGINT from another process, Python's handler.
    # (A shell starts background jobs with SIGINT ignored, and an interpreter
    # started so keeps ignoring it: the child installs the handler itself.)
    child = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent("""
            import signal
            signal.signal(signal.SIGINT, signal.default_int_handler)
            import numpy as np, qor_kernel as qk, sys, time
            s = qk.PyUPDEStepper(64, dt=0.01)
            print("ready", flush=True)
            try:
                s.run(np.zeros(64), np.ones(64), np.full(4096, 0.1), 0.0, 0.0, np.zeros(4096), 10**9)
            except KeyboardInterrupt:
                print("interrupted", flush=True)
        """)],
        stdout=subprocess.PIPE, text=True,
    )
    with child:
        try:
            assert child.stdout.readline() == "ready\n"
            time.sleep(0.3)
            os.kill(child.pid, signal.SIGINT)
            out, _ = child.communicate(timeout=30)
        finally:
            child.kill()
    assert out == "interrupted\n" and child.returncode == 0


@pytest.mark.parametrize(
    "call",
    [
        lambda x: qk.cross_recurrence_matrix_fast(x, x[::-1].copy(), 3000, 100, 14.0),
        lambda x: qk.correlation_integral_fast(x, 3000, 100, np.array([13.0, 14.0, 15.0]), max_pairs=10**12),
        lambda x: qk.correlation_integral_fast(x, 3000, 100, np.array([13.0, 14.0, 15.0]), max_pairs=10**6),
    ],
    ids=["rows on the pool", "all pairs", "sampled pairs"],
)
def test_signals_whose_handlers_return_leave_a_polled_loop_result_unchanged(call):
    # Handlers run on every poll that finds a signal; when they return, the
    # loop goes on and the result is the undisturbed one.
    x = np.random.default_rng(2).normal(size=3000 * 100)
    expected = call(x)
    calls = []
    previous = signal.signal(signal.SIGALRM, lambda *_: calls.append(1))
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
        got = call(x)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert calls
    np.testing.assert_array_equal(got, expected)
