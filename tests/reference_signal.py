"""Plain NumPy/Python references for the signal-analysis functions, written
straight from their definitions (loops where the order of the rule matters)."""

from __future__ import annotations

import math
from collections import Counter

import numpy as np

TWO_PI = 6.283185307179586


def poincare_section(traj, t, d, normal, offset=0.0, direction="positive"):
    x = traj.reshape(t, d)
    unit = normal / math.sqrt(float(np.sum(normal * normal)))
    sigma = x @ unit - offset
    points, times = [], []
    for s in range(t - 1):
        a, b = sigma[s], sigma[s + 1]
        hit = {"positive": a < 0 <= b, "negative": a > 0 >= b, "both": a * b < 0}[direction]
        if hit:
            alpha = -a / (b - a) if abs(b - a) > 1e-15 else 0.5
            points.append(x[s] + alpha * (x[s + 1] - x[s]))
            times.append(s + alpha)
    return np.array(points).reshape(-1), np.array(times), len(times)


def phase_poincare(phases, t, n, idx=0, section_phase=0.0):
    th = phases.reshape(t, n)
    ref = th[:, idx]
    u = np.empty(t)
    u[0] = ref[0]
    for s in range(1, t):
        delta = ref[s] - ref[s - 1]
        q = delta / TWO_PI
        rounded = math.floor(abs(q) + 0.5) * (1 if q >= 0 else -1)  # half away from zero
        u[s] = u[s - 1] + delta - TWO_PI * rounded
    phi = np.fmod(np.fmod(u - section_phase, TWO_PI) + TWO_PI, TWO_PI)
    points, times = [], []
    for s in range(t - 1):
        if phi[s] > math.pi and phi[s + 1] < math.pi:
            denom = phi[s + 1] + TWO_PI - phi[s]
            alpha = (TWO_PI - phi[s]) / denom if denom > 1e-15 else 0.5
            alpha = min(max(alpha, 0.0), 1.0)
            points.append(th[s] + alpha * (th[s + 1] - th[s]))
            times.append(s + alpha)
    return np.array(points).reshape(-1), np.array(times), len(times)


def channel_frequency(x, fs):
    n = len(x)
    if n <= 3:
        return 0.0
    x = x - x.sum() / n
    energy = float(np.dot(x, x))
    if energy < 1e-15 or n < 6:
        return 0.0
    half = n // 2
    r = np.array([np.dot(x[: n - lag], x[lag:]) for lag in range(half)]) / energy
    start = 2
    for lag in range(1, half):
        if r[lag] <= 0:
            start = lag + 1
            break
    for m in range(start, half - 1):
        if r[m] > r[m - 1] and r[m] > 0 and r[m] >= r[m + 1]:
            return fs / m
    return 0.0


def identify_frequencies(data, n_ch, n, fs):
    if n <= 2 or n_ch == 0:
        return np.array([])
    freqs = sorted(channel_frequency(data[c * n:(c + 1) * n], fs) for c in range(n_ch))
    kept = [freqs[0]]
    for f in freqs[1:]:
        if f - kept[-1] > fs / n:
            kept.append(f)
    return np.array(kept)


def extract_phases(x, fs):
    """Direct transforms with the angles as defined: j*(-2*pi*k)/N."""
    n = len(x)
    if n <= 3:
        return np.array([]), np.array([]), np.array([]), 0.0
    k = np.arange(n)
    angle = np.outer(k, k) * (-TWO_PI) / n
    spectrum = (np.cos(angle) + 1j * np.sin(angle)) @ x
    h = spectrum.copy()
    h[1 : n // 2] *= 2
    h[n // 2 + 1 :] = 0
    z = (np.cos(-angle) + 1j * np.sin(-angle)) @ h / n
    angles = np.arctan2(z.imag, z.real)
    phases = np.fmod(angles, TWO_PI)
    phases[phases < 0] += TWO_PI
    unwrapped = np.unwrap(angles)
    inst = np.concatenate(([0.0], np.diff(unwrapped) * fs / TWO_PI))
    mags = np.abs(spectrum[1 : n // 2 + 1])
    return phases, np.abs(z), inst, fs * (1 + int(np.argmax(mags))) / n


def envelope(a, w):
    n = len(a)
    if n == 0:
        return np.array([])
    if w == 0:
        return a.copy()
    if n < w:
        return np.zeros(n)
    prefix = np.concatenate(([0.0], np.cumsum(a * a)))
    r = np.sqrt((prefix[w:] - prefix[:-w]) / w)
    return np.concatenate((np.full(w - 1, r[0]), r))


def softplus(s):
    return np.where(s > 20, s, np.where(s < -20, 0.0, np.log(np.exp(np.clip(s, -20, 20)) + 1.0)))


def carrier_decode(z, a, n):
    d = len(z)
    k = softplus(a[: n * n * d].reshape(n * n, d) @ z if d else np.zeros(n * n))
    k = k.reshape(n, n)
    np.fill_diagonal(k, 0.0)
    return k.reshape(-1)


def ordinal_pattern(window):
    """The selection rule, scan by scan, then the Lehmer code."""
    m = len(window)
    used = [False] * m
    order = []
    for _ in range(m):
        cand = None
        for p in range(m):
            if used[p]:
                continue
            if cand is None or window[p] < window[cand]:
                cand = p
        order.append(cand)
        used[cand] = True
    return sum(
        sum(1 for l in range(k + 1, m) if order[l] < order[k]) * math.factorial(m - 1 - k) for k in range(m)
    )


def ordinal_sequence(x, m=3, delay=1):
    count = max(0, len(x) - delay * (m - 1))
    return np.array([ordinal_pattern([x[i + p * delay] for p in range(m)]) for i in range(count)], dtype=np.int64)


def transition_entropy(x, m=3, delay=1):
    p = ordinal_sequence(x, m, delay)
    if len(p) < 2:
        return 0.0
    codes = Counter(math.factorial(m) * int(a) + int(b) for a, b in zip(p[:-1], p[1:]))
    total = len(p) - 1
    h = -sum(c / total * math.log(c / total) for _, c in sorted(codes.items()))
    if math.log(len(codes)) < 1e-15:
        return 0.0
    return min(1.0, max(0.0, h / math.log(len(codes))))
