"""Per stateful class: an object driven into a non-default state, and its
observable behaviour from then on (shared by the pickling tests, in one
process and across worker processes)."""

import numpy as np

import qor_kernel as qk

N = 5


def ring_knm(n, k=0.8):
    knm = np.zeros((n, n))
    for i in range(n):
        knm[i, (i + 1) % n] = knm[(i + 1) % n, i] = k
    return knm.ravel()


def phases0(n):
    return np.linspace(0.0, 5.0, n)


def omegas0(n):
    return np.linspace(0.8, 1.2, n)


# ---- per class: an object with non-default state, and its behaviour ----------
#
# make() builds the object and drives it into a state that differs from a
# fresh one; behave(obj) runs more calls and returns everything observable.


def upde_make(method):
    def make():
        s = qk.PyUPDEStepper(N, dt=0.05, method=method, n_substeps=2, atol=1e-7, rtol=1e-4)
        s.set_plasticity(0.02, 0.01, 0.5)
        knm = ring_knm(N)
        s.run(phases0(N), omegas0(N), knm, 0.1, 0.3, np.zeros(N * N), 4)
        s.disable_plasticity() if method == "rk4" else None
        return s
    return make


def upde_behave(s):
    knm = ring_knm(N)
    before = (s.order_parameter(), s.last_dt, s.n)
    out = s.run(phases0(N), omegas0(N), knm, 0.1, 0.3, np.full(N * N, 0.1), 6)
    return before, out, knm, s.order_parameter(), s.last_dt


def sparse_args():
    row_ptr = np.array([0, 2, 3, 3, 5, 6], dtype=np.uintp)
    col = np.array([1, 2, 0, 1, 3, 4], dtype=np.uintp)
    return row_ptr, col


def sparse_make():
    s = qk.PySparseUPDEStepper(N, dt=0.05, method="rk45")
    s.set_plasticity(0.05, 0.0, 1.0)
    row_ptr, col = sparse_args()
    s.run(phases0(N), omegas0(N), row_ptr, col, np.full(6, 0.4), 0.1, 0.0, np.zeros(6), 5)
    return s


def sparse_behave(s):
    row_ptr, col = sparse_args()
    knm = np.full(6, 0.4)
    before = (s.order_parameter(), s.last_dt)
    out = s.run(phases0(N), omegas0(N), row_ptr, col, knm, 0.1, 0.0, np.zeros(6), 5)
    return before, out, knm, s.order_parameter(), s.last_dt


def sl_inputs():
    state = np.concatenate([phases0(N), np.full(N, 0.5)])
    return (state, omegas0(N), np.ones(N), np.full(N * N, 0.2), np.full(N * N, 0.1), 0.1, 0.0, np.zeros(N * N), 0.5)


def sl_make():
    s = qk.PyStuartLandauStepper(N, dt=0.1, method="rk45", atol=1e-8, rtol=1e-6)
    s.run(*sl_inputs(), 3)
    return s


def sl_behave(s):
    before = s.last_dt
    return before, s.run(*sl_inputs(), 4), s.last_dt


D = 2


def sheaf_inputs():
    return (np.linspace(0.0, 2.0, N * D), np.linspace(0.5, 1.0, N * D), np.full(N * N * D * D, 0.1), 0.1,
            np.zeros(D))


def sheaf_make():
    s = qk.PySheafUPDEStepper(N, D, dt=0.1, method="rk45", atol=1e-9, rtol=1e-6)
    s.run(*sheaf_inputs(), 3)
    return s


def sheaf_behave(s):
    before = (s.last_dt, s.n, s.d)
    return before, s.run(*sheaf_inputs(), 4), s.last_dt


def swarm_inputs():
    pos = np.linspace(-1.0, 1.0, N * 2)
    return pos, phases0(N), omegas0(N), 1.0, 1.0, 0.5, 0.5


def swarm_make():
    s = qk.PySwarmalatorStepper(N, 2, dt=0.02)
    s.step(*swarm_inputs())
    return s


def swarm_behave(s):
    before = s.order_parameter()
    pos, ph = s.step(*swarm_inputs())
    return before, pos, ph, s.order_parameter()


def lif_make():
    e = qk.PyLIFEnsemble(2, 3, noise_std=0.1)
    e.step(np.array([0.3, 0.07]), 25)
    return e


def lif_behave(e):
    before = (e.voltages(), e.spike_counts(), e.get_neuron_states(), e.step_count)
    rates = e.step(np.array([0.2, 0.09]), 30)
    return before, rates, e.voltages(), e.spike_counts(), e.step_count


def regime_make():
    m = qk.PyRegimeManager(0.07, 2, 1)
    for proposed in ["degraded", "degraded", "critical", "critical", "nominal", "recovery", "recovery", "nominal"]:
        m.transition(proposed)
    m.force_transition("critical")
    return m


def regime_behave(m):
    before = (m.current, m.transition_log)
    seen = [m.transition(p) for p in ["nominal", "recovery", "recovery", "degraded", "degraded", "nominal"] * 3]
    return before, seen, m.evaluate([0.5, 0.4], []), m.transition_log


def regime_full_log_make():
    m = qk.PyRegimeManager(0.05, 0, 0)
    for i in range(130):  # wraps the 100-entry log
        m.transition(["degraded", "critical"][i % 2])
    return m


def policy_make():
    p = qk.PySupervisorPolicy(0.05, 1)
    for rs in ([0.9, 0.8], [0.2, 0.1], [0.2, 0.25], [0.7, 0.6]):
        p.decide(rs, [])
    return p


def policy_behave(p):
    return [p.decide(rs, hv) for rs, hv in
            [([0.9, 0.9], []), ([0.1, 0.2], []), ([0.5, 0.5], ["x"]), ([0.95, 0.9], []), ([0.95, 0.9], [])]]


RULES = [
    ("boost", ["nominal", "degraded"], [("R", "<", 0.5)], "and", [("K", "global", 0.1, 5.0)], 1.5, 0),
    ("calm", ["DEGRADED"], [("R", ">=", 0.2), ("mean_R", "==", 0.3)], "or",
     [("zeta", "layer_0", -0.2, 1.0), ("alpha", "global", 0.05, 0.0)], 0.0, 2),
    ("boost", ["critical"], [("bad_R", "<=", 0.9)], "AND", [("Psi", "global", 0.5, 2.0)], 0.0, 1),
]


def rules_make():
    e = qk.PyRuleEngine(RULES)
    e.evaluate("nominal", {"R": 0.1})
    e.advance_clock(0.7)
    e.evaluate("degraded", {"R": 0.3, "mean_R": 0.3})
    e.advance_clock(1.1)
    return e


def rules_behave(e):
    before = (e.clock, e.fire_counts, e.last_fire_times, e.rule_names)
    fired = []
    for regime, ctx in [("nominal", {"R": 0.1}), ("degraded", {"R": 0.4}), ("critical", {"R": 0.4})] * 2:
        fired.append(e.evaluate(regime, ctx))
        e.advance_clock(0.8)
    fired.append(e.evaluate_state("critical", [0.2, 0.3], [0], [1]))
    return before, fired, e.fire_count("boost"), e.last_fire_time("calm"), e.clock


def petri_make():
    return qk.PyPetriNet(["idle", "armed", "fired"],
                         [("arm", [("idle", 1)], [("armed", 2)], "R > 0.5"),
                          ("fire", [("armed", 2)], [("fired", 1)], None),
                          ("reset", [("fired", 1)], [("idle", 1)], "mean_R <= 0.1")])


def petri_behave(n):
    return (n.place_names, n.transition_names, n.step({"idle": 1}, {"R": 0.7}), n.enabled({"armed": 2}, {}),
            n.step({"fired": 1}, {"mean_R": 0.05}), n.enabled({"idle": 1}, {"R": 0.5}))


def boundary_behave(o):
    return o.observe([("r_low", "R", 0.2, None, "hard"), ("k_hi", "K", None, 1.0, "soft")], {"R": 0.1, "K": 2.0})


def monitor_behave(m):
    return (m.compute_r_good([0.9, 0.8, 0.1, 0.4]), m.compute_r_bad([0.9, 0.8, 0.1, 0.4]),
            m.detect_phase_lock([0.9, 0.8], [0.0, 0.1], [1.0, 0.95, 0.95, 1.0], 0.9))


def projector_behave(p):
    return [p.project(k, 1.7, 0.9) for k in ("K", "alpha", "zeta", "Psi")]


def agent_make():
    a = qk.PyActiveInferenceAgent(6, 0.5, 0.7)
    a.target_r = 7.25  # any float is stored
    return a


def agent_behave(a):
    return a.target_r, a.control(phases0(N)), a.control(r_obs=0.3, psi_obs=1.0), a.control()


def scorer_behave(s):
    return s.score([0.5, 2.0, 0.1], [1.0, 2.0, 0.5]), s.is_collapsed([0.05, 0.2, 0.3]), s.downweight_mask([0.2, 0.5])


def inertial_inputs():
    return phases0(N), np.linspace(-0.2, 0.2, N), np.linspace(-0.1, 0.1, N), ring_knm(N), np.full(N, 1.5), \
        np.full(N, 0.4)


def inertial_make():
    s = qk.PyInertialStepper(N, dt=0.05)
    s.step(*inertial_inputs())
    return s


def inertial_behave(s):
    theta, w = s.step(*inertial_inputs())
    _, _, power, knm, inertia, damping = inertial_inputs()
    return theta, w, s.step(theta, w, power, knm, inertia, damping)


def lagged_inputs():
    alpha = np.linspace(-0.3, 0.3, N * N)
    return phases0(N), omegas0(N), ring_knm(N), alpha, 0.2, 0.4


def splitting_make(phases=None):
    def make():
        s = qk.PySplittingStepper(N, dt=0.05)
        ph, om, knm, alpha, zeta, psi = lagged_inputs()
        s.run(ph if phases is None else phases, om, knm, alpha, zeta, psi, 3)
        return s
    return make


def splitting_behave(s):
    before = s.order_parameter()
    out = s.step(*lagged_inputs())
    ph, om, knm, alpha, zeta, psi = lagged_inputs()
    return before, out, s.order_parameter(), s.run(out, om, knm, alpha, zeta, psi, 4), s.order_parameter()


EDGES = [([0, 1, 2], 0.3), ([3, 4], -0.2), ([1, 1, 4, 0], 0.1)]


def hypergraph_make():
    s = qk.PyHypergraphStepper(N, dt=0.05)
    ph, om, knm, alpha, zeta, psi = lagged_inputs()
    s.run(ph, om, EDGES, knm, alpha, zeta, psi, 3)
    return s


def hypergraph_behave(s):
    ph, om, knm, alpha, zeta, psi = lagged_inputs()
    before = s.order_parameter()
    out = s.step(ph, om, EDGES, knm, alpha, zeta, psi)
    return before, out, s.order_parameter(), s.run(out, om, EDGES, knm, alpha, zeta, psi, 4), s.order_parameter()


def simplicial_make():
    s = qk.PySimplicialStepper(N, dt=0.05)
    s.run(*lagged_inputs(), 0.7, 3)
    return s


def simplicial_behave(s):
    ph, om, knm, alpha, zeta, psi = lagged_inputs()
    before = s.order_parameter()
    out = s.step(ph, om, knm, alpha, zeta, psi, 0.7)
    return before, out, s.order_parameter(), s.run(out, om, knm, alpha, zeta, psi, 0.7, 4), s.order_parameter()


def builder_behave(b):
    built = b.build(4, 0.5, 0.3)
    return built, b.project([0.0, -1.0, 2.0, 0.5], 2)


def imprint_make():
    m = qk.PyImprintModel(N, 0.3, 0.8)
    m.update([0.1, 0.5, 2.0, 0.0, 0.3], 0.7)  # one level saturates
    m.update([0.2, 0.0, 0.1, 0.4, 0.0], 0.2)
    return m


def imprint_behave(m):
    knm = list(np.linspace(0.0, 1.0, N * N))
    before = (m.m, m.modulate_coupling(knm), m.modulate_lag(knm))
    m.update([0.3, 0.1, 0.0, 0.2, 0.9], 0.5)
    return before, m.m, m.modulate_lag(knm)


def lag_make():
    pos = np.linspace(0.0, 3.0, N)
    return qk.PyLagModel.estimate(list(np.abs(pos[:, None] - pos[None, :]).ravel()), N, 1.7)


def lag_behave(lag):
    return lag.n, lag.alpha


CASES = {
    "PyUPDEStepper-euler": ("PyUPDEStepper", upde_make("euler"), upde_behave),
    "PyUPDEStepper-rk4": ("PyUPDEStepper", upde_make("rk4"), upde_behave),
    "PyUPDEStepper-rk45": ("PyUPDEStepper", upde_make("rk45"), upde_behave),
    "PySparseUPDEStepper": ("PySparseUPDEStepper", sparse_make, sparse_behave),
    "PyStuartLandauStepper": ("PyStuartLandauStepper", sl_make, sl_behave),
    "PySheafUPDEStepper": ("PySheafUPDEStepper", sheaf_make, sheaf_behave),
    "PySwarmalatorStepper": ("PySwarmalatorStepper", swarm_make, swarm_behave),
    "PyLIFEnsemble": ("PyLIFEnsemble", lif_make, lif_behave),
    "PyRegimeManager": ("PyRegimeManager", regime_make, regime_behave),
    "PyRegimeManager-full-log": ("PyRegimeManager", regime_full_log_make, regime_behave),
    "PySupervisorPolicy": ("PySupervisorPolicy", policy_make, policy_behave),
    "PyRuleEngine": ("PyRuleEngine", rules_make, rules_behave),
    "PyPetriNet": ("PyPetriNet", petri_make, petri_behave),
    "PyBoundaryObserver": ("PyBoundaryObserver", qk.PyBoundaryObserver, boundary_behave),
    "PyCoherenceMonitor": ("PyCoherenceMonitor", lambda: qk.PyCoherenceMonitor([0, 1, 1, 3], [2, 0]), monitor_behave),
    "PyActionProjector": ("PyActionProjector",
                          lambda: qk.PyActionProjector({"K": 0.1, "zeta": 0.3}, {"K": (0.0, 1.5), "Psi": (-1.0, 1.0)}),
                          projector_behave),
    "PyActiveInferenceAgent": ("PyActiveInferenceAgent", agent_make, agent_behave),
    "PyPhaseQualityScorer": ("PyPhaseQualityScorer", lambda: qk.PyPhaseQualityScorer(0.25, float("nan")),
                             scorer_behave),
    "PyInertialStepper": ("PyInertialStepper", inertial_make, inertial_behave),
    "PySplittingStepper": ("PySplittingStepper", splitting_make(), splitting_behave),
    # An unchecked run lets NaN phases into the tables order_parameter reads.
    "PySplittingStepper-nan": ("PySplittingStepper", splitting_make(np.full(N, np.nan)), splitting_behave),
    "PyHypergraphStepper": ("PyHypergraphStepper", hypergraph_make, hypergraph_behave),
    "PySimplicialStepper": ("PySimplicialStepper", simplicial_make, simplicial_behave),
    "PyCouplingBuilder": ("PyCouplingBuilder", qk.PyCouplingBuilder, builder_behave),
    "PyImprintModel": ("PyImprintModel", imprint_make, imprint_behave),
    "PyLagModel": ("PyLagModel", lag_make, lag_behave),
    "PyLagModel-empty": ("PyLagModel", lambda: qk.PyLagModel.zeros(0), lag_behave),
}


def assert_same(a, b):
    """Exact equality of nested results (NaN equal to NaN)."""
    if isinstance(a, np.ndarray):
        assert isinstance(b, np.ndarray) and a.dtype == b.dtype
        np.testing.assert_array_equal(a, b)
    elif isinstance(a, (list, tuple)):
        assert type(a) is type(b) and len(a) == len(b)
        for x, y in zip(a, b):
            assert_same(x, y)
    elif isinstance(a, dict):
        assert list(a) == list(b)
        for k in a:
            assert_same(a[k], b[k])
    elif isinstance(a, float) and a != a:
        assert b != b
    else:
        assert a == b and type(a) is type(b)
