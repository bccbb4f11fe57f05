"""Oscillator phase extraction: analytic signals, event streams, symbolic phases, phase quality."""

from __future__ import annotations

import math
import pathlib
import shutil
import subprocess

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp
from numpy.testing import assert_allclose, assert_array_equal

import qor_kernel as qk

TWO_PI = 2.0 * math.pi
INT64_MIN = -(2**63)
INT64_MAX = 2**63 - 1


def circular_distance(a: float, b: float) -> float:
    d = math.fmod(abs(a - b), TWO_PI)
    return min(d, TWO_PI - d)


# ---- analytic signals --------------------------------------------------------


def analytic_reference(real: np.ndarray, imag: np.ndarray, fs: float) -> tuple[float, float, float, float]:
    """Independent reference: NumPy's unwrap and gradient (central inside, one-sided at the ends)."""
    phi = np.arctan2(imag, real)
    amp = np.sqrt(real**2 + imag**2)
    mean = amp.mean()
    quality = 0.0 if mean < 1e-15 else float(np.clip(1.0 - amp.std() / mean, 0.0, 1.0))
    omega = 0.0
    if len(real) >= 2:
        omega = TWO_PI * float(np.median(np.gradient(np.unwrap(phi)) * fs / TWO_PI))
    return float(np.mod(phi[-1], TWO_PI)), omega, float(mean), quality


def test_physical_extract_quarter_turns():
    phase, omega, amplitude, quality = qk.physical_extract(
        np.array([1.0, 0.0, -1.0, 0.0]), np.array([0.0, 1.0, 0.0, -1.0]), 4.0
    )
    assert phase == pytest.approx(1.5 * math.pi, abs=1e-15)
    assert omega == pytest.approx(TWO_PI, rel=1e-15)
    assert (amplitude, quality) == (1.0, 1.0)


@pytest.mark.parametrize("n", [1000, 1001], ids=["even", "odd"])
def test_physical_extract_pure_exponential(n):
    # 3.7 Hz sampled at 100 Hz, amplitude 2.5: the frequency, amplitude and a
    # perfect quality come back; the phase is that of the last sample.
    fs, f, a, phi0 = 100.0, 3.7, 2.5, 0.4
    t = np.arange(n) / fs
    z = a * np.exp(1j * (TWO_PI * f * t + phi0))
    phase, omega, amplitude, quality = qk.physical_extract(z.real.copy(), z.imag.copy(), fs)
    assert omega == pytest.approx(TWO_PI * f, rel=1e-9)
    assert amplitude == pytest.approx(a, rel=1e-14)
    assert quality == pytest.approx(1.0, abs=1e-13)
    assert circular_distance(phase, TWO_PI * f * t[-1] + phi0) < 1e-9
    assert 0.0 <= phase < TWO_PI


@pytest.mark.parametrize("n", [2, 3, 50, 51], ids=["n2", "n3", "n50", "n51"])
def test_physical_extract_matches_numpy_reference(rng, n):
    # Random phase steps within (-pi, pi) and a modulated amplitude.
    steps = rng.uniform(-3.0, 3.0, n)
    phi = np.cumsum(steps)
    amp = rng.uniform(0.5, 2.0, n)
    real, imag = amp * np.cos(phi), amp * np.sin(phi)
    got = qk.physical_extract(real, imag, 250.0)
    want = analytic_reference(real, imag, 250.0)
    assert_allclose(got, want, rtol=1e-12, atol=1e-12)


def test_physical_extract_quality_is_clamped_at_zero():
    # Amplitudes [0, 0, 0, 10]: the standard deviation exceeds the mean.
    _, _, amplitude, quality = qk.physical_extract(np.array([0.0, 0.0, 0.0, 10.0]), np.zeros(4), 1.0)
    assert (amplitude, quality) == (2.5, 0.0)
    # Amplitudes [1, 3]: mean 2, population standard deviation 1.
    assert qk.physical_extract(np.array([1.0, 3.0]), np.zeros(2), 1.0)[3] == 0.5


@pytest.mark.parametrize(
    "real, imag, want",
    [
        (np.array([]), np.array([]), (0.0, 0.0, 0.0, 0.0)),
        (np.array([1.0, 2.0]), np.array([1.0]), (0.0, 0.0, 0.0, 0.0)),
        (np.array([1.0]), np.array([1.0, 2.0]), (0.0, 0.0, 0.0, 0.0)),
        (np.zeros(5), np.zeros(5), (0.0, 0.0, 0.0, 0.0)),
        (np.array([-1.0]), np.array([-1.0]), (1.25 * math.pi, 0.0, math.sqrt(2.0), 1.0)),
        (np.array([1e-16, 1e-16]), np.zeros(2), (0.0, 0.0, 1e-16, 0.0)),
    ],
    ids=["empty", "imag-shorter", "imag-longer", "all-zero", "one-sample", "below-amplitude-floor"],
)
def test_physical_extract_degenerate(real, imag, want):
    assert qk.physical_extract(real, imag, 10.0) == pytest.approx(want, rel=1e-15, abs=0.0)


@pytest.mark.parametrize("fs, omega", [(-4.0, -TWO_PI), (0.0, 0.0)], ids=["negative", "zero"])
def test_physical_extract_sample_rate_only_scales_omega(fs, omega):
    got = qk.physical_extract(np.array([1.0, 0.0, -1.0, 0.0]), np.array([0.0, 1.0, 0.0, -1.0]), fs)
    assert got[1] == pytest.approx(omega, abs=1e-15)
    assert got[2:] == (1.0, 1.0)


def test_physical_extract_nan_propagates_without_raising():
    real = np.cos(np.arange(101) * 0.3)
    imag = np.sin(np.arange(101) * 0.3)
    _, omega, amplitude, quality = qk.physical_extract(real, imag, math.nan)
    assert math.isnan(omega) and amplitude == pytest.approx(1.0) and quality == pytest.approx(1.0)
    # NaN samples in the middle of a long series: the median of unordered
    # values is NaN (and selecting it must not misbehave).
    real[::7] = math.nan
    phase, omega, amplitude, quality = qk.physical_extract(real, imag, 10.0)
    assert math.isnan(omega) and math.isnan(amplitude) and math.isnan(quality)
    assert 0.0 <= phase < TWO_PI


# ---- event streams -----------------------------------------------------------


def event_reference(t: np.ndarray) -> tuple[float, float, float]:
    d = np.diff(t)
    f = float(np.median(1.0 / d))
    omega = TWO_PI * f
    phase = math.fmod(omega / TWO_PI * TWO_PI * (t[-1] - t[0]), TWO_PI)
    return phase, omega, 1.0 / (1.0 + float(d.std() / d.mean()))


def test_event_phase_unit_steps():
    phase, omega, quality = qk.event_phase(np.array([0.0, 1.0, 2.0, 3.0]))
    assert phase == pytest.approx(0.0, abs=1e-12)
    assert (omega, quality) == (TWO_PI, 1.0)


def test_event_phase_of_a_periodic_stream_gives_its_period():
    # 40 events every 0.25 s from t = 1.3: omega = 2*pi / 0.25, whole periods observed.
    t = 1.3 + 0.25 * np.arange(40)
    phase, omega, quality = qk.event_phase(t)
    assert omega == pytest.approx(TWO_PI / 0.25, rel=1e-12)
    assert quality == pytest.approx(1.0, abs=1e-12)
    assert circular_distance(phase, 0.0) < 1e-9


@pytest.mark.parametrize(
    "t, want",
    [
        # Intervals [1, 1, 2]: rates [0.5, 1, 1], median 1; span 4.
        (np.array([0.0, 1.0, 2.0, 4.0]), (0.0, TWO_PI, 1.0 / (1.0 + math.sqrt(2.0) / 4.0))),
        # Intervals [1, 2]: rates [0.5, 1], median 0.75; span 3 -> 4.5 pi -> pi/2; CV 1/3.
        (np.array([0.0, 1.0, 3.0]), (0.5 * math.pi, 1.5 * math.pi, 0.75)),
    ],
    ids=["odd-count", "even-count"],
)
def test_event_phase_hand_values(t, want):
    assert qk.event_phase(t) == pytest.approx(want, rel=1e-14, abs=1e-14)


def test_event_phase_matches_numpy_reference(rng):
    t = np.cumsum(rng.exponential(0.1, 501))
    got = qk.event_phase(t)
    want = event_reference(t)
    assert_allclose(got[1:], want[1:], rtol=1e-13)
    assert circular_distance(got[0], want[0]) < 1e-10


@pytest.mark.parametrize(
    "t",
    [
        np.array([]),
        np.array([1.0]),
        np.array([0.0, 1.0, 1.0, 2.0]),
        np.array([0.0, 2.0, 1.0]),
        np.array([0.0, math.nan, 2.0]),
        np.array([0.0, 1.0, math.inf]),
        np.array([-math.inf, 0.0]),
        # Finite, increasing times whose span and interval sum overflow.
        np.array([-1e308, 0.0, 1e308]),
        # A subnormal interval has an infinite rate, and here the median rate.
        np.array([0.0, 5e-324, 1.0]),
        # Rate and span finite, their accumulated phase is not.
        np.array([0.0, 1e-300, 2e-300, 1e10]),
    ],
    ids=["empty", "one", "repeated", "decreasing", "nan", "inf", "minus-inf", "span-overflow",
         "rate-overflow", "phase-overflow"],
)
def test_event_phase_degenerate_streams_give_zeros(t):
    assert qk.event_phase(t) == (0.0, 0.0, 0.0)


def test_event_phase_one_infinite_rate_does_not_spoil_a_finite_median():
    # Rates [inf, 1, 1, 1]: the median is 1.
    phase, omega, quality = qk.event_phase(np.array([0.0, 5e-324, 1.0, 2.0, 3.0]))
    assert omega == TWO_PI
    assert phase == pytest.approx(0.0, abs=1e-12)
    assert 0.0 < quality < 1.0


# ---- symbolic phases ---------------------------------------------------------


@pytest.mark.parametrize(
    "fn, args, want",
    [
        (qk.ring_phase, (3, 4), 1.5 * math.pi),
        (qk.ring_phase, (4, 4), 0.0),
        (qk.ring_phase, (5, 0), 0.0),
        (qk.ring_phase, (5, 4), math.fmod(5 * TWO_PI / 4, TWO_PI)),
        (qk.ring_phase, (2**64 - 1, 3), math.fmod(float(2**64 - 1) * TWO_PI / 3.0, TWO_PI)),
        (qk.graph_walk_phase, (2, 3), 2 * TWO_PI / 3),
        (qk.graph_walk_phase, (7, 0), 0.0),
        (qk.graph_walk_phase, (3, 3), 0.0),
    ],
    ids=["ring-3of4", "ring-full-turn", "ring-no-states", "ring-past-turn", "ring-largest",
         "walk-2of3", "walk-empty", "walk-end"],
)
def test_scalar_phases(fn, args, want):
    assert fn(*args) == want


def ring_reference(s: np.ndarray, n: int) -> np.ndarray:
    """Exact integer remainder in Python, then the same double expression."""
    return np.array([math.fmod(float(int(x) % n) * TWO_PI / float(n), TWO_PI) for x in s])


EXTREME_INDICES = [INT64_MIN, INT64_MIN + 1, -(2**62), -1, 0, 1, 2**62, INT64_MAX - 1, INT64_MAX]


@pytest.mark.parametrize(
    "n", [1, 2, 3, 4, 7, 1000, 2**31 + 11, 2**32, 2**62 + 5, 2**63 - 25, INT64_MAX],
    ids=lambda n: f"n={n}",
)
def test_ring_phases_fast_matches_exact_remainder(rng, n):
    s = np.concatenate([
        rng.integers(INT64_MIN, INT64_MAX, 300, dtype=np.int64, endpoint=True),
        rng.integers(-3 * min(n, 2**60), 3 * min(n, 2**60), 300, dtype=np.int64),
        np.array(EXTREME_INDICES + [n - 1, -n, -n + 1], dtype=np.int64),
    ])
    assert_array_equal(qk.ring_phases_fast(s, n), ring_reference(s, n))


def test_ring_phases_fast_hand_values():
    assert_array_equal(qk.ring_phases_fast(np.array([-1, 5], dtype=np.int64), 4), [1.5 * math.pi, 0.5 * math.pi])
    assert_array_equal(qk.ring_phases_fast(np.array([-7, 0, 9], dtype=np.int64), 0), [0.0, 0.0, 0.0])
    out = qk.ring_phases_fast(np.array([], dtype=np.int64), 4)
    assert out.dtype == np.float64 and out.shape == (0,)


@settings(max_examples=200, deadline=None)
@given(s=hnp.arrays(np.int64, st.integers(1, 20)), n=st.integers(1, INT64_MAX))
def test_array_forms_agree_with_the_scalar_forms(s, n):
    # The array form reduces into [0, n) first; the scalar form of that
    # reduced index is the same double expression.
    assert_array_equal(qk.ring_phases_fast(s, n), [qk.ring_phase(int(x) % n, n) for x in s])
    out = qk.transition_qualities_fast(s, n, 0.5)
    want = [0.5] + [qk.transition_quality(abs(int(b) - int(a)), n) for a, b in zip(s[:-1], s[1:])]
    assert_array_equal(out, want)


@pytest.mark.parametrize(
    "s, n, want",
    [
        ([0, 2, 1, 1], 10, [0.0, 4 * math.pi / 3, 0.0, 0.0]),
        ([7], 4, [1.5 * math.pi]),
        ([-1], 4, [1.5 * math.pi]),
        ([7], 0, [0.0]),
        ([5, 5, 5], 3, [0.0, 0.0, 0.0]),
        ([], 3, []),
        # Path lengths 0, 2^63, 2^64 saturated to 2^64 - 1 (2^64 as a double).
        ([INT64_MIN, 0, INT64_MIN], 3, [0.0, math.pi, 0.0]),
        # n_states is not used for two or more indices, however large.
        ([0, 1], 2**64 - 1, [0.0, 0.0]),
    ],
    ids=["example", "single", "single-negative", "single-no-states", "constant", "empty", "saturating",
         "n-unused"],
)
def test_graph_walk_phases_fast_hand_values(s, n, want):
    out = qk.graph_walk_phases_fast(np.array(s, dtype=np.int64), n)
    assert out.dtype == np.float64
    assert_allclose(out, want, rtol=1e-15, atol=0.0)


def test_graph_walk_phases_fast_matches_numpy_reference(rng):
    s = rng.integers(-50, 50, 1000)
    p = np.concatenate([[0], np.cumsum(np.abs(np.diff(s)))])
    # The same double expression as a user would write it, so equal bit for bit.
    want = np.fmod(p * TWO_PI / p[-1], TWO_PI)
    assert_array_equal(qk.graph_walk_phases_fast(s, 0), want)


@pytest.mark.parametrize(
    "fn, s, n",
    [
        (qk.ring_phases_fast, [1], 2**63),
        (qk.ring_phases_fast, [], 2**64 - 1),
        (qk.graph_walk_phases_fast, [1], 2**63),
    ],
    ids=["ring", "ring-empty", "walk-single"],
)
def test_n_states_beyond_signed_range_is_refused(fn, s, n):
    with pytest.raises(ValueError) as info:
        fn(np.array(s, dtype=np.int64), n)
    assert str(info.value) == f"n_states must be below 2**63 = 9223372036854775808, got {n}"


# ---- transition quality ------------------------------------------------------


@pytest.mark.parametrize(
    "k, n, want",
    [(0, 10, 0.2), (1, 10, 1.0), (3, 10, 0.8), (50, 10, 0.1), (3, 0, 0.1), (0, 0, 0.2), (1, 0, 1.0),
     (2**64 - 1, 2**64 - 1, 0.1), (11, 10, 0.1)],
    ids=["stay", "one-step", "three-steps", "floor", "no-states", "stay-no-states", "one-step-no-states",
         "largest", "exact-floor"],
)
def test_transition_quality(k, n, want):
    assert qk.transition_quality(k, n) == pytest.approx(want, rel=1e-15)


def test_transition_qualities_fast_hand_values():
    out = qk.transition_qualities_fast(np.array([2, 3, 3, 7], dtype=np.int64), 10, 0.9)
    assert_allclose(out, [0.9, 1.0, 0.2, 0.7], rtol=1e-15)
    # The exact distance of the extreme indices is 2^64 - 1.
    out = qk.transition_qualities_fast(np.array([INT64_MIN, INT64_MAX, INT64_MIN + 1], dtype=np.int64), 2**64 - 1, -3.0)
    assert_array_equal(out, [-3.0, 0.1, 0.1])
    assert qk.transition_qualities_fast(np.array([], dtype=np.int64), 3, 0.5).shape == (0,)


@pytest.mark.parametrize("q0", [math.nan, math.inf, -math.inf], ids=["nan", "inf", "minus-inf"])
@pytest.mark.parametrize("s", [[1, 2], []], ids=["values", "empty"])
def test_transition_qualities_fast_refuses_non_finite_initial_quality(s, q0):
    with pytest.raises(ValueError) as info:
        qk.transition_qualities_fast(np.array(s, dtype=np.int64), 10, q0)
    assert str(info.value) == "initial_quality must be a finite float"


# ---- quality scorer ----------------------------------------------------------


S = qk.PyPhaseQualityScorer


@pytest.mark.parametrize(
    "scorer, q, a, want",
    [
        (S(), [0.5, 2.0], [1.0, 1.0], 0.75),
        (S(), [1.0, 0.0, 0.5], [1.0, 3.0], 0.25),
        (S(), [1.0, 0.0], [1.0, 3.0, 7.0], 0.25),
        (S(), [math.nan, 0.8, 0.2], [1.0, 1.0, math.inf], 0.8),
        (S(), [1.0, 0.0], [-5.0, 1.0], 1e-12 / (1.0 + 1e-12)),
        (S(), [-1.0, 0.5], [1.0, 1.0], 0.25),
        (S(), [math.nan], [1.0], 0.0),
        (S(), [], [1.0], 0.0),
        (S(), [0.5], [], 0.0),
        (S(math.nan, 0.3), [0.5], [1.0], 0.0),
        (S(0.1, math.inf), [0.5], [1.0], 0.0),
        # Weights near the top of the range: their sum overflows, the mean does not.
        (S(), [1.0, 0.0], [1e308, 1e308], 0.5),
        (S(), [0.2, 0.2, 1.0], [1.7e308, 1.7e308, 1e-300], 0.2),
    ],
    ids=["example", "extra-quality", "extra-amplitude", "non-finite-skipped", "negative-amplitude",
         "clamped-below", "nothing-usable", "no-qualities", "no-amplitudes", "nan-threshold", "inf-min-quality",
         "weight-overflow", "weight-overflow-tiny"],
)
def test_score(scorer, q, a, want):
    assert scorer.score(q, a) == pytest.approx(want, rel=1e-15, abs=0.0)


@pytest.mark.parametrize(
    "scorer, q, want",
    [
        (S(), [0.05, 0.2], False),
        (S(), [0.05, 0.05, 0.2], True),
        (S(), [], True),
        (S(), [math.nan, 0.5], False),
        (S(), [math.nan, math.inf, 0.5], True),
        (S(), [0.1, 0.1, 0.1], False),
        (S(0.6), [0.5, 0.5, 0.7], True),
        (S(math.inf), [1.0], True),
        (S(-math.inf), [1.0], True),
    ],
    ids=["half-is-not-more", "two-of-three", "empty", "nan-is-bad", "non-finite-are-bad", "at-threshold-is-good",
         "own-threshold", "inf-threshold", "minus-inf-threshold"],
)
def test_is_collapsed(scorer, q, want):
    assert scorer.is_collapsed(q) is want


@pytest.mark.parametrize(
    "scorer, q, want",
    [
        (S(), [0.2, 0.5, 1.5], [0.0, 0.5, 1.0]),
        (S(), [0.3, math.nan, math.inf], [0.3, 0.0, 0.0]),
        (S(min_quality=-1.0), [-0.5, -2.0], [0.0, 0.0]),
        (S(min_quality=math.nan), [0.5, 0.9], [0.0, 0.0]),
        (S(), [], []),
    ],
    ids=["example", "at-minimum-and-non-finite", "negative-minimum", "nan-minimum", "empty"],
)
def test_downweight_mask(scorer, q, want):
    out = scorer.downweight_mask(q)
    assert type(out) is list and out == want


def test_scorer_takes_thresholds_as_given():
    s = S(-5.0, 7.0)
    assert s.is_collapsed([-6.0, 0.0]) is False
    assert s.downweight_mask([7.0, 1.0]) == [1.0, 0.0]
    assert S(collapse_threshold=0.5).is_collapsed([0.4, 0.4]) is True


# ---- engine helper -----------------------------------------------------------

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.mark.slow
def test_fmod_two_pi_is_the_library_remainder_bit_for_bit(tmp_path):
    # The unwrapping of analytic phases reduces by 2pi without calling fmod;
    # the shortcut must give fmod's exact result, which a few ulps of tolerance
    # in the tests above could not tell apart. Header-only, so any compiler will do.
    compiler = shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    exe = tmp_path / "fmod_two_pi_checks"
    build = subprocess.run(
        [compiler, "-std=c++20", "-O2", f"-I{ROOT / 'src'}", str(ROOT / "tests" / "cpp" / "fmod_two_pi_checks.cpp"),
         "-o", str(exe)],
        capture_output=True, text=True, timeout=300,
    )
    if build.returncode != 0:
        pytest.fail(f"building the checks failed:\n{build.stderr}")
    run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.startswith("OK ")
