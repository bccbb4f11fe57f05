"""Oscillator phase extraction against the NumPy (and plain Python) a user would write."""

import math

import numpy as np

import qor_kernel as qk
from harness import case

rng = np.random.default_rng(5201)
TWO_PI = 2.0 * math.pi
N = 10**6
N_STATES = 1000


def ring_phases_ref(s, n):
    return np.fmod(np.mod(s, n) * TWO_PI / n, TWO_PI)


def transition_qualities_ref(s, n, q0):
    k = np.abs(np.diff(s))
    q = np.where(k == 0, 0.2, np.where(k == 1, 1.0, np.maximum(0.1, 1.0 - (k - 1) / n)))
    return np.concatenate(([q0], q))


def graph_walk_phases_ref(s):
    p = np.concatenate(([0], np.cumsum(np.abs(np.diff(s)))))
    return np.fmod(p * TWO_PI / max(p[-1], 1), TWO_PI)


def physical_extract_ref(real, imag, fs):
    phi = np.arctan2(imag, real)
    amp = np.sqrt(real * real + imag * imag)
    mean = amp.mean()
    quality = float(np.clip(1.0 - amp.std() / mean, 0.0, 1.0)) if mean >= 1e-15 else 0.0
    omega = TWO_PI * float(np.median(np.gradient(np.unwrap(phi)) * fs / TWO_PI))
    return float(np.mod(phi[-1], TWO_PI)), omega, float(mean), quality


def event_phase_ref(t):
    d = np.diff(t)
    omega = TWO_PI * float(np.median(1.0 / d))
    phase = math.fmod(omega / TWO_PI * TWO_PI * (t[-1] - t[0]), TWO_PI)
    return phase, omega, 1.0 / (1.0 + float(d.std() / d.mean()))


@case("ring_phases_fast", size="N=10^6 n=1000", reference="np.fmod(np.mod(s, n) * 2pi / n, 2pi)",
      target=(">=", 5.0), rtol=0.0, atol=0.0)
def _():
    s = rng.integers(-3 * N_STATES, 3 * N_STATES, N)
    return (lambda: qk.ring_phases_fast(s, N_STATES)), (lambda: ring_phases_ref(s, N_STATES))


@case("transition_qualities_fast", size="N=10^6 n=1000", reference="np.where over np.abs(np.diff(s))",
      target=(">=", 5.0), rtol=0.0, atol=0.0)
def _():
    s = np.cumsum(rng.integers(-3, 4, N))
    return (lambda: qk.transition_qualities_fast(s, N_STATES, 0.5)), (
        lambda: transition_qualities_ref(s, N_STATES, 0.5))


@case("graph_walk_phases_fast", size="N=10^6", reference="np.fmod(cumsum(|diff|) * 2pi / L, 2pi)",
      rtol=0.0, atol=0.0)
def _():
    s = np.cumsum(rng.integers(-3, 4, N))
    return (lambda: qk.graph_walk_phases_fast(s, N_STATES)), (lambda: graph_walk_phases_ref(s))


@case("ring_phase", size="scalar", reference="math.fmod(s * 2pi / n, 2pi)", max_time=0.3e-6, rtol=0.0, atol=0.0)
def _():
    return (lambda: qk.ring_phase(3, 4)), (lambda: math.fmod(3 * TWO_PI / 4, TWO_PI))


@case("transition_quality", size="scalar", reference="Python if/else and max", max_time=0.3e-6, rtol=0.0, atol=0.0)
def _():
    def ref(k, n):
        if k == 0:
            return 0.2
        if k == 1:
            return 1.0
        return 0.1 if n == 0 else max(0.1, 1.0 - (k - 1) / n)

    return (lambda: qk.transition_quality(3, 10)), (lambda: ref(3, 10))


@case("physical_extract", size="N=10^5", reference="np.arctan2 + np.unwrap + np.gradient + np.median",
      rtol=1e-9, atol=1e-9)
def _():
    n = 10**5
    phi = np.cumsum(rng.uniform(-1.0, 2.0, n))
    amp = rng.uniform(0.5, 1.5, n)
    real, imag = amp * np.cos(phi), amp * np.sin(phi)
    return (lambda: qk.physical_extract(real, imag, 1000.0)), (lambda: physical_extract_ref(real, imag, 1000.0))


@case("event_phase", size="N=10^5", reference="np.median(1/np.diff(t)) + std/mean", rtol=1e-12, atol=1e-9)
def _():
    t = np.cumsum(rng.exponential(0.01, 10**5))
    return (lambda: qk.event_phase(t)), (lambda: event_phase_ref(t))
