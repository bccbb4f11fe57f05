"""Model identification from phase data: phase-SINDy, Koopman EDMD, PID."""

from __future__ import annotations

import math

import numpy as np
import pytest
from conftest import run_python
from numpy.testing import assert_allclose, assert_array_equal

import qor_kernel as qk
import reference_identification as ref

# ---- phase-SINDy -----------------------------------------------------------------


def simulate_kuramoto(rng, n, n_time, dt, density=0.5):
    """Euler-stepped history from the module's own stepper, time-major.

    With Euler steps every forward difference is exactly the right-hand side
    at the start of its interval, so the fit must recover the model to
    rounding. Couplings are either 0 or at least 0.2 in magnitude.
    """
    omegas = rng.uniform(0.5, 2.0, n)
    mags = rng.uniform(0.2, 0.6, (n, n)) * rng.choice([-1.0, 1.0], (n, n))
    knm = np.where(rng.uniform(size=(n, n)) < density, mags, 0.0)
    np.fill_diagonal(knm, 0.0)
    stepper = qk.PyUPDEStepper(n, dt=dt, method="euler")
    theta = rng.uniform(0.0, 2.0 * np.pi, n)
    history = [theta]
    for _ in range(n_time - 1):
        theta = stepper.step(theta, omegas, knm.ravel(), 0.0, 0.0, np.zeros(n * n))
        history.append(theta)
    truth = knm.copy()
    np.fill_diagonal(truth, omegas)
    return np.concatenate(history), truth


@pytest.mark.parametrize("threshold", [0.0, 0.1], ids=["unthresholded", "thresholded"])
def test_sindy_recovers_simulated_network(rng, threshold):
    n, n_time, dt = 8, 600, 0.01
    phases, truth = simulate_kuramoto(rng, n, n_time, dt)
    coef = qk.sindy_fit_fast(phases, n, n_time, dt, threshold, 10).reshape(n, n)
    # The stepper wraps into [0, 2pi) and the fit differences and solves in
    # double precision: the error is rounding amplified by the conditioning.
    assert_allclose(coef, truth, atol=1e-9)
    if threshold > 0:
        assert_array_equal(coef[truth == 0.0], 0.0)  # absent links are removed, not just small


def test_sindy_matches_numpy_stlsq(rng):
    n, n_time, dt = 5, 400, 0.05
    phases = np.cumsum(rng.normal(1.0, 0.8, (n_time, n)), axis=0).ravel() * dt
    for threshold in (0.0, 0.3, 1.0):
        got = qk.sindy_fit_fast(phases, n, n_time, dt, threshold, 4)
        assert_allclose(got, ref.sindy_fit(phases, n, n_time, dt, threshold, 4), rtol=1e-9, atol=1e-10)


@pytest.mark.parametrize(
    "phases, n_osc, n_time, dt, expected",
    [
        (np.arange(6) * 0.7 * 0.1, 1, 6, 0.1, [0.7]),
        (np.array([3.1, -3.1]), 1, 2, 0.5, [(2 * math.pi - 6.2) / 0.5]),
        (np.array([-3.1, 3.1]), 1, 2, 1.0, [-(2 * math.pi - 6.2)]),
        # Two oscillators exactly in phase: sin(0) columns carry no information
        # and their coefficients come out 0 instead of failing.
        (np.repeat(np.arange(5) * 0.3, 2), 2, 5, 1.0, [0.3, 0.0, 0.0, 0.3]),
    ],
    ids=["single-oscillator", "jump-across-pi", "jump-backwards", "rank-deficient"],
)
def test_sindy_small_cases(phases, n_osc, n_time, dt, expected):
    assert_allclose(qk.sindy_fit_fast(phases, n_osc, n_time, dt, 0.0, 3), expected, rtol=1e-12, atol=1e-12)


def test_sindy_threshold_semantics(rng):
    n, n_time, dt = 4, 200, 0.01
    phases, truth = simulate_kuramoto(rng, n, n_time, dt, density=1.0)
    # Larger than every coefficient: all zeros, no error.
    assert_array_equal(qk.sindy_fit_fast(phases, n, n_time, dt, 100.0, 5), np.zeros(n * n))
    # A threshold that removes some true couplings: the refit is not
    # thresholded again, and one iteration equals the first refit by hand.
    mags = np.sort(np.abs(truth[truth != 0]))
    thr = float(mags[3] + mags[4]) / 2
    got = qk.sindy_fit_fast(phases, n, n_time, dt, thr, 1)
    dtheta = ref.wrapped_derivatives(phases, n, n_time, dt)
    for i in range(n):
        lib = ref.sindy_library(phases, n, n_time, i)
        xi = np.linalg.lstsq(lib, dtheta[:, i], rcond=None)[0]
        keep = np.abs(xi) >= thr
        row = np.zeros(n)
        row[keep] = np.linalg.lstsq(lib[:, keep], dtheta[:, i], rcond=None)[0]
        assert_allclose(got[i * n : (i + 1) * n], row, rtol=1e-9, atol=1e-12)


GOOD = dict(phases=np.zeros(12), n_osc=3, n_time=4, dt=0.1, threshold=0.1, max_iter=5)


@pytest.mark.parametrize(
    "changes, message",
    [
        (dict(n_osc=0, n_time=0, dt=math.nan), "Phase-SINDy requires at least one oscillator"),
        (dict(n_time=1, dt=math.nan), "Phase-SINDy requires at least two time samples"),
        (dict(n_time=3, dt=-1.0), "Phase-SINDy requires at least one derivative sample per feature"),
        (dict(dt=0.0, threshold=-1.0), "Phase-SINDy dt must be finite and positive"),
        (dict(dt=math.inf), "Phase-SINDy dt must be finite and positive"),
        (dict(threshold=math.nan, max_iter=0), "Phase-SINDy threshold must be finite and non-negative"),
        (dict(threshold=-1e-300), "Phase-SINDy threshold must be finite and non-negative"),
        (dict(max_iter=0, phases=np.zeros(1)), "Phase-SINDy max_iter must be at least one"),
        (dict(n_osc=2**33, n_time=2**33 + 1, phases=np.array([math.nan])), "Phase-SINDy input dimensions overflow"),
        (dict(phases=np.full(11, math.nan)), "Phase-SINDy phase buffer length mismatch: 11 != 12"),
        (dict(phases=np.array([0.0] * 11 + [math.inf])), "Phase-SINDy phases must be finite"),
        (dict(dt=5e-324, phases=np.arange(12.0) * 0.01), "Phase-SINDy produced non-finite coefficients"),
        # Differences overflow to infinity and their sines are NaN: every
        # coefficient is NaN, which thresholding must not turn into zeros.
        (dict(n_osc=2, n_time=6, phases=np.array([1e308, -1e308] * 6)),
         "Phase-SINDy produced non-finite coefficients"),
    ],
    ids=["n_osc", "n_time", "samples-per-feature", "dt-zero", "dt-inf", "threshold-nan", "threshold-negative",
         "max_iter", "overflow", "length", "non-finite-phase", "non-finite-result", "nan-fit"],
)
def test_sindy_checks(changes, message):
    with pytest.raises(ValueError) as info:
        qk.sindy_fit_fast(**{**GOOD, **changes})
    assert str(info.value) == message


def test_sindy_negative_zero_threshold_passes():
    assert qk.sindy_fit_fast(np.arange(4.0) * 0.1, 1, 4, 0.1, -0.0, 1).shape == (1,)


# ---- Koopman EDMD with inputs -------------------------------------------------------


def edmd_call(x, u, y, s, lam):
    k, n_lift = x.shape
    return qk.koopman_edmd_solve_fast(x.ravel(), u.ravel(), y.ravel(), s.ravel(), k, n_lift, u.shape[1], s.shape[1], lam)


def linear_system(rng, k=300, n_lift=6, m=2, n_state=3):
    a0 = rng.normal(0.0, 0.4, (n_lift, n_lift))
    b0 = rng.normal(0.0, 1.0, (n_lift, m))
    c0 = rng.normal(0.0, 1.0, (n_state, n_lift))
    x = rng.normal(size=(k, n_lift))
    u = rng.normal(size=(k, m))
    return (x, u, x @ a0.T + u @ b0.T, x @ c0.T), (a0, b0, c0)


def test_edmd_recovers_exact_linear_map_with_inputs(rng):
    data, truth = linear_system(rng)
    got = edmd_call(*data, 0.0)
    shapes = [t.size for t in truth]
    assert [g.shape for g in got] == [(s,) for s in shapes]
    for g, t in zip(got, truth):
        assert_allclose(g, t.ravel(), atol=1e-12)  # well conditioned: rounding only


@pytest.mark.parametrize("m", [0, 3], ids=["no-inputs", "inputs"])
@pytest.mark.parametrize("lam", [0.0, 0.5, 1e3], ids=["lambda-0", "lambda-0.5", "lambda-1e3"])
def test_edmd_matches_numpy(rng, m, lam):
    k, n_lift, n_state = 80, 5, 2
    x, u = rng.normal(size=(k, n_lift)), rng.normal(size=(k, m))
    y, s = np.tanh(x) + 0.1 * rng.normal(size=(k, n_lift)), rng.normal(size=(k, n_state))
    got = edmd_call(x, u, y, s, lam)
    for g, e in zip(got, ref.edmd(x, u, y, s, lam)):
        assert_allclose(g, e.ravel(), rtol=1e-10, atol=1e-13)
    if m == 0:
        assert got[1].shape == (0,) and got[1].dtype == np.float64


def test_edmd_regularisation_shrinks_toward_zero(rng):
    data, _ = linear_system(rng, k=50)
    norms = [[np.linalg.norm(op) for op in edmd_call(*data, lam)] for lam in (0.0, 10.0, 1e3, 1e6)]
    for later, earlier in zip(norms[1:], norms):
        assert all(a < b for a, b in zip(later, earlier))
    assert max(norms[-1]) < 1e-2


@pytest.mark.parametrize("zero_column", ["x_lift", "inputs"])
def test_edmd_singular_system(rng, zero_column):
    (x, u, y, s), _ = linear_system(rng, k=40)
    if zero_column == "x_lift":
        x[:, 2] = 0.0
    else:
        u[:, 1] = 0.0
    with pytest.raises(ValueError) as info:
        edmd_call(x, u, y, s, 0.0)
    assert str(info.value) == "singular system in Koopman EDMD solve"
    for op in edmd_call(x, u, y, s, 1e-9):  # any positive lambda makes the system definite
        assert np.isfinite(op).all()


def test_edmd_nan_is_not_a_zero_pivot(rng):
    (x, u, y, s), _ = linear_system(rng, k=20)
    x[3, 1] = math.nan
    a, b, c = edmd_call(x, u, y, s, 0.0)
    assert np.isnan(a).any() and np.isnan(c).any()


def edmd_args(**changes):
    args = dict(x_lift=np.zeros(6), inputs=np.zeros(3), y_lift=np.zeros(6), states=np.zeros(3),
                k=3, n_lift=2, m=1, n_state=1, regularisation=1.0)
    args.update(changes)
    return args


@pytest.mark.parametrize(
    "changes, message",
    [
        (dict(k=0, x_lift=np.zeros(1), regularisation=math.nan), "k, n_lift and n_state must be positive"),
        (dict(n_lift=0, x_lift=np.zeros(1)), "k, n_lift and n_state must be positive"),
        (dict(n_state=0, states=np.zeros(1)), "k, n_lift and n_state must be positive"),
        (dict(x_lift=np.zeros(5), y_lift=np.zeros(5), inputs=np.zeros(1)), "x_lift has an inconsistent length"),
        (dict(n_lift=2**62, x_lift=np.zeros(0)), "x_lift has an inconsistent length"),
        (dict(y_lift=np.zeros(7), inputs=np.zeros(1)), "y_lift has an inconsistent length"),
        (dict(inputs=np.zeros(0), states=np.zeros(1)), "inputs has an inconsistent length"),
        (dict(states=np.zeros(4), regularisation=-1.0), "states has an inconsistent length"),
        (dict(regularisation=-1e-300), "regularisation must be finite and non-negative"),
        (dict(regularisation=math.inf), "regularisation must be finite and non-negative"),
        (dict(regularisation=math.nan), "regularisation must be finite and non-negative"),
        (dict(regularisation=0.0), "singular system in Koopman EDMD solve"),
    ],
    ids=["k", "n_lift", "n_state", "x_lift-before-y_lift", "x_lift-overflow", "y_lift-before-inputs",
         "inputs-before-states", "states-before-lambda", "lambda-negative", "lambda-inf", "lambda-nan", "singular"],
)
def test_edmd_checks(changes, message):
    with pytest.raises(ValueError) as info:
        qk.koopman_edmd_solve_fast(**edmd_args(**changes))
    assert str(info.value) == message


def test_edmd_negative_zero_regularisation_passes(rng):
    data, truth = linear_system(rng, k=30)
    assert_allclose(edmd_call(*data, -0.0)[0], truth[0].ravel(), atol=1e-12)


# ---- partial information decomposition ----------------------------------------------

I64 = np.int64


def groups(a, b):
    return np.array(a, I64), np.array(b, I64)


def network_history(rng, t, n, spread=0.6):
    """Phases that drift together with per-oscillator noise: structured symbols."""
    common = np.cumsum(rng.normal(0.05, 0.3, t))
    return (common[:, None] + rng.normal(0.0, spread, (t, n))).ravel()


def test_pid_identical_groups_have_no_synergy(rng):
    t, n = 3000, 10
    h = network_history(rng, t, n)
    ga, gb = groups([0, 1, 2, 3], [0, 1, 2, 3])
    red, syn = qk.pid_decomposition_fast(h, t, n, ga, gb)
    assert syn == pytest.approx(0.0, abs=1e-12)
    assert red == pytest.approx(ref.mutual_information(h, t, n, [0, 1, 2, 3]), rel=1e-10)
    assert red > 0.5  # the groups' phases do say a lot about the network's


@pytest.mark.parametrize(
    "ga, gb, n_bins",
    [
        ([0, 1, 2], [3, 4, 5, 6], 32),
        ([0, 0, -1, 1], [7, -5, 2], 16),  # duplicates count twice, negatives dropped
        ([0, 1, 2, 3], [4, 5, 6, 7], 4),
        ([0, 1, 2, 3], [4, 5, 6, 7], 64),
        ([0, 1, 2, 3], [4, 5, 6, 7], 1000),  # tables beyond the dense limit
        ([0, 1, 2, 3], [4, 5, 6, 7], 2**40),  # B^3 overflows 64 bits
    ],
    ids=["disjoint", "duplicates-negatives", "b4", "b64", "b1000", "b2^40"],
)
def test_pid_matches_numpy_histograms(rng, ga, gb, n_bins):
    t, n = 2000, 8
    h = network_history(rng, t, n)
    got = qk.pid_decomposition_fast(h, t, n, *groups(ga, gb), n_bins=n_bins)
    assert_allclose(got, ref.pid(h, t, n, ga, gb, n_bins), rtol=1e-9, atol=1e-12)


def test_pid_single_oscillator_is_entropy(rng):
    t = 500
    h = rng.uniform(-10.0, 10.0, t)
    red, syn = qk.pid_decomposition_fast(h, t, 1, *groups([0], [0]), n_bins=8)
    counts = np.bincount(ref.pid_symbols(h, t, 1, [0], 8).astype(np.int64))
    p = counts[counts > 0] / t
    assert red == pytest.approx(float(-(p * np.log(p)).sum()), rel=1e-12)
    assert syn == pytest.approx(0.0, abs=1e-12)


@pytest.mark.parametrize(
    "history, t, n, ga, gb, n_bins",
    [
        (np.zeros(8), 4, 2, [-1, -2], [0], 32),
        (np.zeros(8), 4, 2, [0], [-3], 32),
        (np.zeros(0), 4, 0, [5], [7], 32),  # nothing read: no index check either
        (np.zeros(0), 0, 2, [0], [1], 32),
        (np.zeros(8), 4, 2, [0], [1], 0),
        (np.linspace(0, 50, 40), 20, 2, [0], [1], 1),
        (np.full(40, 2.5), 10, 4, [0, 1], [2, 3], 32),
        (np.full(40, math.nan), 10, 4, [0, 1], [2, 3], 32),
    ],
    ids=["group_a-dropped", "group_b-dropped", "n-zero", "t-zero", "no-bins", "one-bin", "constant", "nan"],
)
def test_pid_neutral_results(history, t, n, ga, gb, n_bins):
    assert qk.pid_decomposition_fast(history, t, n, *groups(ga, gb), n_bins=n_bins) == (0.0, 0.0)


@pytest.mark.parametrize(
    "history, t, n, ga, gb, message",
    [
        (np.zeros(11), 3, 4, [0], [1], "phase_history must hold at least t*n = 12 values, got 11"),
        (np.zeros(12), 2**33, 2**33, [0], [1], "phase_history must hold t*n values, but t*n overflows"),
        (np.zeros(12), 3, 4, [0, 4], [9], "group_a: oscillator index 4 is out of range for n = 4"),
        (np.zeros(12), 3, 4, [3], [-1, 2**62], "group_b: oscillator index 4611686018427387904 is out of range for n = 4"),
        # An index inside the history but past n would silently read a later
        # sample's oscillator.
        (np.zeros(40), 3, 4, [5], [1], "group_a: oscillator index 5 is out of range for n = 4"),
    ],
    ids=["short-history", "overflow", "group_a", "group_b", "inside-history"],
)
def test_pid_checks(history, t, n, ga, gb, message):
    with pytest.raises(ValueError) as info:
        qk.pid_decomposition_fast(history, t, n, *groups(ga, gb))
    assert str(info.value) == message


def test_pid_reads_only_t_samples(rng):
    t, n = 300, 6
    h = network_history(rng, t + 5, n)
    ga, gb = groups([0, 1], [2, 3, 4])
    assert qk.pid_decomposition_fast(h, t, n, ga, gb) == qk.pid_decomposition_fast(h[: t * n].copy(), t, n, ga, gb)


# ---- thread-count independence -------------------------------------------------------

THREAD_SCRIPT = """
import hashlib
import numpy as np
import qor_kernel as qk
rng = np.random.default_rng(5)
n, t = 24, 3000
phases = np.cumsum(rng.normal(1.0, 0.5, (t, n)), axis=0).ravel() * 0.01
digest = hashlib.sha256()
digest.update(qk.sindy_fit_fast(phases, n, t, 0.01, 0.05, 10).tobytes())
digest.update(qk.sindy_fit_fast(phases, n, t, 0.01, 0.0, 1).tobytes())
print(digest.hexdigest())
"""


@pytest.mark.slow
def test_sindy_does_not_depend_on_thread_count():
    one = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "1"})
    two = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "2"})
    three = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "3"})
    assert one == two == three
