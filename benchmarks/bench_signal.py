"""Signal analysis against what a user would otherwise run: NumPy versions of
the same methods, SciPy's FFT Hilbert transform, ordpy and a numba loop."""

import itertools
import math

import numpy as np
import scipy.signal

import qor_kernel as qk
from harness import case

rng = np.random.default_rng(8116)
TWO_PI = 2 * np.pi


# ---- ordinal patterns --------------------------------------------------------


def lehmer_of_permutations(perm):
    """Lehmer index of each row of stable argsort permutations (M, m)."""
    m = perm.shape[1]
    index = np.zeros(perm.shape[0], dtype=np.int64)
    for k in range(m):
        later_smaller = (perm[:, k + 1 :] < perm[:, k : k + 1]).sum(axis=1)
        index += later_smaller * math.factorial(m - 1 - k)
    return index


def rank_code_table(m):
    """Maps the Lehmer code of a window's rank vector to the index of its
    sorting permutation (the two codes of the same order pattern)."""
    table = np.empty(math.factorial(m), dtype=np.int64)
    for perm in itertools.permutations(range(m)):
        window = np.array(perm, dtype=np.float64)
        code = sum(math.factorial(m - 1 - p) for p in range(m) for q in range(p + 1, m) if window[q] < window[p])
        table[code] = lehmer_of_permutations(np.argsort(window, kind="stable")[None, :])[0]
    return table


def _numba_patterns():
    import numba

    @numba.njit(cache=False)
    def rank_codes(x, m, delay, weights, table):
        # One pass: per window the Lehmer code of its rank vector from the
        # pairwise comparisons, translated to the sorting-permutation index.
        count = max(0, len(x) - delay * (m - 1))
        out = np.empty(count, dtype=np.int64)
        for i in range(count):
            code = 0
            for p in range(m):
                xp = x[i + p * delay]
                for q in range(p + 1, m):
                    if x[i + q * delay] < xp:
                        code += weights[p]
            out[i] = table[code]
        return out

    return rank_codes


ORDINAL_N = 1_000_000


@case("ordinal_pattern_sequence/ordpy", size="N=10^6 m=5", reference="ordpy.ordinal_sequence(x, dx=5)",
      target=(">=", 5.0),
      compare=lambda ours, theirs: np.testing.assert_array_equal(ours, lehmer_of_permutations(theirs)))
def _():
    import ordpy

    x = rng.normal(size=ORDINAL_N)
    return (lambda: qk.ordinal_pattern_sequence(x, 5, 1)), (lambda: ordpy.ordinal_sequence(x, dx=5))


@case("ordinal_pattern_sequence/numba", size="N=10^6 m=5", reference="numba njit single-pass Lehmer-code loop",
      target=(">=", 1.0), rtol=0.0, atol=0.0)
def _():
    x = rng.normal(size=ORDINAL_N)
    rank_codes = _numba_patterns()
    weights = np.array([math.factorial(4 - p) for p in range(5)], dtype=np.int64)
    table = rank_code_table(5)
    rank_codes(x[:100], 5, 1, weights, table)  # compile outside the timing
    return (lambda: qk.ordinal_pattern_sequence(x, 5, 1)), (lambda: rank_codes(x, 5, 1, weights, table))


# ---- analytic-signal phases --------------------------------------------------


def dft_matrix_phases(x, fs):
    """The same analytic signal through explicit DFT matrices."""
    n = len(x)
    k = np.arange(n)
    w = np.exp(-2j * np.pi * np.outer(k, k) / n)
    spectrum = w @ x
    h = np.zeros(n)
    h[0] = 1.0
    h[1 : n // 2] = 2.0
    h[n // 2] = 1.0
    z = (w.conj() @ (spectrum * h)) / n
    angle = np.angle(z)
    inst = np.concatenate(([0.0], np.diff(np.unwrap(angle)) * fs / TWO_PI))
    dom = fs * (1 + int(np.argmax(np.abs(spectrum[1 : n // 2 + 1])))) / n
    return np.mod(angle, TWO_PI), np.abs(z), inst, dom


def same_analytic_signal(ours, theirs):
    phases, amps, inst, dom = ours
    r_phases, r_amps, r_inst, r_dom = theirs
    np.testing.assert_allclose(amps, r_amps, atol=1e-9)
    np.testing.assert_allclose(np.angle(np.exp(1j * (phases - r_phases))), 0.0, atol=1e-9)
    np.testing.assert_allclose(inst, r_inst, atol=1e-7)
    assert dom == r_dom


def same_as_fft_hilbert(ours, z):
    np.testing.assert_allclose(ours[1] * np.exp(1j * ours[0]), z, atol=1e-9)


PHASES_N = 2048


def phases_signal():
    t = np.arange(PHASES_N)
    return np.sin(TWO_PI * 37.3 * t / PHASES_N) * (1 + 0.3 * np.cos(TWO_PI * 2.1 * t / PHASES_N)) + 0.2 * rng.normal(
        size=PHASES_N
    )


@case("extract_phases_fast", size="N=2048", reference="NumPy direct-DFT matrices", target=(">=", 20.0),
      compare=same_analytic_signal)
def _():
    x = phases_signal()
    return (lambda: qk.extract_phases_fast(x, 256.0)), (lambda: dft_matrix_phases(x, 256.0))


@case("extract_phases_fast/fft", size="N=2048", reference="scipy.signal.hilbert (FFT)", target=None,
      compare=same_as_fft_hilbert)
def _():
    x = phases_signal()
    return (lambda: qk.extract_phases_fast(x, 256.0)), (lambda: scipy.signal.hilbert(x))


# ---- dominant frequencies ----------------------------------------------------


def numpy_identify_frequencies(data, n_ch, n, fs):
    freqs = []
    half = n // 2
    for c in range(n_ch):
        x = data[c * n : (c + 1) * n]
        x = x - x.mean()
        energy = np.dot(x, x)
        if energy < 1e-15:
            freqs.append(0.0)
            continue
        r = np.correlate(x, x, "full")[n - 1 : n - 1 + half] / energy
        nonpos = np.nonzero(r[1:] <= 0)[0]
        start = nonpos[0] + 2 if len(nonpos) else 2
        m = np.arange(start, half - 1)
        peaks = m[(r[m] > r[m - 1]) & (r[m] > 0) & (r[m] >= r[m + 1])]
        freqs.append(fs / peaks[0] if len(peaks) else 0.0)
    freqs.sort()
    kept = [freqs[0]]
    for f in freqs[1:]:
        if f - kept[-1] > fs / n:
            kept.append(f)
    return np.array(kept)


@case("identify_frequencies_fast", size="64 ch x 4096", reference="NumPy np.correlate per channel, same method",
      target=(">=", 5.0), rtol=1e-12, atol=0.0)
def _():
    n_ch, n, fs = 64, 4096, 1000.0
    t = np.arange(n) / fs
    data = np.concatenate(
        [np.sin(TWO_PI * (8.0 + 4 * (c % 8)) * t + c) + 0.5 * rng.normal(size=n) for c in range(n_ch)]
    )
    return (lambda: qk.identify_frequencies_fast(data, n_ch, n, fs)), (
        lambda: numpy_identify_frequencies(data, n_ch, n, fs)
    )


@case("identify_frequencies_fast/peakless", size="64 ch x 4096", reference="NumPy np.correlate per channel, same method",
      target=None, rtol=1e-12, atol=0.0)
def _():
    # Slow drifts have no autocorrelation peak: every lag up to N/2 is needed.
    n_ch, n, fs = 64, 4096, 1000.0
    t = np.linspace(-1.0, 1.0, n)
    data = np.concatenate([(c + 1) * t + 0.3 * t**3 for c in range(n_ch)])
    return (lambda: qk.identify_frequencies_fast(data, n_ch, n, fs)), (
        lambda: numpy_identify_frequencies(data, n_ch, n, fs)
    )


# ---- envelope ----------------------------------------------------------------


def numpy_envelope(a, w):
    if not np.isfinite(a).all():
        raise ValueError("amplitudes must contain only finite values")
    prefix = np.concatenate(([0.0], np.cumsum(a * a)))
    r = np.sqrt((prefix[w:] - prefix[:-w]) / w)
    return np.concatenate((np.full(w - 1, r[0]), r))


@case("extract_envelope_fast", size="N=10^6 w=64", reference="NumPy cumsum of squares", target=(">=", 5.0),
      rtol=1e-12, atol=1e-12)
def _():
    a = rng.normal(size=1_000_000) * (1 + np.sin(np.arange(1_000_000) / 300))
    return (lambda: qk.extract_envelope_fast(a, 64)), (lambda: numpy_envelope(a, 64))


# ---- Poincare section --------------------------------------------------------


def numpy_poincare(traj, t, d, normal, offset):
    x = traj.reshape(t, d)
    sigma = x @ (normal / np.linalg.norm(normal)) - offset
    a, b = sigma[:-1], sigma[1:]
    idx = np.nonzero((a < 0) & (b >= 0))[0]
    step = b[idx] - a[idx]
    alpha = np.where(np.abs(step) > 1e-15, -a[idx] / np.where(step == 0, 1.0, step), 0.5)
    points = x[idx] + alpha[:, None] * (x[idx + 1] - x[idx])
    return points.reshape(-1), idx + alpha, len(idx)


@case("poincare_section_fast", size="T=10^6 d=3", reference="NumPy matvec + masks", target=(">=", 5.0),
      rtol=1e-12, atol=1e-12)
def _():
    t, d = 1_000_000, 3
    s = np.arange(t) * 0.05
    traj = np.column_stack((np.cos(s), np.sin(s), 0.1 * np.sin(0.3 * s))) + 0.01 * rng.normal(size=(t, d))
    traj = traj.reshape(-1)
    normal = np.array([0.0, 1.0, 0.2])
    return (lambda: qk.poincare_section_fast(traj, t, d, normal, 0.0)), (
        lambda: numpy_poincare(traj, t, d, normal, 0.0)
    )
