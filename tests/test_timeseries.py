"""Time-series analysis: recurrence matrices and quantification, transfer
entropy, delay embedding and its parameters, correlation integral."""

from __future__ import annotations

import math

import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal

import qor_kernel as qk
import reference_timeseries as ref
from conftest import TWO_PI, run_python

# --- Recurrence analysis ----------------------------------------------------------


@pytest.mark.parametrize(
    "t, d, eps, angular",
    [(1, 1, 0.5, False), (7, 1, 0.3, False), (70, 2, 0.4, False), (131, 3, 0.6, False), (200, 5, 1.1, False),
     (64, 3, 0.9, True), (129, 1, 0.5, True), (300, 3, 0.5, False)],
    ids=["t1", "t7-d1", "t70-d2", "t131-d3", "t200-d5", "angular-d3", "angular-d1", "t300-parallel"],
)
def test_recurrence_matrices_match_direct_distances(rng, t, d, eps, angular):
    a = rng.uniform(-1, 1, t * d) * (3.0 if angular else 1.0)
    b = rng.uniform(-1, 1, t * d) * (3.0 if angular else 1.0)
    got = qk.recurrence_matrix_fast(a, t, d, eps, angular=angular)
    assert got.dtype == np.uint8 and got.shape == (t * t,)
    assert_array_equal(got, ref.recurrence_matrix(a, t, d, eps, angular))
    assert_array_equal(got.reshape(t, t), got.reshape(t, t).T)
    cross = qk.cross_recurrence_matrix_fast(a, b, t, d, eps, angular)
    assert_array_equal(cross, ref.cross_recurrence_matrix(a, b, t, d, eps, angular))


def test_recurrence_matrix_cases():
    # A single point recurs to itself; its quantification is all zeros.
    m = qk.recurrence_matrix_fast(np.array([5.0]), 1, 1, 0.1)
    assert_array_equal(m, [1])
    assert qk.rqa_fast(m, 1) == (0.0, 0.0, 0.0, 0, 0.0, 0.0, 0.0, 0)
    # A constant trajectory with epsilon 0 is fully recurrent (inclusive test).
    assert qk.recurrence_matrix_fast(np.full(12, 2.5), 4, 3, 0.0).all()
    # The sign of epsilon does not matter; NaN epsilon leaves the diagonal.
    x = np.array([0.0, 0.5, 3.0])
    assert_array_equal(qk.recurrence_matrix_fast(x, 3, 1, -0.6), qk.recurrence_matrix_fast(x, 3, 1, 0.6))
    assert_array_equal(qk.recurrence_matrix_fast(x, 3, 1, math.nan), np.eye(3, dtype=np.uint8).ravel())
    # d = 0: every pair is at distance 0.
    assert qk.recurrence_matrix_fast(np.empty(0), 5, 0, 0.0).all()
    # Angular distance: 0 and 2*pi coincide, pi apart is 4 per component.
    ang = np.array([0.0, TWO_PI, math.pi])
    assert_array_equal(qk.recurrence_matrix_fast(ang, 3, 1, 1e-6, angular=True).reshape(3, 3)[0], [1, 1, 0])
    assert_array_equal(qk.recurrence_matrix_fast(ang, 3, 1, 2.0, angular=True), np.ones(9))
    assert_array_equal(qk.recurrence_matrix_fast(ang, 3, 1, 1.9999, angular=True).reshape(3, 3)[0], [1, 1, 0])


def test_cross_recurrence_of_a_trajectory_with_itself(rng):
    t, d = 90, 2
    x = rng.normal(size=t * d)
    x[[10, 11, 40]] = math.nan  # points 5 and 20 are NaN
    rec = qk.recurrence_matrix_fast(x, t, d, 0.8)
    cross = qk.cross_recurrence_matrix_fast(x, x, t, d, 0.8)
    expected = rec.copy().reshape(t, t)
    expected[[5, 20], [5, 20]] = 0  # no forced diagonal for NaN points
    assert_array_equal(cross, expected.ravel())
    assert rec.reshape(t, t)[5].sum() == 1


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: qk.recurrence_matrix_fast(np.zeros(5), 2, 3, 1.0), "trajectory length 5 != T*d=6"),
        (lambda: qk.recurrence_matrix_fast(np.zeros(0), 0, 3, 1.0), "t must be > 0"),
        (lambda: qk.recurrence_matrix_fast(np.zeros(0), 0, 0, 1.0), "t must be > 0"),
        (lambda: qk.cross_recurrence_matrix_fast(np.zeros(6), np.zeros(5), 2, 3, 1.0),
         "trajectory lengths mismatch T*d=6"),
        (lambda: qk.cross_recurrence_matrix_fast(np.zeros(7), np.zeros(6), 2, 3, 1.0),
         "trajectory lengths mismatch T*d=6"),
        (lambda: qk.cross_recurrence_matrix_fast(np.zeros(0), np.zeros(0), 0, 1, 1.0), "t must be > 0"),
        (lambda: qk.rqa_fast(np.zeros(8, np.uint8), 3), "recurrence length 8 != T\u00b2=9"),
        (lambda: qk.recurrence_matrix_fast(np.zeros(0), 2**62, 0, 1.0), "t*t is too large"),
        (lambda: qk.cross_recurrence_matrix_fast(np.zeros(0), np.zeros(0), 2**32 - 1, 0, 1.0), "t*t is too large"),
        (lambda: qk.recurrence_matrix_fast(np.zeros(3), 2**63, 4, 1.0), "t*d is too large"),
    ],
    ids=["length", "t0", "t0-d0", "cross-b", "cross-a", "cross-t0", "rqa-length", "t-squared-overflow",
         "t-squared-beyond-array-size", "td-overflow"],
)
def test_recurrence_checks(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


def _random_matrix(rng, n, density, symmetric):
    m = (rng.random((n, n)) < density).astype(np.uint8)
    if symmetric:
        m = np.triu(m) | np.triu(m).T
    m[m == 1] = rng.choice([1, 7, 255], size=int(m.sum()))  # any non-zero byte is recurrent
    return m.ravel()


@pytest.mark.parametrize("exclude", [True, False], ids=["excluded", "included"])
@pytest.mark.parametrize("l_min, v_min", [(2, 2), (0, 0), (1, 3), (5, 1)], ids=["2-2", "0-0", "1-3", "5-1"])
@pytest.mark.parametrize(
    "n, density, symmetric",
    [(1, 1.0, True), (2, 1.0, True), (9, 0.5, False), (63, 0.3, True), (64, 0.6, False), (65, 0.8, True),
     (130, 0.7, False)],
    ids=["n1", "n2", "n9", "n63", "n64", "n65", "n130"],
)
def test_rqa_matches_cell_by_cell_scan(rng, n, density, symmetric, l_min, v_min, exclude):
    flat = _random_matrix(rng, n, density, symmetric)
    before = flat.copy()
    got = qk.rqa_fast(flat, n, l_min, v_min, exclude)
    want = ref.rqa(flat, n, l_min, v_min, exclude)
    assert type(got[3]) is int and type(got[7]) is int
    assert got[3] == want[3] and got[7] == want[7]
    assert_allclose(got, want, rtol=1e-13, atol=0)
    assert_array_equal(flat, before)  # the input is not modified


def test_rqa_documented_cases():
    assert qk.rqa_fast(np.zeros(0, np.uint8), 0) == (0.0, 0.0, 0.0, 0, 0.0, 0.0, 0.0, 0)
    n = 6
    ones = np.ones(n * n, np.uint8)
    rr, det, avg, mx, ent, lam, tt, mv = qk.rqa_fast(ones, n, 1, 1)
    assert (rr, det, mx) == (1.0, 1.0, n - 1)
    assert avg == pytest.approx(sum(2 * (n - k) for k in range(1, n)) / (2 * (n - 1)))
    # Column c: runs of c cells above and n-1-c below the cleared diagonal.
    vert = [c for c in range(n) if c >= 1] + [n - 1 - c for c in range(n) if n - 1 - c >= 1]
    assert (mv, tt) == (n - 1, pytest.approx(sum(vert) / len(vert)))
    # Identity with the diagonal kept: one line of length n, n vertical lines of 1.
    eye = np.eye(n, dtype=np.uint8).ravel()
    assert qk.rqa_fast(eye, n, 2, 1, False) == (1 / n, 1.0, float(n), n, -0.0, 1.0, 1.0, 1)
    assert qk.rqa_fast(eye, n, 2, 2, False)[5:] == (0.0, 0.0, 0)
    # A single distinct line length has zero entropy.
    assert qk.rqa_fast(eye, n, 2, 1, False)[4] == 0.0


def _embed(x, m, tau):
    t = len(x) - (m - 1) * tau
    return np.stack([x[k * tau:k * tau + t] for k in range(m)], axis=1).ravel(), t


def test_rqa_of_periodic_signal_and_of_noise(rng):
    # A sampled sine is deterministic: every recurrence lies on a diagonal line.
    x = np.sin(2 * np.pi * np.arange(600) / 25.0)
    emb, t = _embed(x, 2, 6)
    rr, det, avg, mx, ent, lam, tt, mv = qk.rqa_fast(qk.recurrence_matrix_fast(emb, t, 2, 0.2), t)
    assert det == 1.0 and 0 < rr < 0.2 and mx > 500
    # White noise: recurrences are isolated points, few lie on lines.
    noise = rng.uniform(0, 1, 600)
    rr_n, det_n, *_ = qk.rqa_fast(qk.recurrence_matrix_fast(noise, 600, 1, 0.05), 600)
    assert rr_n == pytest.approx(2 * 0.05 - 0.05**2, rel=0.1)
    assert det_n < 0.25 and det_n == pytest.approx(rr_n * 2, rel=0.5)


# --- Transfer entropy --------------------------------------------------------------


def _coupled_phases(rng, n, t):
    """Phase series with directed influence i-1 -> i, unwrapped over many turns."""
    x = rng.uniform(0, 0.6, (n, t)).cumsum(axis=1)
    for i in range(1, n):
        x[i, 1:] += 0.8 * x[i - 1, :-1]
    return x


@pytest.mark.parametrize("n_bins", [1, 2, 5, 8, 32, 33, 100], ids=lambda b: f"B{b}")
def test_transfer_entropy_matches_reference(rng, n_bins):
    x = _coupled_phases(rng, 4, 400)
    x[2, 17] = math.nan
    x[3, 5] = -math.inf
    flat = x.ravel()
    got = qk.transfer_entropy_matrix_fast(flat, 4, 400, n_bins)
    for i in range(4):
        for k in range(4):
            want = 0.0 if i == k else ref.phase_transfer_entropy(x[i], x[k], n_bins)
            pair = qk.phase_transfer_entropy_fast(x[i], x[k], n_bins)
            assert pair == got[i * 4 + k] or i == k  # the matrix is the pair function, element by element
            # Sums of a few hundred p*ln(p) terms; the logarithms may differ in the last ulp.
            assert_allclose(got[i * 4 + k], want, rtol=1e-12, atol=1e-14)


def test_transfer_entropy_science(rng):
    b = 8
    # A one-step delayed copy of a uniform independent source carries ln(B).
    src = rng.uniform(0, TWO_PI, 20001)
    tgt = np.concatenate([[0.0], src[:-1]])
    assert qk.phase_transfer_entropy_fast(src, tgt, b) == pytest.approx(math.log(b), abs=0.02)
    # Independent series: close to zero (the positive bias of the plug-in estimate shrinks with T).
    other = rng.uniform(0, TWO_PI, 20001)
    assert 0.0 <= qk.phase_transfer_entropy_fast(src, other, b) < 0.01
    # Identical series and constant targets carry nothing.
    assert qk.phase_transfer_entropy_fast(src, src, b) == 0.0
    assert qk.phase_transfer_entropy_fast(src, np.full(20001, 1.0), b) == 0.0
    # The matrix finds the direction of the influence.
    x = rng.uniform(0, TWO_PI, (3, 5000))
    for i in (1, 2):
        x[i, 1:] = x[i - 1, :-1] + rng.normal(0, 0.3, 4999)
    te = qk.transfer_entropy_matrix_fast(x.ravel(), 3, 5000, 8).reshape(3, 3)
    assert te[0, 1] > 10 * te[1, 0] and te[1, 2] > 10 * te[2, 1]
    assert_array_equal(np.diag(te), 0.0)


def test_transfer_entropy_degenerate_cases():
    a = np.array([0.1, 2.0, 4.0, 0.5, 3.0])
    assert qk.phase_transfer_entropy_fast(a, a[::-1].copy(), 0) == 0.0
    assert qk.phase_transfer_entropy_fast(a[:2], a[:2], 4) == 0.0
    assert qk.phase_transfer_entropy_fast(a, a[:2], 4) == 0.0  # the shorter length is used
    assert qk.phase_transfer_entropy_fast(a, a[::-1].copy(), 1) == 0.0
    assert_array_equal(qk.transfer_entropy_matrix_fast(a, 1, 5, 4), [0.0])
    assert_array_equal(qk.transfer_entropy_matrix_fast(np.zeros(4), 2, 2, 4), np.zeros(4))
    # 2*pi and 0 share bin 0; -0.1 falls into the last bin.
    assert_array_equal(ref.phase_bins(np.array([TWO_PI, 0.0, -0.1]), 8), [0, 0, 7])
    s = np.array([0.0, TWO_PI, -0.1, 1.0, TWO_PI * 3, -0.1 - TWO_PI * 5] * 50)
    assert_allclose(qk.phase_transfer_entropy_fast(s, np.roll(s, 1), 8),
                    ref.phase_transfer_entropy(s, np.roll(s, 1), 8), rtol=1e-12)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: qk.transfer_entropy_matrix_fast(np.zeros(5), 2, 3, 4), "phase_series length 5 != N*T=6"),
        (lambda: qk.transfer_entropy_matrix_fast(np.zeros(0), 0, 3, 4), "n_osc must be > 0"),
        (lambda: qk.transfer_entropy_matrix_fast(np.zeros(0), 0, 0, 4), "n_osc must be > 0"),
        (lambda: qk.te_adapt_coupling_fast(np.zeros(8), np.zeros(9), 3, 0.1, 0.1),
         "knm must hold at least n*n = 9 values, got 8"),
        (lambda: qk.te_adapt_coupling_fast(np.zeros(9), np.zeros(3), 3, 0.1, 0.1),
         "te must hold at least n*n = 9 values, got 3"),
    ],
    ids=["length", "n0", "n0-t0", "short-knm", "short-te"],
)
def test_transfer_entropy_checks(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


def test_te_adapt_coupling():
    knm = np.array([5.0, -1.0, 2.0, 3.0, 7.0, math.nan, -4.0, 0.5, 9.0, 99.0])  # one value past n*n
    te = np.array([1.0, 0.5, 0.25, 2.0, 1.0, 0.0, 3.0, 0.0, 1.0])
    out = qk.te_adapt_coupling_fast(knm, te, 3, 0.0, 0.0)
    assert_array_equal(out, [0.0, 0.0, 2.0, 3.0, 0.0, 0.0, 0.0, 0.5, 0.0])
    out = qk.te_adapt_coupling_fast(knm, te, 3, 2.0, 0.5)
    assert_array_equal(out, [0.0, 0.5, 1.5, 5.5, 0.0, 0.0, 4.0, 0.25, 0.0])
    assert_array_equal(qk.te_adapt_coupling_fast(knm, te, 3, 1.0, 1.0), [0, 0.5, 0.25, 2, 0, 0, 3, 0, 0])
    assert qk.te_adapt_coupling_fast(np.zeros(0), np.zeros(0), 0, 1.0, 1.0).shape == (0,)


# --- Delay embedding and embedding parameters ----------------------------------------


def rossler_x(n, dt=0.05, drop=1000, a=0.25, b=0.25, c=4.0):
    """x-component of the Roessler system, fourth-order Runge-Kutta."""
    def f(s):
        x, y, z = s
        return np.array([-y - z, x + a * y, b + z * (x - c)])

    s = np.array([1.0, 1.0, 1.0])
    out = np.empty(n + drop)
    for i in range(n + drop):
        k1 = f(s)
        k2 = f(s + dt / 2 * k1)
        k3 = f(s + dt / 2 * k2)
        k4 = f(s + dt * k3)
        s = s + dt / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
        out[i] = s[0]
    return out[drop:]


def test_delay_embed():
    x = np.arange(5.0)
    assert_array_equal(qk.delay_embed_fast(x, 2, 2), [0, 2, 1, 3, 2, 4])
    one = qk.delay_embed_fast(x, 3, 1)
    assert_array_equal(one, x)
    assert not np.shares_memory(one, x)
    assert_array_equal(qk.delay_embed_fast(x, 2, 3), [0, 2, 4])
    y = np.random.default_rng(5).normal(size=97)
    assert_array_equal(qk.delay_embed_fast(y, 7, 4), ref.delay_embed(y, 7, 4))


@pytest.mark.parametrize(
    "args, message",
    [
        ((np.arange(5.0), 2, 0), "dimension must be >= 1"),
        ((np.arange(5.0), 0, 0), "dimension must be >= 1"),
        ((np.arange(5.0), 0, 2), "delay must be >= 1"),
        ((np.arange(5.0), 2, 4), "Signal too short (T=5) for delay=2, dimension=4: need T > 6"),
        ((np.zeros(0), 1, 1), "Signal too short (T=0) for delay=1, dimension=1: need T > 0"),
        ((np.arange(5.0), 2**63, 3), "Signal too short (T=5) for delay=9223372036854775808, dimension=3: "
                                     "need T > 18446744073709551616"),
    ],
    ids=["dimension0", "both0", "delay0", "short", "empty", "span-beyond-64-bits"],
)
def test_delay_embed_checks(args, message):
    with pytest.raises(ValueError) as info:
        qk.delay_embed_fast(*args)
    assert str(info.value) == message


def test_optimal_delay_matches_reference(rng):
    x = np.sin(np.arange(400) * 0.15) + 0.3 * rng.normal(size=400)
    for max_lag, n_bins in [(100, 32), (30, 8), (50, 1000), (100, 0)]:
        assert qk.optimal_delay_fast(x, max_lag, n_bins) == ref.optimal_delay(x, max_lag, n_bins)
    r = rossler_x(3000)
    tau = qk.optimal_delay_fast(r)
    assert tau == ref.optimal_delay(r) and 5 <= tau <= 40  # a fraction of the ~120-sample period


def test_optimal_delay_fallbacks():
    assert qk.optimal_delay_fast(np.full(100, 3.0)) == 1  # all values 0, no strict minimum
    assert qk.optimal_delay_fast(np.arange(3.0)) == 1  # L = 1
    assert qk.optimal_delay_fast(np.zeros(0)) == 1


def test_nearest_neighbours_through_dimension_choice(rng):
    # Equal distances keep the first point; NaNs never qualify. Checked
    # through the false-neighbour count against the reference.
    with_nan = rng.normal(size=300)
    with_nan[10] = math.nan
    cases = [(rossler_x(800), 8), (rng.normal(size=300), 1), (np.round(rng.normal(size=300), 1), 2), (with_nan, 1)]
    for x, tau in cases:
        for max_dim in (1, 3, 10):
            for rtol, atol in [(15.0, 2.0), (2.0, 0.5), (30.0, 10.0)]:
                assert qk.optimal_dimension_fast(x, tau, max_dim, rtol, atol) == ref.optimal_dimension(
                    x, tau, max_dim, rtol, atol)


def test_optimal_dimension_cases(rng):
    r = rossler_x(2000)
    assert qk.optimal_dimension_fast(r, 8) == 3  # the Roessler attractor unfolds in three dimensions
    assert qk.optimal_dimension_fast(np.full(50, 2.0), 1) == 1
    assert qk.optimal_dimension_fast(rng.normal(size=50), 1, max_dim=0) == 0
    assert qk.optimal_dimension_fast(np.array([1.0, 2.0]), 1) == 1  # T - tau < 2
    assert qk.optimal_dimension_fast(rng.normal(size=50), 0) == 1  # not embeddable with delay 0
    assert qk.optimal_dimension_fast(np.zeros(0), 1) == 1
    # White noise never unfolds: the search runs to max_dim.
    assert qk.optimal_dimension_fast(rng.normal(size=400), 1, max_dim=4, rtol=2.0, atol=0.5) == 4


# --- Correlation integral ---------------------------------------------------------------


@pytest.mark.parametrize("n_radii", [1, 5, 20, 33, 80], ids=lambda k: f"radii{k}")
def test_correlation_integral_all_pairs_matches_reference(rng, n_radii):
    t, d = 300, 3
    x = rng.normal(size=t * d)
    x[7] = math.nan  # point 2: its distances count only in the denominator
    eps = rng.uniform(0.0, 5.0, n_radii)
    eps[0] = math.nan
    if n_radii > 3:
        eps[1], eps[2], eps[3] = math.inf, -1.0, 0.0
    got = qk.correlation_integral_fast(x, t, d, eps, max_pairs=t * (t - 1) // 2)
    assert_array_equal(got, ref.correlation_integral(x, t, d, eps, max_pairs=10**9))
    # All pairs do not depend on the seed.
    assert_array_equal(got, qk.correlation_integral_fast(x, t, d, eps, max_pairs=10**9, seed=7))


def test_correlation_integral_documented_cases():
    x = np.array([0.0, 1.0, 3.0])
    assert_allclose(qk.correlation_integral_fast(x, 3, 1, np.array([1.0, 1.5, 3.5, 0.0, -2.0, math.inf])),
                    [0.0, 1 / 3, 1.0, 0.0, 0.0, 1.0], rtol=0, atol=0)
    eps = np.array([0.5, 1.0])
    for traj, t, d in [(np.array([4.0, 2.0]), 1, 2), (np.zeros(0), 0, 5), (np.zeros(0), 1, 0)]:
        assert_array_equal(qk.correlation_integral_fast(traj, t, d, eps), [0.0, 0.0])
    # d = 0: every distance is 0.
    assert_array_equal(qk.correlation_integral_fast(np.zeros(0), 50, 0, np.array([0.0, 1e-300, -1.0, math.nan])),
                       [0.0, 1.0, 0.0, 0.0])
    assert qk.correlation_integral_fast(np.zeros(0), 2**40, 0, np.array([1.0]))[0] == 1.0  # sampled
    assert qk.correlation_integral_fast(x, 3, 1, np.zeros(0)).shape == (0,)
    # Sampling with fewer pairs than workers records nothing: NaN.
    assert np.isnan(qk.correlation_integral_fast(np.arange(400.0), 400, 1, eps, max_pairs=0)).all()


def test_correlation_integral_checks():
    with pytest.raises(ValueError) as info:
        qk.correlation_integral_fast(np.zeros(5), 2, 3, np.ones(2))
    assert str(info.value) == "trajectory length 5 != T*d=6"


@pytest.mark.slow
def test_correlation_integral_sampling_follows_the_pool_size():
    # The sample is drawn by one generator per worker: the result equals the
    # documented draw for the pool size in use, and reproduces for that size.
    code = """
        import numpy as np, qor_kernel as qk, sys
        sys.path.insert(0, {tests!r})
        import reference_timeseries as ref
        from threadpoolctl import threadpool_info
        workers = max(p["num_threads"] for p in threadpool_info() if p["internal_api"] == "openmp")
        rng = np.random.default_rng(11)
        t, d = 500, 2
        x = rng.normal(size=t * d)
        eps = np.array([0.1, 0.5, 1.0, 2.0, 10.0])
        got = qk.correlation_integral_fast(x, t, d, eps, max_pairs=3001, seed=99)
        assert np.array_equal(got, qk.correlation_integral_fast(x, t, d, eps, max_pairs=3001, seed=99))
        want = ref.correlation_integral(x, t, d, eps, max_pairs=3001, seed=99, workers=workers)
        assert np.array_equal(got, want), (got, want)
        print(workers, got.tolist())
    """
    import pathlib
    tests = str(pathlib.Path(__file__).resolve().parent)
    outputs = {n: run_python(code.format(tests=tests), env={"OMP_NUM_THREADS": n}).split(" ", 1) for n in ("1", "2")}
    assert outputs["1"][0] == "1" and outputs["2"][0] == "2"


def _henon(n, drop=1000):
    x, y = 0.1, 0.1
    out = np.empty((n, 2))
    for i in range(n + drop):
        x, y = 1.0 - 1.4 * x * x + y, 0.3 * x
        if i >= drop:
            out[i - drop] = (x, y)
    return out


def test_henon_correlation_dimension():
    pts = _henon(3000)
    eps = np.logspace(-2.5, -1.0, 8)
    c = qk.correlation_integral_fast(pts.ravel(), 3000, 2, eps, max_pairs=10**7)
    slope = np.polyfit(np.log(eps), np.log(c), 1)[0]
    assert slope == pytest.approx(1.21, abs=0.06)
    # The sampled estimate agrees with the exact one.
    sampled = qk.correlation_integral_fast(pts.ravel(), 3000, 2, eps, max_pairs=400000, seed=3)
    assert_allclose(sampled, c, rtol=0.1)


@pytest.mark.slow
def test_results_do_not_depend_on_the_thread_count():
    code = """
        import hashlib, numpy as np, qor_kernel as qk
        rng = np.random.default_rng(4)
        x = rng.normal(size=700 * 3)
        out = [
            qk.recurrence_matrix_fast(x, 700, 3, 1.0),
            qk.recurrence_matrix_fast(x, 700, 3, 1.5, angular=True),
            qk.cross_recurrence_matrix_fast(x, x[::-1].copy(), 700, 3, 1.0),
            np.array(qk.rqa_fast(qk.recurrence_matrix_fast(x, 700, 3, 1.0), 700, 2, 2)),
            qk.transfer_entropy_matrix_fast(rng.uniform(0, 50, 9 * 400), 9, 400, 6),
            qk.transfer_entropy_matrix_fast(rng.uniform(0, 50, 5 * 300), 5, 300, 40),
            np.array([qk.optimal_delay_fast(np.sin(np.arange(3000) * 0.05) + x[:3000 % len(x)].sum())]),
            np.array([qk.optimal_dimension_fast(np.sin(np.arange(1500) * 0.1) + 0.01 * x[:1500], 5)]),
            qk.correlation_integral_fast(x, 700, 3, np.linspace(0.1, 4, 40), max_pairs=10**9),
        ]
        print(hashlib.sha256(b"".join(np.ascontiguousarray(a).tobytes() for a in out)).hexdigest())
    """
    digests = {n: run_python(code, env={"OMP_NUM_THREADS": n}) for n in ("1", "2", "3")}
    assert len(set(digests.values())) == 1, digests
