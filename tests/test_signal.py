"""Poincare sections, dominant frequencies, analytic-signal phases, envelopes,
carrier decoding and ordinal patterns."""

from __future__ import annotations

import math

import numpy as np
import pytest
import scipy.signal
from numpy.testing import assert_allclose, assert_array_equal

import qor_kernel as qk
import reference_signal as ref
from conftest import run_python

TWO_PI = 6.283185307179586
LN2 = 0.6931471805599453


def assert_crossings_equal(ours, expected, rtol=1e-12, atol=1e-12):
    assert ours[2] == expected[2]
    assert ours[0].shape == expected[0].shape and ours[1].shape == expected[1].shape
    assert_allclose(ours[0], expected[0], rtol=rtol, atol=atol)
    assert_allclose(ours[1], expected[1], rtol=rtol, atol=atol)


# ---- hyperplane section ------------------------------------------------------

LINE = np.array([-1.0, 0.0, 0.0, 0.0, 1.0, 0.0])  # (-1, 0) -> (0, 0) -> (1, 0)


@pytest.mark.parametrize(
    "normal, kwargs, points, times",
    [
        ([1.0, 0.0], {}, [0.0, 0.0], [1.0]),
        ([2.0, 0.0], {}, [0.0, 0.0], [1.0]),
        ([1.0, 0.0], {"direction": "both"}, [], []),
        ([1.0, 0.0], {"direction": "negative"}, [], []),
        ([-1.0, 0.0], {"direction": "negative"}, [0.0, 0.0], [1.0]),
        ([1.0, 0.0], {"offset": 0.5, "direction": "both"}, [0.5, 0.0], [1.5]),
        ([1.0, 0.0], {"offset": -0.5}, [-0.5, 0.0], [0.5]),
        ([0.0, 1.0], {"direction": "both"}, [], []),
    ],
    ids=["positive-ends-on-plane", "normal-scaled", "both-needs-strict-sign-change", "negative-none",
         "negative-flipped-normal", "offset-both", "offset-positive", "parallel-plane"],
)
def test_poincare_section_line(normal, kwargs, points, times):
    out = qk.poincare_section_fast(LINE, 3, 2, np.array(normal), **kwargs)
    assert_array_equal(out[0], points)
    assert_array_equal(out[1], times)
    assert out[2] == len(times)


def test_poincare_section_flat_segment_interpolates_halfway():
    # sigma goes from -1e-16 to 0.0: a step below 1e-15 takes alpha = 0.5.
    traj = np.array([-1e-16, 5.0, 0.0, 7.0])
    pts, times, count = qk.poincare_section_fast(traj, 2, 2, np.array([1.0, 0.0]))
    assert count == 1
    assert_array_equal(times, [0.5])
    assert_array_equal(pts, [-0.5e-16, 6.0])


@pytest.mark.parametrize("direction", ["positive", "negative", "both"])
def test_poincare_section_matches_reference(rng, direction):
    t, d = 4000, 3
    traj = np.cumsum(rng.normal(size=t * d)).reshape(t, d)
    traj = (traj - traj.mean(axis=0)).reshape(-1)
    normal = rng.normal(size=d)
    ours = qk.poincare_section_fast(traj, t, d, normal, 0.3, direction)
    expected = ref.poincare_section(traj, t, d, normal, 0.3, direction)
    assert ours[2] > 10
    assert_crossings_equal(ours, expected, atol=1e-9)
    assert np.all(np.diff(ours[1]) > 0)


def test_circle_crosses_once_per_turn():
    turns, per_turn = 25, 40
    s = np.arange(turns * per_turn + 1)
    angle = TWO_PI * s / per_turn + 0.1
    traj = np.column_stack((np.cos(angle), np.sin(angle))).reshape(-1)
    pts, times, count = qk.poincare_section_fast(traj, len(s), 2, np.array([0.0, 1.0]))
    # The upward crossings of y = 0 happen at angle 0 (mod 2*pi), x = 1.
    assert count == turns
    assert_allclose(np.diff(times), per_turn, rtol=1e-12)
    # On the chord between two samples, at most (step angle)^2/8 inside the circle.
    assert_allclose(pts.reshape(-1, 2)[:, 0], 1.0, atol=(TWO_PI / per_turn) ** 2 / 8)
    assert_allclose(pts.reshape(-1, 2)[:, 1], 0.0, atol=1e-12)
    both = qk.poincare_section_fast(traj, len(s), 2, np.array([0.0, 1.0]), direction="both")
    assert both[2] == 2 * turns


@pytest.mark.parametrize("t", [0, 1], ids=["T=0", "T=1"])
def test_poincare_section_without_segments(t):
    pts, times, count = qk.poincare_section_fast(np.zeros(2 * t), t, 2, np.array([1.0, 0.0]))
    assert (pts.size, times.size, count) == (0, 0, 0)
    assert pts.dtype == times.dtype == np.float64


@pytest.mark.parametrize(
    "args, message",
    [
        ((LINE, 3, 2, np.array([1.0, 0.0]), 0.0, "Positive"), "direction must be 'positive', 'negative', or 'both'"),
        ((LINE[:5], 3, 2, np.array([1.0]), 0.0, "up"), "direction must be 'positive', 'negative', or 'both'"),
        ((LINE[:5], 3, 2, np.array([1.0]), 0.0, "both"), "trajectory length 5 != T*d = 6"),
        ((LINE, 3, 2, np.array([1.0]), 0.0, "both"), "normal length 1 != d = 2"),
        ((LINE, 3, 2, np.array([1e-16, 0.0]), 0.0, "both"), "normal vector has zero length"),
        ((np.zeros(0), 5, 0, np.zeros(0), 0.0, "both"), "normal vector has zero length"),
        ((LINE, 2**62, 4, np.zeros(4), 0.0, "both"), None),
    ],
    ids=["direction-case", "direction-before-lengths", "traj-length", "normal-length", "normal-zero", "d-zero",
         "T*d-overflow"],
)
def test_poincare_section_checks(args, message):
    with pytest.raises(ValueError) as info:
        qk.poincare_section_fast(*args)
    if message is not None:
        assert str(info.value) == message
    else:
        assert "T*d" in str(info.value)


def test_poincare_sections_across_task_boundaries(rng):
    # Long enough for several parallel blocks; crossings near block edges
    # must be found once each, in order.
    t, d = 150_000, 2
    s = np.arange(t) * 0.37
    traj = np.column_stack((np.cos(s), np.sin(s))).reshape(-1) + 0.01 * rng.normal(size=t * d)
    normal = np.array([0.3, 1.0])
    for direction in ("positive", "both"):
        assert_crossings_equal(qk.poincare_section_fast(traj, t, d, normal, 0.0, direction),
                               ref.poincare_section(traj, t, d, normal, 0.0, direction), atol=1e-9)
    th = np.mod(s, TWO_PI)
    assert_crossings_equal(qk.phase_poincare_fast(th, t, 1), ref.phase_poincare(th, t, 1))


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_non_finite_inputs_end_normally(bad):
    # No check covers these values; the calls must still return their
    # documented shapes.
    x = np.sin(np.arange(64.0))
    x[10] = bad
    assert qk.poincare_section_fast(x, 32, 2, np.array([1.0, 0.0]))[2] >= 0
    assert qk.poincare_section_fast(np.sin(np.arange(64.0)), 32, 2, np.array([bad, 1.0]))[2] >= 0
    assert qk.phase_poincare_fast(x, 64, 1)[2] >= 0
    assert qk.identify_frequencies_fast(x, 2, 32, 10.0).size >= 1
    assert qk.identify_frequencies_fast(np.sin(np.arange(64.0)), 2, 32, bad).size >= 1
    phases, amps, inst, dom = qk.extract_phases_fast(x, 10.0)
    assert phases.size == amps.size == inst.size == 64
    assert qk.carrier_decode_fast(np.array([bad]), np.ones(9), 3).size == 9
    assert qk.ordinal_pattern_sequence(x, 4).size == 61
    assert 0.0 <= qk.transition_entropy(x, 4) <= 1.0


# ---- phase section -----------------------------------------------------------


def test_phase_poincare_uniform_advance():
    th = np.arange(40) * 0.5
    pts, times, count = qk.phase_poincare_fast(th, 40, 1)
    alpha = (TWO_PI - 6.0) / ((6.5 - TWO_PI) + TWO_PI - 6.0)
    assert count == 3
    assert times[0] == pytest.approx(12 + alpha, abs=1e-12)
    assert alpha == pytest.approx(0.566, abs=1e-3)
    # The crossing point is the raw (unwrapped here) phase at the crossing.
    assert_allclose(pts, [TWO_PI, 2 * TWO_PI, 3 * TWO_PI], rtol=1e-12)


def test_phase_poincare_samples_every_oscillator_on_wrapped_input(rng):
    t, n = 3000, 4
    omegas = np.array([0.31, 0.05, -0.2, 0.7])
    raw = omegas * np.arange(t)[:, None] + rng.uniform(0, TWO_PI, n)
    wrapped = np.mod(raw, TWO_PI)
    for idx, section in ((0, 0.0), (2, 1.0), (3, -2.5)):
        ours = qk.phase_poincare_fast(wrapped.reshape(-1), t, n, oscillator_idx=idx, section_phase=section)
        expected = ref.phase_poincare(wrapped.reshape(-1), t, n, idx, section)
        assert_crossings_equal(ours, expected)
        # One crossing per turn of the reference, whichever way it turns.
        turns = abs(raw[-1, idx] - raw[0, idx]) / TWO_PI
        assert abs(ours[2] - turns) <= 1
    # A backwards-running reference wraps upward through the section instead.
    back = qk.phase_poincare_fast(wrapped.reshape(-1), t, n, oscillator_idx=2)
    assert back[2] == ref.phase_poincare(wrapped.reshape(-1), t, n, 2)[2] > 0


def test_phase_poincare_single_sample_has_no_crossing():
    pts, times, count = qk.phase_poincare_fast(np.array([1.0, 2.0]), 1, 2, 1)
    assert (pts.size, times.size, count) == (0, 0, 0)


@pytest.mark.parametrize(
    "args, message",
    [
        ((np.zeros(5), 2, 3), "phases length 5 != T*N = 6"),
        ((np.zeros(5), 2, 3, 7), "phases length 5 != T*N = 6"),
        ((np.zeros(6), 2, 3, 3), "oscillator_idx 3 >= N = 3"),
        ((np.zeros(0), 0, 0, 0), "oscillator_idx 0 >= N = 0"),
        ((np.zeros(0), 0, 3, 1), "t must be at least 1 (the first sample holds the reference phase)"),
    ],
    ids=["length", "length-before-index", "index", "index-with-no-oscillators", "no-samples"],
)
def test_phase_poincare_checks(args, message):
    with pytest.raises(ValueError) as info:
        qk.phase_poincare_fast(*args)
    assert str(info.value) == message


# ---- dominant frequencies ----------------------------------------------------


def sine(period, n=200, phase=0.0, amplitude=1.0):
    return amplitude * np.sin(TWO_PI * np.arange(n) / period + phase)


@pytest.mark.parametrize(
    "channels, expected",
    [
        ([sine(20)], [5.0]),
        ([sine(20), sine(19)], [5.0]),
        ([sine(20), sine(10)], [5.0, 10.0]),
        ([np.full(200, 3.0), sine(20)], [0.0, 5.0]),
        ([sine(20) + 0.3 * sine(5) + 0.2 * sine(4, phase=1.0)], [5.0]),
        ([sine(10), np.zeros(200), sine(20, phase=1.0)], [0.0, 5.0, 10.0]),
        ([np.arange(200.0), sine(20)], [0.0, 5.0]),
        ([sine(199, n=200)], [0.0]),
    ],
    ids=["period-20", "within-resolution-merged", "distinct", "constant-channel", "sum-of-sines",
         "unsorted-channels", "ramp-without-peak", "period-beyond-half"],
)
def test_identify_frequencies_cases(channels, expected):
    data = np.concatenate(channels)
    assert_array_equal(qk.identify_frequencies_fast(data, len(channels), 200, 100.0), expected)


@pytest.mark.parametrize(
    "n_ch, n, expected",
    [(2, 3, [0.0]), (2, 2, []), (0, 100, []), (1, 5, [0.0])],
    ids=["N=3", "N=2", "no-channels", "N=5-too-short"],
)
def test_identify_frequencies_degenerate(rng, n_ch, n, expected):
    out = qk.identify_frequencies_fast(rng.normal(size=n_ch * n), n_ch, n, 10.0)
    assert out.dtype == np.float64
    assert_array_equal(out, expected)


def test_identify_frequencies_matches_reference(rng):
    n_ch, n, fs = 12, 301, 250.0
    t = np.arange(n)
    data = np.concatenate(
        [np.sin(TWO_PI * t / rng.uniform(6, 60) + rng.uniform(0, 6)) + 0.4 * rng.normal(size=n) for _ in range(n_ch)]
    )
    extra = np.concatenate((data, rng.normal(size=50)))  # read only up to n_ch*n
    expected = ref.identify_frequencies(data, n_ch, n, fs)
    assert_allclose(qk.identify_frequencies_fast(extra, n_ch, n, fs), expected, rtol=1e-15)
    assert len(expected) > 3


def test_identify_frequencies_checks_length():
    with pytest.raises(ValueError) as info:
        qk.identify_frequencies_fast(np.zeros(599), 3, 200, 100.0)
    assert str(info.value) == "data must hold at least n_ch*n_samples = 600 values, got 599"
    with pytest.raises(ValueError, match="n_ch\\*n_samples"):
        qk.identify_frequencies_fast(np.zeros(4), 2**40, 2**40, 1.0)


# ---- analytic-signal phases --------------------------------------------------


def test_extract_phases_of_a_cosine_advance_uniformly():
    x = np.cos(TWO_PI * 5 * np.arange(100) / 100)
    phases, amps, inst, dom = qk.extract_phases_fast(x, 100.0)
    assert dom == 5.0
    # Phase 0 may come out just below 2*pi: compare as angles.
    expected = TWO_PI * 5 * np.arange(100) / 100
    assert_allclose(np.angle(np.exp(1j * (phases - expected))), 0.0, atol=1e-12)
    assert np.all((phases >= 0) & (phases < TWO_PI))
    assert inst[0] == 0.0
    assert_allclose(inst[1:], 5.0, atol=1e-10)
    assert_allclose(amps, 1.0, atol=1e-12)


@pytest.mark.parametrize("n", [0, 1, 3])
def test_extract_phases_short_signal(n):
    phases, amps, inst, dom = qk.extract_phases_fast(np.ones(n), 10.0)
    assert phases.size == amps.size == inst.size == 0 and dom == 0.0


def test_extract_phases_of_zeros():
    phases, amps, inst, dom = qk.extract_phases_fast(np.zeros(16), 8.0)
    assert dom == 0.5
    for arr in (phases, amps, inst):
        assert_array_equal(arr, np.zeros(16))


def test_extract_phases_ties_go_to_the_lower_bin():
    # A unit impulse has |X_k| = 1 exactly in every bin.
    impulse = np.zeros(12)
    impulse[0] = 1.0
    assert qk.extract_phases_fast(impulse, 12.0)[3] == 1.0
    # Impulses four apart: |X_k| = |1 + e^(-i*pi*k)| is exactly 2 in bins 2
    # and 4 of N = 8 (their twiddles are exactly 1) and about 0 elsewhere.
    pair = np.array([1.0, 0, 0, 0, 1.0, 0, 0, 0])
    assert qk.extract_phases_fast(pair, 8.0)[3] == 2.0


@pytest.mark.parametrize("n", [4, 5, 17, 64, 257, 600, 1031], ids=lambda n: f"N={n}")
def test_extract_phases_matches_direct_sums(rng, n):
    x = np.cumsum(rng.normal(size=n)) + 3.0 * np.sin(np.arange(n) * 0.3)
    fs = 37.0
    phases, amps, inst, dom = qk.extract_phases_fast(x, fs)
    r_phases, r_amps, r_inst, r_dom = ref.extract_phases(x, fs)
    scale = np.abs(x).sum()
    tol = 1e-13 * scale
    assert_allclose(amps, r_amps, atol=tol)
    # Phases agree as angles (a value next to 0 may sit next to 2*pi in the other).
    diff = np.angle(np.exp(1j * (phases - r_phases)))
    assert np.all(np.abs(diff) * np.maximum(amps, 1e-300) <= tol * 10)
    assert np.all((phases >= 0) & (phases < TWO_PI))
    assert_allclose(inst, r_inst, atol=1e-9 * fs)
    assert dom == r_dom


@pytest.mark.parametrize("n", [8, 9, 63, 64, 1000, 1001], ids=lambda n: f"N={n}")
def test_analytic_signal_against_fft_hilbert(rng, n):
    # Same analytic spectrum as the FFT-based transform, except that for an
    # odd N the top positive bin N//2 stays single here where the FFT form
    # doubles it: subtract that bin's second copy from the FFT result.
    x = rng.normal(size=n)
    phases, amps, _, _ = qk.extract_phases_fast(x, 1.0)
    z = scipy.signal.hilbert(x)
    if n % 2:
        top = n // 2
        z = z - np.fft.fft(x)[top] * np.exp(2j * np.pi * top * np.arange(n) / n) / n
    assert_allclose(amps, np.abs(z), atol=1e-11)
    assert_allclose(amps * np.exp(1j * phases), z, atol=1e-11)


# ---- envelope and modulation depth -------------------------------------------


@pytest.mark.parametrize(
    "amplitudes, window, expected",
    [
        ([3.0, 4.0], 2, [math.sqrt(12.5)] * 2),
        ([1.0, 1.0, 1.0, 1.0], 2, [1.0, 1.0, 1.0, 1.0]),
        ([1.0, -2.0, 3.0, -0.5], 1, [1.0, 2.0, 3.0, 0.5]),
        ([1.0, -2.0, 3.0], 0, [1.0, -2.0, 3.0]),
        ([1.0, 2.0], 3, [0.0, 0.0]),
        ([], 3, []),
        ([], 0, []),
        ([2.0, 2.0, 4.0, 4.0], 3, [math.sqrt(8.0)] * 3 + [math.sqrt(12.0)]),
    ],
    ids=["two-values", "constant", "window-1-abs", "window-0-copy", "shorter-than-window", "empty", "empty-window-0",
         "leading-values-repeat"],
)
def test_extract_envelope_cases(amplitudes, window, expected):
    out = qk.extract_envelope_fast(np.array(amplitudes, dtype=np.float64), window)
    assert out.dtype == np.float64
    assert_allclose(out, expected, rtol=1e-15)


def test_extract_envelope_copy_is_new():
    a = np.array([1.0, 2.0])
    out = qk.extract_envelope_fast(a, 0)
    assert not np.shares_memory(a, out)


@pytest.mark.parametrize(
    "n, window",
    [(5000, 1), (5000, 4999), (5000, 5000), (30000, 7), (30000, 100), (30000, 8200), (30000, 29999),
     (100000, 70000)],
    ids=lambda v: str(v),
)
def test_extract_envelope_matches_prefix_sums(rng, n, window):
    # Long series move the short history of prefix sums several times; the
    # longest window keeps them in the result array instead. Both add the
    # squares in order, exactly as a cumulative sum does.
    a = rng.normal(size=n) * (1 + np.sin(np.arange(n) / 50))
    assert_array_equal(qk.extract_envelope_fast(a, window), ref.envelope(a, window))


@pytest.mark.parametrize("window", [3, 70000])
def test_extract_envelope_of_huge_values_in_long_series(rng, window):
    a = rng.normal(size=100000) * 1e200
    out = qk.extract_envelope_fast(a, window)
    expected = ref.envelope(a / 2.0**665, window) * 2.0**665
    assert_allclose(out, expected, rtol=1e-12)


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
@pytest.mark.parametrize("window", [0, 2, 10])
def test_extract_envelope_rejects_non_finite(bad, window):
    a = np.array([1.0, 2.0, 3.0, bad, 5.0])
    with pytest.raises(ValueError) as info:
        qk.extract_envelope_fast(a, window)
    assert str(info.value) == "amplitudes must contain only finite values"


@pytest.mark.parametrize("window", [1, 2, 3])
def test_extract_envelope_of_huge_finite_values(window):
    # The squares overflow; the envelope of finite values stays finite.
    a = np.array([1e200, -3e200, 1.0, 2.0, 2.0, 5e-300])
    expected = [1e200 * math.sqrt(sum((float(v) / 1e200) ** 2 for v in a[j - window + 1 : j + 1]) / window)
                for j in range(window - 1, len(a))]
    expected = [expected[0]] * (window - 1) + expected
    assert_allclose(qk.extract_envelope_fast(a, window)[:2], expected[:2], rtol=1e-15)
    # Later windows lose the small values to the huge prefix (as in any
    # prefix-sum envelope) but never turn into NaN or infinity.
    assert np.all(np.isfinite(qk.extract_envelope_fast(a, window)))


@pytest.mark.parametrize(
    "envelope, expected",
    [([1.0, 3.0], 0.5), ([0.0, 0.0], 0.0), ([2.0], 0.0), ([], 0.0), ([-1.0, -3.0], 0.0), ([-1.0, 1.0], 0.0),
     ([-1.0, 3.0], 2.0), ([3.0, 1.0, 2.0], 0.5)],
    ids=["one-to-three", "zeros", "single", "empty", "negative", "sum-zero", "sum-positive", "unsorted"],
)
def test_envelope_modulation_depth(envelope, expected):
    assert qk.envelope_modulation_depth_fast(np.array(envelope, dtype=np.float64)) == expected


# ---- carrier decoding --------------------------------------------------------


@pytest.mark.parametrize(
    "z, a, n, expected",
    [
        ([0.0], [3.0, -7.0, 1.0, 9.0], 2, [0.0, LN2, LN2, 0.0]),
        ([1.0], [9.0, 25.0, -25.0, 0.0], 2, [0.0, 25.0, 0.0, 0.0]),
        ([1.0], [0.0, 20.0, -20.0, 0.0], 2, [0.0, math.log(math.exp(20.0) + 1.0), math.log(math.exp(-20.0) + 1.0), 0.0]),
        ([], [], 2, [0.0, LN2, LN2, 0.0]),
        ([], [], 1, [0.0]),
        ([1.0, 2.0], [], 0, []),
        ([2.0], [0.5, 0.25, -0.5, 1.0, 99.0], 2, [0.0, math.log(math.exp(0.5) + 1.0), math.log(math.exp(-1.0) + 1.0), 0.0]),
    ],
    ids=["zero-code", "beyond-thresholds", "at-thresholds", "no-latent", "single-cell", "empty-matrix",
         "longer-decoder-ignored"],
)
def test_carrier_decode_cases(z, a, n, expected):
    out = qk.carrier_decode_fast(np.array(z, dtype=np.float64), np.array(a, dtype=np.float64), n)
    assert out.dtype == np.float64
    assert_array_equal(out, expected)


def test_carrier_decode_matches_reference(rng):
    n, d = 9, 5
    z = rng.normal(size=d) * 3
    a = rng.normal(size=n * n * d) * 3
    out = qk.carrier_decode_fast(z, a, n)
    assert_allclose(out, ref.carrier_decode(z, a, n), rtol=1e-14, atol=1e-300)
    assert np.all(out >= 0) and np.all(np.diag(out.reshape(n, n)) == 0)


def test_carrier_decode_checks_decoder_length():
    with pytest.raises(ValueError) as info:
        qk.carrier_decode_fast(np.zeros(3), np.zeros(11), 2)
    assert str(info.value) == "a must hold at least n*n*d = 12 values, got 11"
    with pytest.raises(ValueError, match="n\\*n"):
        qk.carrier_decode_fast(np.zeros(3), np.zeros(11), 2**33)


def test_carrier_decode_unbounded_matrix_is_memory_error():
    # No latent dimension: nothing is read, but an n*n matrix cannot be built.
    with pytest.raises(MemoryError):
        qk.carrier_decode_fast(np.zeros(0), np.zeros(0), 2**31)


# ---- ordinal patterns --------------------------------------------------------


@pytest.mark.parametrize(
    "series, kwargs, expected",
    [
        ([1.0, 2.0, 3.0, 4.0], {}, [0, 0]),
        ([3.0, 2.0, 1.0], {}, [5]),
        ([1.0, 1.0, 1.0], {}, [0]),
        ([2.0, 1.0], {}, []),
        ([], {}, []),
        ([1.0, 3.0, 2.0], {}, [1]),
        ([2.0, 1.0, 3.0], {}, [2]),
        ([2.0, 3.0, 1.0], {}, [4]),
        ([3.0, 1.0, 2.0], {}, [3]),
        ([5.0, 1.0, 4.0, 2.0, 3.0], {"dimension": 3, "delay": 2}, [5]),
        ([1.0, 9.0, 3.0, 0.0, 2.0], {"dimension": 3, "delay": 2}, [1]),
        ([4.0, 3.0, 2.0], {"dimension": 3, "delay": 0}, [0, 0, 0]),
        ([4.0, 3.0, 2.0], {"dimension": 1}, [0, 0, 0]),
        ([4.0, 3.0, 2.0, 1.0], {"dimension": 4}, [23]),
        ([1.0, 2.0, 3.0], {"dimension": 3, "delay": 2**62}, []),
    ],
    ids=["increasing", "decreasing", "ties", "too-short", "empty", "132", "213", "231", "312", "delay-2",
         "delay-2-skips", "delay-0",
         "dimension-1", "dimension-4-decreasing", "huge-delay"],
)
def test_ordinal_pattern_cases(series, kwargs, expected):
    out = qk.ordinal_pattern_sequence(np.array(series, dtype=np.float64), **kwargs)
    assert out.dtype == np.int64
    assert_array_equal(out, expected)


NAN = math.nan


@pytest.mark.parametrize(
    "window",
    [[NAN, 1.0, 0.0], [1.0, NAN, 0.0], [1.0, 0.0, NAN], [NAN, NAN, 0.0], [0.0, NAN, NAN], [NAN, NAN, NAN],
     [2.0, NAN, 1.0, 0.0], [math.inf, NAN, -math.inf, 0.0, 0.0], [-0.0, 0.0, NAN, -0.0]],
    ids=str,
)
def test_ordinal_pattern_nan_follows_the_selection_rule(window):
    x = np.array(window)
    assert_array_equal(qk.ordinal_pattern_sequence(x, len(window)), ref.ordinal_sequence(list(window), len(window)))


@pytest.mark.parametrize("dimension", [1, 2, 3, 4, 5, 6, 7, 8, 11])
@pytest.mark.parametrize("delay", [1, 3])
def test_ordinal_patterns_match_reference(rng, dimension, delay):
    # Few distinct values: many ties; a few NaN and signed zeros mixed in.
    x = rng.integers(0, 4, size=400).astype(np.float64)
    x[rng.integers(0, 400, size=6)] = NAN
    x[rng.integers(0, 400, size=6)] = -0.0
    assert_array_equal(qk.ordinal_pattern_sequence(x, dimension, delay), ref.ordinal_sequence(list(x), dimension, delay))
    y = rng.normal(size=300)
    assert_array_equal(qk.ordinal_pattern_sequence(y, dimension, delay), ref.ordinal_sequence(list(y), dimension, delay))


def test_ordinal_patterns_of_dimension_20_fit_int64():
    x = np.arange(20.0)[::-1].copy()
    assert_array_equal(qk.ordinal_pattern_sequence(x, 20), [math.factorial(20) - 1])


def test_logistic_map_never_decreases_three_times_in_a_row():
    # The fully chaotic logistic map x -> 4x(1-x) has one forbidden pattern
    # of length 3: the strictly decreasing one (index 5).
    x = np.empty(20000)
    x[0] = 0.1234
    for i in range(1, len(x)):
        x[i] = 4.0 * x[i - 1] * (1.0 - x[i - 1])
    counts = np.bincount(qk.ordinal_pattern_sequence(x, 3), minlength=6)
    assert counts[5] == 0
    assert np.all(counts[:5] > 1000)


@pytest.mark.parametrize("dimension", [0, 21, 2**40])
@pytest.mark.parametrize("func", [qk.ordinal_pattern_sequence, qk.transition_entropy], ids=lambda f: f.__name__)
def test_ordinal_dimension_limits(func, dimension):
    with pytest.raises(ValueError) as info:
        func(np.arange(5.0), dimension)
    assert str(info.value) == f"dimension must be between 1 and 20, got {dimension}"


@pytest.mark.parametrize(
    "series, kwargs, expected",
    [
        (np.arange(10.0), {}, 0.0),
        ([0.0, 1.0, 0.0, 1.0], {"dimension": 2}, 1.0),
        ([0.0, 1.0, 0.0], {"dimension": 2}, 0.0),
        ([1.0, 2.0, 3.0], {}, 0.0),
        ([1.0, 2.0, 3.0, 4.0], {"delay": 2}, 0.0),
        (np.arange(10.0)[::-1].copy(), {"delay": 0}, 0.0),
        ([], {}, 0.0),
    ],
    ids=["monotonic", "two-equal-transitions", "one-transition", "one-pattern", "N<(m-1)tau+2", "delay-0", "empty"],
)
def test_transition_entropy_cases(series, kwargs, expected):
    assert qk.transition_entropy(np.array(series, dtype=np.float64), **kwargs) == expected


@pytest.mark.parametrize(
    "dimension, n", [(2, 50), (3, 500), (4, 3000), (6, 3000), (6, 400000), (13, 2000)],
    ids=["m2", "m3", "m4", "m6-sorted", "m6-counted", "m13-codes-beyond-64-bits"],
)
def test_transition_entropy_matches_reference(rng, dimension, n):
    x = rng.normal(size=n)
    expected = ref.transition_entropy(list(x), dimension)
    assert qk.transition_entropy(x, dimension) == pytest.approx(expected, rel=1e-13)
    assert 0.0 < expected <= 1.0


def test_transition_entropy_with_ties_and_nan(rng):
    x = rng.integers(0, 3, size=2000).astype(np.float64)
    x[::97] = NAN
    assert qk.transition_entropy(x, 4, 2) == pytest.approx(ref.transition_entropy(list(x), 4, 2), rel=1e-13)


# ---- thread count ------------------------------------------------------------

THREAD_SCRIPT = """
import hashlib
import numpy as np
import qor_kernel as qk

rng = np.random.default_rng(5)
h = hashlib.sha256()
def add(*arrays):
    for a in arrays:
        h.update(np.ascontiguousarray(a).tobytes())

t, d = 200_000, 3
traj = np.cumsum(rng.normal(size=t * d))
pts, times, n = qk.poincare_section_fast(traj, t, d, np.array([1.0, -0.5, 0.2]), 3.0, "both")
add(pts, times, np.array([n]))
th = np.mod(np.cumsum(rng.normal(0.4, 0.3, size=(t, 2)), axis=0), 2 * np.pi).reshape(-1)
pts, times, n = qk.phase_poincare_fast(th, t, 2, 1, 0.5)
add(pts, times, np.array([n]))
add(qk.identify_frequencies_fast(rng.normal(size=8 * 1000), 8, 1000, 50.0))
add(*qk.extract_phases_fast(rng.normal(size=1500), 3.0)[:3])
x = rng.normal(size=400_000)
x[::1001] = np.nan
add(qk.ordinal_pattern_sequence(x, 5, 2), np.array([qk.transition_entropy(x, 4)]))
print(h.hexdigest(), n)
"""


@pytest.mark.slow
def test_results_do_not_depend_on_thread_count():
    one = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "1"})
    two = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "2"})
    three = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "3"})
    assert one == two == three
    assert int(one.split()[1]) > 1000
