import numpy as np

from valid_calls import Call


def _network():
    """Three oscillators, uniform coupling, no lags."""
    return np.array([0.1, 1.2, 2.3]), np.array([0.5, -0.2, 0.1]), np.full(9, 0.5), np.zeros(9)


def _steady_state_r():
    phases, omegas, knm, alpha = _network()
    return Call(args=(phases, omegas, knm, alpha, 3, 1.0, 0.01, 5, 5))


def _trace():
    phases, omegas, knm, alpha = _network()
    return Call(args=(omegas, knm, alpha, 3, phases, 0.0, 2.0, 3, 0.01, 5, 5))


def _bisection():
    phases, omegas, knm, alpha = _network()
    return Call(args=(omegas, knm, alpha, 3, phases, 0.01, 5, 5, 0.5))


def _basin():
    _, omegas, knm, alpha = _network()
    return Call(args=(omegas, knm, alpha, 3, 0.01, 5, 5, 4, 0.5, 7))


CALLS = {
    "steady_state_r_fast": _steady_state_r,
    "trace_sync_transition_fast": _trace,
    "find_critical_coupling_bif_fast": _bisection,
    "basin_stability_fast": _basin,
    "lyapunov_spectrum_fast": lambda: Call(args=(np.array([0.1, 1.0]), np.array([0.3, -0.3]),
                                                 np.array([0.0, 1.0, 1.0, 0.0]), np.zeros(4)),
                                           kwargs={"dt": 0.01, "n_steps": 20, "qr_interval": 5, "zeta": 0.0,
                                                   "psi": 0.0}),
    "kaplan_yorke_dimension_fast": lambda: Call(args=(np.array([0.5, -1.0]),)),
    "critical_coupling_fast": lambda: Call(args=(np.array([-1.0, 1.0]), np.array([0.0, 2.0, 0.0, 0.0]), 2)),
    "sync_convergence_rate_fast": lambda: Call(args=(np.array([0.0, 2.0, 0.0, 0.0]), np.array([-1.0, 1.0]), 2,
                                                     0.0)),
    "fit_lorentzian_fast": lambda: Call(args=(np.array([1.0, 2.0, 3.0, 4.0]),)),
    "steady_state_r_oa_fast": lambda: Call(args=(0.25, 1.0)),
}
