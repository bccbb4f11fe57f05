"""Order parameter and sliding-window PLV of phase panels."""

import math
import re

import numpy as np
import pytest
from numpy.testing import assert_allclose

import qor_kernel as qk

from conftest import run_python


def reference_plv(phases, t, n, w):
    with np.errstate(invalid="ignore"):
        z = np.exp(1j * phases[: t * n].reshape(t, n))
    blocks = [np.abs(z[m : m + w].conj().T @ z[m : m + w]) / w for m in range(t - w + 1)]
    return np.array(blocks).ravel()


def test_order_parameter_matches_reference(rng):
    t, n = 300, 17
    phases = np.concatenate([rng.uniform(-9, 9, t * n), [np.nan]])
    ref = np.abs(np.exp(1j * phases[: t * n].reshape(t, n)).mean(axis=1))
    assert_allclose(qk.market_order_parameter_fast(phases, t, n), ref, rtol=1e-13, atol=1e-15)


@pytest.mark.parametrize(
    "phases, t, n, expected",
    [
        (np.full(6, 0.4), 2, 3, [1.0, 1.0]),
        (np.array([0.0, math.pi, 1.0, 1.0]), 2, 2, [0.0, 1.0]),
        (np.zeros(4), 0, 2, []),
        (np.zeros(4), 3, 0, []),
        (np.array([0.0, np.nan, 1.0, 1.0]), 2, 2, [math.nan, 1.0]),
    ],
    ids=["aligned", "antipodal-step", "no-steps", "no-series", "nan-stays-in-its-step"],
)
def test_order_parameter_cases(phases, t, n, expected):
    assert_allclose(qk.market_order_parameter_fast(phases, t, n), expected, atol=1e-15)


def test_plv_matches_reference(rng):
    t, n, w = 400, 9, 37
    phases = np.concatenate([rng.uniform(-9, 9, t * n) + np.repeat(np.linspace(0, 50, t), n), [np.nan] * 4])
    phases[: t * n].reshape(t, n)[:, 3] = phases[: t * n].reshape(t, n)[:, 1] + 0.7  # a locked pair
    out = qk.market_plv_fast(phases, t, n, window=w)
    assert out.shape == ((t - w + 1) * n * n,)
    # Sliding sums agree with the full sum of each window to rounding.
    assert_allclose(out, reference_plv(phases, t, n, w), rtol=1e-12, atol=1e-13)
    blocks = out.reshape(-1, n, n)
    assert np.array_equal(blocks, blocks.transpose(0, 2, 1))
    assert_allclose(blocks[:, 1, 3], 1.0, atol=1e-13)
    assert_allclose(np.diagonal(blocks, axis1=1, axis2=2), 1.0, atol=1e-13)


@pytest.mark.parametrize("w", [1, 2, 4, 5, 64, 200])
def test_plv_window_sizes(rng, w):
    t, n = 200, 4
    phases = rng.uniform(0, 7, t * n)
    assert_allclose(qk.market_plv_fast(phases, t, n, w), reference_plv(phases, t, n, w), rtol=1e-12, atol=1e-13)


def test_plv_alternating_difference_cancels():
    t = 10
    a = np.zeros(t)
    b = np.where(np.arange(t) % 2 == 0, 0.0, math.pi)
    out = qk.market_plv_fast(np.column_stack([a, b]).ravel(), t, 2, window=4)
    assert_allclose(out.reshape(-1, 2, 2)[:, 0, 1], 0.0, atol=1e-15)


def test_plv_default_window_is_fifty(rng):
    phases = rng.uniform(0, 7, 60 * 2)
    assert qk.market_plv_fast(phases, 60, 2).size == 11 * 4


@pytest.mark.parametrize("window, size", [(10, 4), (11, 0), (0, 0)], ids=["one-block", "window-too-long", "no-window"])
def test_plv_block_count(rng, window, size):
    assert qk.market_plv_fast(rng.uniform(0, 7, 20), 10, 2, window=window).size == size


def test_plv_non_finite_phase_only_reaches_its_windows(rng):
    t, n, w = 300, 3, 10
    phases = rng.uniform(0, 7, t * n)
    phases[100 * n + 1] = np.nan
    phases[200 * n + 2] = np.inf
    blocks = qk.market_plv_fast(phases, t, n, w).reshape(-1, n, n)
    ref = reference_plv(phases, t, n, w).reshape(-1, n, n)
    assert np.array_equal(np.isnan(blocks), np.isnan(ref))
    assert np.isnan(blocks[91:101, 0, 1]).all() and not np.isnan(blocks[101:191]).any()
    assert_allclose(blocks, ref, rtol=1e-12, atol=1e-13)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: qk.market_order_parameter_fast(np.zeros(5), 2, 3), "phases_flat must hold at least t*n = 6 values, got 5"),
        (lambda: qk.market_plv_fast(np.zeros(5), 2, 3, window=7), "phases_flat must hold at least t*n = 6 values, got 5"),
        (lambda: qk.market_plv_fast(np.zeros(1), 2**32, 2**32), "t*n"),
        (lambda: qk.market_plv_fast(np.zeros(2**20), 2**20, 1, window=1), None),
    ],
    ids=["order-parameter-short", "plv-short", "size-overflow", "fits"],
)
def test_checks(call, message):
    if message is None:
        call()
        return
    with pytest.raises(ValueError, match=f"^{re.escape(message)}"):
        call()


@pytest.mark.slow
def test_results_independent_of_thread_count():
    code = """
        import numpy as np, qor_kernel as qk
        rng = np.random.default_rng(3)
        t, n = 700, 11
        p = rng.uniform(0, 7, t * n)
        p[350 * n + 4] = np.nan
        print(qk.market_plv_fast(p, t, n, 33).tobytes().hex()[:: 7])
        print(qk.market_order_parameter_fast(p, t, n).tobytes().hex())
    """
    outs = {run_python(code, env={"OMP_NUM_THREADS": str(k)}) for k in (1, 2, 3)}
    assert len(outs) == 1
