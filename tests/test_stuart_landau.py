"""The Stuart-Landau stepper: construction, its checks and their order, the
right-hand side and the three schemes against NumPy, the post-step wrap and
amplitude clamp, relaxation to sqrt(mu), and thread-count independence."""

from __future__ import annotations

import math

import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal

import qor_kernel as qk

from conftest import run_python
from reference_steppers_upde import TWO_PI, circular_error, euler, rk4, rk45_step, stuart_landau_rhs, wrap

S = qk.PyStuartLandauStepper
NAN = math.nan


def network(rng, n, *, lags):
    state = np.concatenate([rng.uniform(0.0, TWO_PI, n), rng.uniform(0.2, 1.5, n)])
    w = rng.normal(0.0, 1.0, n)
    mu = rng.uniform(0.5, 2.0, n)
    K = rng.uniform(0.0, 3.0 / n, n * n)
    Kr = rng.uniform(0.0, 2.0 / n, n * n)
    A = rng.uniform(-0.8, 0.8, n * n) if lags else np.zeros(n * n)
    return state, w, mu, K, Kr, A


def post_step(y, n):
    y = y.copy()
    y[:n] = wrap(y[:n])
    y[n:] = np.where(y[n:] < 0.0, 0.0, y[n:])
    return y


def args_of(n=4):
    state = np.concatenate([np.linspace(0.0, 2.0, n), np.full(n, 0.5)])
    return [state, np.ones(n), np.ones(n), np.full(n * n, 0.2), np.full(n * n, 0.1), 0.3, 1.0, np.zeros(n * n), 0.5]


# ---- construction and checks ----------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((4,), {"method": "RK45"}, "unknown method: RK45"),
        ((0,), {"method": "x"}, "unknown method: x"),
        ((0,), {"dt": -1.0}, "invalid dimension: n must be > 0"),
        ((4,), {"dt": math.inf}, "invalid config: dt must be positive finite, got inf"),
        ((4,), {"method": "rk45", "atol": 1.0, "rtol": 0.5}, "invalid config: for RK45, rtol must be >= atol"),
    ],
    ids=["method-case", "method-first", "n0", "dt-inf", "rk45-tolerances"],
)
def test_constructor_errors(args, kwargs, message):
    with pytest.raises(ValueError) as info:
        S(*args, **kwargs)
    assert str(info.value) == message


def test_fresh_stepper_and_documented_texts():
    s = S(5, dt=0.2, method="rk45")
    assert (s.n, s.last_dt) == (5, 0.2)
    assert S.step.__doc__ == "Advance state [θ; r] by one step. Returns new state array (2N)."
    assert S.run.__doc__ == "Run n_steps. Returns final state list (2N)."


ARG = {"state": 0, "omegas": 1, "mu": 2, "knm": 3, "knm_r": 4, "zeta": 5, "psi": 6, "alpha": 7, "epsilon": 8}


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"state": np.zeros(4), "knm": np.zeros(3)},
         "invalid dimension: expected state=8, omegas=4, mu=4; got state=4, omegas=4, mu=4"),
        ({"mu": np.zeros(5)}, "invalid dimension: expected state=8, omegas=4, mu=4; got state=8, omegas=4, mu=5"),
        ({"omegas": np.zeros(3)}, "invalid dimension: expected state=8, omegas=4, mu=4; got state=8, omegas=3, mu=4"),
        ({"knm_r": np.zeros(9), "state": np.full(8, NAN)},
         "invalid dimension: expected knm/knm_r/alpha length 16 got 16/9/16"),
        ({"alpha": np.zeros(17)}, "invalid dimension: expected knm/knm_r/alpha length 16 got 16/16/17"),
        ({"state": np.array([0, 0, 0, 0, 1, 1, 1, -math.inf])},
         "integration diverged: stuart-landau inputs contain NaN/Inf"),
        ({"omegas": np.array([0, NAN, 0, 0])}, "integration diverged: stuart-landau inputs contain NaN/Inf"),
        ({"mu": np.array([0, 0, 0, math.inf])}, "integration diverged: stuart-landau inputs contain NaN/Inf"),
        ({"knm": np.full(16, NAN)}, "integration diverged: stuart-landau inputs contain NaN/Inf"),
        ({"knm_r": np.r_[np.zeros(15), math.inf]}, "integration diverged: stuart-landau inputs contain NaN/Inf"),
        ({"alpha": np.r_[NAN, np.zeros(15)]}, "integration diverged: stuart-landau inputs contain NaN/Inf"),
        ({"zeta": math.inf}, "integration diverged: stuart-landau inputs contain NaN/Inf"),
        ({"psi": NAN, "zeta": 0.0}, "integration diverged: stuart-landau inputs contain NaN/Inf"),
        ({"epsilon": NAN}, "integration diverged: stuart-landau inputs contain NaN/Inf"),
    ],
    ids=["state-len-first", "mu-len", "omegas-len", "knm-r-len-before-finite", "alpha-len", "state-inf",
         "omegas-nan", "mu-inf", "knm-nan", "knm-r-inf", "alpha-nan", "zeta", "psi-with-zeta-0", "epsilon"],
)
def test_step_checks_in_order(changes, message):
    args = args_of()
    for k, v in changes.items():
        args[ARG[k]] = v
    s = S(4, method="rk45")
    with pytest.raises(ValueError) as info:
        s.step(*args)
    assert str(info.value) == message
    with pytest.raises(ValueError) as info:
        s.run(*args, 2)
    assert str(info.value) == message
    assert s.last_dt == 0.01


def test_results_are_lists_and_inputs_untouched():
    args = args_of()
    copies = [a.copy() if isinstance(a, np.ndarray) else a for a in args]
    s = S(4)
    out = s.step(*args)
    assert type(out) is list and len(out) == 8 and all(type(x) is float for x in out)
    ran = s.run(*args, 3)
    assert type(ran) is list and len(ran) == 8
    for a, b in zip(args, copies):
        assert_array_equal(a, b)


def test_run_zero_steps_returns_the_state_unchecked():
    args = args_of()
    args[0] = np.array([NAN, -1.0, 9.0, 0.0, -2.0, 1.0, 1.0, 1.0])
    out = S(4).run(*args, 0)
    assert_array_equal(out, args[0])


# ---- the equation and the schemes -----------------------------------------------------------


@pytest.mark.parametrize("n", [6, 300], ids=["n6", "n300-parallel"])
@pytest.mark.parametrize("lags", [False, True], ids=["zero-lag", "lags"])
@pytest.mark.parametrize("method, n_sub", [("euler", 1), ("euler", 3), ("rk4", 2)], ids=["euler", "euler-3sub", "rk4"])
def test_fixed_step_schemes_match_numpy(rng, n, lags, method, n_sub):
    state, w, mu, K, Kr, A = network(rng, n, lags=lags)
    s = S(n, dt=0.04, method=method, n_substeps=n_sub)
    got = np.array(s.step(state, w, mu, K, Kr, 0.6, 2.0, A, 0.7))
    f = lambda y: stuart_landau_rhs(y, w, mu, K, Kr, 0.6, 2.0, A, 0.7)  # noqa: E731
    expected = post_step((euler if method == "euler" else rk4)(state, f, 0.04, n_sub), n)
    # Rounding of sums of n terms of size ~3/n, over one step of 0.04.
    assert circular_error(got[:n], expected[:n]) < 1e-12
    assert_allclose(got[n:], expected[n:], rtol=1e-12, atol=1e-13)


@pytest.mark.parametrize("lags", [False, True], ids=["zero-lag", "lags"])
def test_rk45_matches_numpy_controller(rng, lags):
    n = 8
    state, w, mu, K, Kr, A = network(rng, n, lags=lags)
    s = S(n, dt=0.05, method="rk45", atol=1e-8, rtol=1e-6)
    f = lambda y: stuart_landau_rhs(y, w, mu, K, Kr, 0.2, 1.0, A, 0.5)  # noqa: E731
    y, last = state, 0.05
    got = state
    for _ in range(6):
        got = np.array(s.step(got, w, mu, K, Kr, 0.2, 1.0, A, 0.5))
        y, last = rk45_step(y, f, last, 0.05, 1e-8, 1e-6)
        y = post_step(y, n)
        assert s.last_dt == pytest.approx(last, rel=1e-9)
    # The step sizes follow err**-0.2 of an error of rounding size relative to
    # the tolerances, so they agree only to about 1e-10 relative; the states
    # follow them.
    assert circular_error(got[:n], y[:n]) < 1e-9
    assert_allclose(got[n:], y[n:], rtol=1e-9)


def test_amplitudes_relax_to_sqrt_mu():
    n = 4
    mu = np.array([1.0, 1.0, 4.0, 0.25])
    state = np.concatenate([np.zeros(n), [0.2, 2.5, 0.0, 3.0]])
    zeros = np.zeros(n * n)
    out = np.array(S(n, dt=0.01, method="rk4").run(state, np.ones(n), mu, zeros, zeros, 0.0, 0.0, zeros, 1.0, 3000))
    # From below, from above, and an amplitude at 0 stays 0 (a fixed point).
    # Near sqrt(mu) the distance decays like exp(-2 mu t): after t = 30 the
    # slowest (mu = 0.25) is within exp(-15) ~ 3e-7 of its start distance.
    assert_allclose(out[n:], [1.0, 1.0, 0.0, 0.5], rtol=0, atol=1e-6)
    assert out[n + 2] == 0.0


def test_negative_amplitudes_are_cleared_after_the_step_not_between_substeps():
    # mu = 0, r = 2: one Euler step of 1 gives r = 2 - 8 = -6 -> 0. Two
    # sub-steps of 0.5 pass through r = -2 (not clamped) and back to +2.
    state = np.array([0.0, 2.0])
    args = (np.zeros(1), np.zeros(1), np.zeros(1), np.zeros(1), 0.0, 0.0, np.zeros(1), 0.0)
    assert S(1, dt=1.0).step(state, *args) == [0.0, 0.0]
    assert S(1, dt=1.0, n_substeps=2).step(state, *args) == [0.0, 2.0]


def test_epsilon_zero_decouples_amplitudes(rng):
    state, w, mu, K, Kr, A = network(rng, 5, lags=True)
    a = S(5, method="rk4").run(state, w, mu, K, Kr, 0.1, 0.0, A, 0.0, 5)
    b = S(5, method="rk4").run(state, w, mu, K, np.zeros(25), 0.1, 0.0, A, 0.0, 5)
    assert a == b


def test_zero_lag_and_lagged_forms_agree(rng):
    # One lag on a link without coupling switches to the lagged form.
    state, w, mu, K, Kr, A = network(rng, 7, lags=False)
    K[3] = Kr[3] = 0.0
    lagged = A.copy()
    lagged[3] = 0.5
    a = np.array(S(7, method="rk45").run(state, w, mu, K, Kr, 0.3, 1.0, A, 0.8, 4))
    b = np.array(S(7, method="rk45").run(state, w, mu, K, Kr, 0.3, 1.0, lagged, 0.8, 4))
    assert_allclose(a, b, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("method", ["euler", "rk4", "rk45"])
def test_run_equals_repeated_steps(rng, method):
    state, w, mu, K, Kr, A = network(rng, 5, lags=True)
    a, b = S(5, method=method), S(5, method=method)
    x = state
    for _ in range(4):
        x = np.array(a.step(x, w, mu, K, Kr, 0.3, 1.0, A, 0.5))
    assert b.run(state, w, mu, K, Kr, 0.3, 1.0, A, 0.5, 4) == x.tolist()
    assert a.last_dt == b.last_dt


@pytest.mark.slow
def test_results_do_not_depend_on_the_thread_count():
    code = """
        import numpy as np, qor_kernel as qk
        rng = np.random.default_rng(3)
        n = 300
        state = np.concatenate([rng.uniform(0, 6.28, n), rng.uniform(0.2, 1.5, n)])
        w, mu = rng.normal(size=n), rng.uniform(0.5, 2, n)
        K, Kr = rng.uniform(0, 0.01, n * n), rng.uniform(0, 0.01, n * n)
        out = []
        for A in (np.zeros(n * n), rng.uniform(-1, 1, n * n)):
            for method in ("euler", "rk4", "rk45"):
                s = qk.PyStuartLandauStepper(n, method=method)
                out += s.run(state, w, mu, K, Kr, 0.3, 1.0, A, 0.5, 3) + [s.last_dt]
        print(np.array(out).tobytes().hex())
    """
    assert run_python(code, env={"OMP_NUM_THREADS": "1"}) == run_python(code, env={"OMP_NUM_THREADS": "2"})
