"""Simplicial stepper: PySimplicialStepper and simplicial_run_fast."""

from __future__ import annotations

import numpy as np
import pytest

import qor_kernel as qk

from conftest import TWO_PI, run_python
from reference_higher_order import assert_phases_close, order_parameter, simplicial_run, triadic_double_sum, wrap


def network(rng, n, lags):
    th = rng.uniform(0.0, TWO_PI, n)
    w = rng.normal(1.0, 0.5, n)
    K = rng.uniform(0.0, 2.0 / n, n * n)
    A = rng.uniform(-0.4, 0.4, n * n) if lags else np.zeros(n * n)
    return th, w, K, A


def test_triadic_term_equals_the_cubic_double_sum(rng):
    th = rng.uniform(0.0, TWO_PI, 3)
    sigma2, dt = 1.7, 0.01
    got = qk.PySimplicialStepper(3, dt=dt).step(th, np.zeros(3), np.zeros(9), np.zeros(9), 0.0, 0.0, sigma2)
    assert_phases_close(got, wrap(th + dt * sigma2 / 9 * triadic_double_sum(th)), atol=1e-15)


@pytest.mark.parametrize(
    "n, lags, zeta, sigma2",
    [(3, False, 0.0, 0.8), (7, True, 0.5, -1.2), (300, True, 0.3, 2.0), (300, False, 0.0, 0.5)],
    ids=["n3", "n7-lags-drive", "n300-lags-drive", "n300"],
)
def test_step_and_runs_match_numpy_reference(rng, n, lags, zeta, sigma2):
    th, w, K, A = network(rng, n, lags)
    dt, psi = 0.02, 2.5
    want = simplicial_run(th, w, K, A, zeta, psi, sigma2, dt, 3)
    s = qk.PySimplicialStepper(n, dt=dt)
    stepped = th
    for _ in range(3):
        stepped = s.step(stepped, w, K, A, zeta, psi, sigma2)
    for got in (stepped, s.run(th, w, K, A, zeta, psi, sigma2, 3),
                qk.simplicial_run_fast(th, w, K, A, n, zeta, psi, sigma2, dt, 3)):
        assert_phases_close(got, want, atol=1e-11)
        assert np.all((got >= 0.0) & (got <= TWO_PI))


@pytest.mark.parametrize("n, sigma2", [(2, 3.0), (5, 0.0)], ids=["n2", "sigma2-zero"])
def test_without_triadic_term_it_is_the_pairwise_upde(rng, n, sigma2):
    th, w, K, A = network(rng, n, True)
    got = qk.simplicial_run_fast(th, w, K, A, n, 0.4, 1.0, sigma2, 0.01, 5)
    want = qk.PyUPDEStepper(n, dt=0.01).run(th, w, K, 0.4, 1.0, A, 5)
    assert_phases_close(got, want, atol=1e-12)


def test_equal_phases_advance_by_their_frequencies(rng):
    n = 6
    th = np.full(n, 1.25)
    w = rng.normal(0.0, 1.0, n)
    got = qk.PySimplicialStepper(n, dt=0.1).step(th, w, np.full(n * n, 0.7), np.zeros(n * n), 0.0, 0.0, 3.0)
    np.testing.assert_allclose(got, th + 0.1 * w, rtol=1e-15, atol=1e-15)


def test_order_parameter_reports_the_phases_at_the_start_of_the_last_step(rng):
    th, w, K, A = network(rng, 4, False)
    s = qk.PySimplicialStepper(4)
    assert s.order_parameter() == (0.0, 0.0)
    s.run(th, w, K, A, 0.0, 0.0, 1.0, 1)
    r, phi = s.order_parameter()
    want_r, want_phi = order_parameter(th)
    np.testing.assert_allclose(r, want_r, rtol=1e-13)
    assert_phases_close([phi], [want_phi], atol=1e-13)


def _args(**changes):
    th, w, K, A = network(np.random.default_rng(3), 3, False)
    args = {"phases": th, "omegas": w, "knm": K, "alpha": A, "zeta": 0.1, "psi": 0.0, "sigma2": 0.5}
    args.update(changes)
    return args


NAN_MSG = "integration diverged: simplicial step inputs contain NaN/Inf"


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"omegas": np.zeros(2)}, "invalid dimension: expected phases and omegas length 3, got 3/2"),
        ({"knm": np.zeros(8)}, "invalid dimension: expected knm/alpha length 9 got 8/9"),
        ({"knm": np.zeros(8), "sigma2": float("nan")}, "invalid dimension: expected knm/alpha length 9 got 8/9"),
        ({"sigma2": float("inf")}, NAN_MSG),
        ({"zeta": float("nan")}, NAN_MSG),
        ({"alpha": np.full(9, np.inf)}, NAN_MSG),
    ],
    ids=["omegas", "knm", "lengths-first", "sigma2-inf", "zeta-nan", "alpha-inf"],
)
def test_step_errors(changes, message):
    with pytest.raises(ValueError) as info:
        qk.PySimplicialStepper(3).step(**_args(**changes))
    assert str(info.value) == message


def test_run_does_not_check_values(rng):
    out = qk.PySimplicialStepper(3).run(**_args(sigma2=float("inf")), n_steps=1)
    assert out.shape == (3,)


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"phases": np.zeros(2)}, "phases: expected at least 3 entries, got 2"),
        ({"omegas": np.zeros(0)}, "omegas: expected at least 3 entries, got 0"),
        ({"knm": np.zeros(8)}, "knm: expected at least 9 entries, got 8"),
        ({"alpha": np.full(4, 0.1)}, "alpha: expected at least 9 (or all zero) entries, got 4"),
    ],
    ids=["phases", "omegas", "knm", "alpha"],
)
def test_run_rejects_what_it_would_read_past(changes, message):
    with pytest.raises(ValueError) as info:
        qk.PySimplicialStepper(3).run(**_args(**changes), n_steps=1)
    assert str(info.value) == message


def test_run_accepts_empty_zero_lags():
    a = _args()
    one = qk.PySimplicialStepper(3).run(**a, n_steps=2)
    a["alpha"] = np.zeros(0)
    np.testing.assert_array_equal(qk.PySimplicialStepper(3).run(**a, n_steps=2), one)


def _fast(n=3, dt=0.01, **changes):
    a = _args(**changes)
    return (a["phases"], a["omegas"], a["knm"], a["alpha"], n, 0.1, 0.0, 0.5, dt, 2)


@pytest.mark.parametrize(
    "args, message",
    [
        (_fast(omegas=np.zeros(4)), "phases/omegas length must equal n"),
        (_fast(n=4), "phases/omegas length must equal n"),
        (_fast(knm=np.zeros(8)), "knm/alpha length must equal n*n"),
        (_fast(alpha=np.zeros(0)), "knm/alpha length must equal n*n"),
        (_fast(n=0, phases=np.zeros(0), omegas=np.zeros(0), knm=np.zeros(0), alpha=np.zeros(0)),
         "invalid dimension: n must be > 0"),
        (_fast(dt=0.0), "invalid config: dt must be positive finite, got 0"),
    ],
    ids=["omegas", "n", "knm", "alpha", "n0", "dt"],
)
def test_run_fast_errors(args, message):
    with pytest.raises(ValueError) as info:
        qk.simplicial_run_fast(*args)
    assert str(info.value) == message


THREAD_SCRIPT = """
import numpy as np, qor_kernel as qk
rng = np.random.default_rng(5)
n = 300
th, w = rng.uniform(0, 6.28, n), rng.normal(0, 1, n)
K, A = rng.uniform(0, 0.01, n * n), rng.uniform(-0.3, 0.3, n * n)
for alpha in (A, np.zeros(n * n)):
    print(qk.simplicial_run_fast(th, w, K, alpha, n, 0.2, 0.1, 1.5, 0.01, 5).tobytes().hex())
"""


@pytest.mark.slow
def test_results_do_not_depend_on_thread_count():
    one = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "1"})
    two = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "2"})
    assert one == two


@pytest.mark.parametrize("n", [4, 300], ids=["n4", "n300-pool"])
@pytest.mark.parametrize("lags", [False, True], ids=["zero-lag", "lags"])
@pytest.mark.parametrize("bad", [np.inf, -np.inf, np.nan], ids=["inf", "-inf", "nan"])
def test_a_single_non_finite_coupling_entry_is_rejected_and_leaves_the_stepper_as_it_was(rng, n, lags, bad):
    th, w, K, A = network(rng, n, lags)
    th[2] = 0.0  # sin = 0 in the column of the bad entry: K * sin is NaN, K * cos infinite
    K[1 * n + 2] = bad
    s = qk.PySimplicialStepper(n)
    s.step(th + 1.0, w, np.zeros(n * n), A, 0.0, 0.0, 1.0)
    before = s.order_parameter()
    with pytest.raises(ValueError, match=r"^integration diverged: simplicial step inputs contain NaN/Inf$"):
        s.step(th, w, K, A, 0.0, 0.0, 1.0)
    assert s.order_parameter() == before


def test_finite_coupling_that_overflows_is_not_an_input_error():
    n = 4
    out = qk.PySimplicialStepper(n).step(np.full(n, 0.5), np.zeros(n), np.full(n * n, 1e308), np.zeros(n * n),
                                         0.0, 0.0, 0.0)
    assert np.isnan(out).all()
