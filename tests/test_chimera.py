"""Chimera detection, layer coherence and regime labels."""

import math
import re

import numpy as np
import pytest
from numpy.testing import assert_allclose

import qor_kernel as qk

from conftest import run_python


def reference_local_order(phases, knm, n):
    k = knm[: n * n].reshape(n, n) > 0
    theta = phases[:n]
    out = np.zeros(n)
    for i in range(n):
        if k[i].any():
            out[i] = abs(np.exp(1j * (theta[k[i]] - theta[i])).mean())
    return out


@pytest.mark.parametrize(
    "phases, knm, coherent, incoherent, index, local",
    [
        ([0.0, 0.0, 0.0], np.ones(9), [0, 1, 2], [], 0.0, [1.0, 1.0, 1.0]),
        ([0.0, math.pi / 2], [0.0, 1.0, 1.0, 0.0], [0, 1], [], 0.0, [1.0, 1.0]),
        # Row 1 has no positive entry (negative and zero weights are no links).
        ([0.0, 1.0], [1.0, 0.0, -2.0, 0.0], [0], [1], 0.0, [1.0, 0.0]),
        # Oscillator 0 sees 0 and pi/2: |(1 + i)/2| = 0.707 > 0.7; oscillator 1
        # sees 0, pi/2 and pi: |(-1 + 1 + i)/3| = 1/3 lies in between.
        ([0.0, math.pi / 2, math.pi], [1, 1, 0, 1, 1, 1, 0, 0, 0], [0], [2], 1 / 3, [0.5**0.5, 1 / 3, 0.0]),
    ],
    ids=["all-to-all-aligned", "pair-without-diagonal", "empty-row", "intermediate"],
)
def test_detect_chimera_cases(phases, knm, coherent, incoherent, index, local):
    n = len(phases)
    c, inc, idx, r = qk.detect_chimera_fast(np.array(phases), np.array(knm, dtype=np.float64), n)
    assert (c, inc) == (coherent, incoherent)
    assert idx == pytest.approx(index, abs=1e-15)
    assert r.dtype == np.float64 and r.shape == (n,)
    assert_allclose(r, local, atol=1e-15)


def test_detect_chimera_matches_reference_and_ignores_extra_values(rng):
    n = 150
    phases = np.concatenate([rng.uniform(-20, 20, n), [np.nan]])
    # Weights of any size and sign: only their positivity counts.
    knm = np.concatenate([rng.normal(0.0, 3.0, n * n) * (rng.random(n * n) < 0.1), [np.nan] * 5])
    knm[7 * n : 8 * n] = 0.0
    c, inc, idx, r = qk.detect_chimera_fast(phases, knm, n)
    ref = reference_local_order(phases, knm, n)
    assert_allclose(r, ref, rtol=1e-12, atol=1e-14)
    assert r[7] == 0.0
    assert c == [i for i in range(n) if r[i] > 0.7]
    assert inc == [i for i in range(n) if r[i] < 0.3]
    assert idx == (n - len(c) - len(inc)) / n


def test_detect_chimera_empty():
    assert qk.detect_chimera_fast(np.zeros(0), np.zeros(0), 0)[:3] == ([], [], 0.0)
    assert qk.detect_chimera_fast(np.zeros(0), np.zeros(0), 0)[3].size == 0


def test_detect_chimera_nan_phases_only_reach_their_neighbours():
    # Oscillator 1 is NaN and links to 0; oscillator 2 links only to 3, whose
    # phase is fine, so the NaN never reaches it. Oscillator 1's own terms are
    # all NaN.
    knm = np.zeros(16)
    knm[0 * 4 + 1] = knm[1 * 4 + 0] = knm[2 * 4 + 3] = knm[3 * 4 + 2] = 1.0
    r = qk.detect_chimera_fast(np.array([0.0, np.nan, 0.5, 0.7]), knm, 4)[3]
    assert math.isnan(r[0]) and math.isnan(r[1])
    assert r[2] == pytest.approx(1.0) and r[3] == pytest.approx(1.0)
    # A NaN or non-positive weight is not a link: a NaN phase behind it is not read.
    knm = np.array([np.nan, np.nan, 1.0, 0.0])
    assert qk.detect_chimera_fast(np.array([np.inf, 0.3]), knm, 2)[3][0] == 0.0


@pytest.mark.parametrize(
    "phases, knm, n, message",
    [
        (np.zeros(2), np.zeros(9), 3, "phases must hold at least n = 3 values, got 2"),
        (np.zeros(3), np.zeros(8), 3, "knm must hold at least n*n = 9 values, got 8"),
        (np.zeros(2), np.zeros(1), 3, "phases must hold at least n = 3 values, got 2"),
        (np.zeros(0), np.zeros(0), 2**33, "phases must hold at least n = 8589934592 values, got 0"),
    ],
    ids=["short-phases", "short-knm", "phases-checked-first", "huge-n"],
)
def test_detect_chimera_checks(phases, knm, n, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        qk.detect_chimera_fast(phases, knm, n)


@pytest.mark.slow
def test_local_order_independent_of_thread_count():
    code = """
        import numpy as np, qor_kernel as qk
        rng = np.random.default_rng(5)
        n = 700
        knm = rng.random(n * n) * (rng.random(n * n) < 0.3)
        r = qk.detect_chimera_fast(rng.uniform(0, 7, n), knm, n)[3]
        print(r.tobytes().hex())
    """
    outs = {run_python(code, env={"OMP_NUM_THREADS": str(t)}) for t in (1, 2, 3)}
    assert len(outs) == 1


@pytest.mark.parametrize(
    "phases, indices, expected",
    [
        ([0.0, math.pi], [0, 1], 0.0),
        ([0.3, 1.0], [0, 0, 7], 1.0),
        ([0.3, 1.0], [], 0.0),
        ([0.3, 1.0], [5, 9], 0.0),
        ([0.0, math.pi / 2, 5.0], [0, 1], abs(1 + 1j) / 2),
        ([0.0, math.pi / 2], [0, 0, 0, 1], abs(3 + 1j) / 4),
    ],
    ids=["antipodal", "skip-and-duplicate", "no-indices", "all-out-of-range", "subset", "weighted-by-duplicates"],
)
def test_layer_coherence_cases(phases, indices, expected):
    p = np.array(phases)
    assert qk.layer_coherence(p, indices) == pytest.approx(expected, abs=1e-15)
    assert qk.compute_layer_coherence_fast(p, np.array(indices, dtype=np.int64)) == pytest.approx(expected, abs=1e-15)


def test_layer_coherence_never_exceeds_one(rng):
    p = np.full(1000, 0.123456789)
    assert qk.layer_coherence(p, list(range(1000))) <= 1.0
    assert qk.compute_layer_coherence_fast(p, np.arange(1000)) <= 1.0


def test_compute_layer_coherence_negative_index():
    with pytest.raises(ValueError, match=r"^invalid index -1$"):
        qk.compute_layer_coherence_fast(np.zeros(3), np.array([0, -1, -5], dtype=np.int64))
    with pytest.raises(ValueError, match=r"^invalid index -9223372036854775808$"):
        qk.compute_layer_coherence_fast(np.zeros(3), np.array([99, -(2**63)], dtype=np.int64))


def test_layer_coherence_negative_index_is_an_overflow():
    with pytest.raises(OverflowError, match=r"^indices\[1\]"):
        qk.layer_coherence(np.zeros(3), [0, -1])


def test_detect_regimes():
    labels = qk.detect_regimes_fast(np.array([0.1, 0.3, 0.5, 0.7, np.nan]))
    assert labels.dtype == np.int32
    assert labels.tolist() == [0, 0, 1, 2, 1]
    assert qk.detect_regimes_fast(np.zeros(0)).dtype == np.int32
    assert qk.detect_regimes_fast(np.zeros(0)).size == 0


def test_detect_regimes_unordered_thresholds():
    r = np.array([0.1, 0.4, 0.6, 0.9, -np.inf, np.inf])
    # sync test first: with sync 0.3 <= desync 0.5, 0.4 is already "sync".
    assert qk.detect_regimes_fast(r, 0.3, 0.5).tolist() == [0, 2, 2, 2, 0, 2]
    assert qk.detect_regimes_fast(r, desync_threshold=0.5, sync_threshold=0.8).tolist() == [0, 0, 1, 2, 0, 2]
    # NaN thresholds fail every comparison: only a NaN value is labelled 1.
    assert qk.detect_regimes_fast(r, math.nan, math.nan).tolist() == [0, 0, 0, 0, 0, 0]
