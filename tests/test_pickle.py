"""Pickling of the stateful classes: a round trip keeps the state, so the copy
behaves exactly like the original from then on; a corrupted or foreign state
raises ValueError naming what is wrong."""

import copy
import pickle

import numpy as np
import pytest

import qor_kernel as qk
from pickle_cases import (CASES, N, assert_same, hypergraph_make, imprint_make, lag_make, lif_make, petri_make,
                          policy_make, regime_make, rules_make, simplicial_make, sparse_make, splitting_make,
                          swarm_make, upde_make)


def class_names():
    # Classes with a constructor, and those created only by static methods.
    return sorted({e["name"] if e["kind"] == "constructor" else e["name"].split(".")[0]
                   for e in qk._registrations if e["kind"] == "constructor" or "." in e["name"]})


# Classes whose state conversion is still to be written; a class leaves this
# list when it gains one (and a case in pickle_cases), and no class may join it.
NOT_YET_PICKLABLE: set[str] = set()


def test_every_class_pickles():
    # Every class of the module declares its state conversion.
    assert {name for name, _, _ in CASES.values()} == set(class_names()) - NOT_YET_PICKLABLE
    for name in class_names():
        assert ("__from_state__" in vars(getattr(qk, name))) == (name not in NOT_YET_PICKLABLE), name


@pytest.mark.parametrize("case", sorted(CASES), ids=str)
@pytest.mark.parametrize("how", ["pickle", "deepcopy"])
def test_round_trip_behaves_identically(case, how):
    _, make, behave = CASES[case]
    obj = make()
    if how == "pickle":
        clone = pickle.loads(pickle.dumps(obj, protocol=pickle.HIGHEST_PROTOCOL))
    else:
        clone = copy.deepcopy(obj)
    assert type(clone) is type(obj) and clone is not obj
    # The state itself is plain data that survives a second round trip unchanged.
    state = obj.__reduce__()[1][0]
    assert_same(pickle.loads(pickle.dumps(clone)).__reduce__()[1][0], state)
    assert_same(behave(clone), behave(obj))


def test_pickle_by_protocol_and_reference():
    s = upde_make("rk45")()
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        data = pickle.dumps(s, protocol=protocol)
        assert b"qor_kernel" in data
        assert pickle.loads(data).last_dt == s.last_dt
    restore, (state,) = s.__reduce__()
    assert restore == qk.PyUPDEStepper.__from_state__
    assert state[:2] == ("PyUPDEStepper", 1)


# ---- corrupted and foreign states ------------------------------------------


def state_of(obj):
    return obj.__reduce__()[1][0]


def replaced(state, index, value):
    s = list(state)
    s[index] = value
    return tuple(s)


def upde_state():
    return state_of(upde_make("rk45")())


# (class, state, message)
CORRUPT = {
    "not-a-tuple": ("PyUPDEStepper", lambda: list(upde_state()),
                    "PyUPDEStepper state: expected a tuple, got list"),
    "empty": ("PyUPDEStepper", lambda: (),
              "PyUPDEStepper state: not a state of PyUPDEStepper (its first item is not the class name)"),
    "foreign": ("PyUPDEStepper", lambda: state_of(sparse_make()),
                "PyUPDEStepper state: not a state of PyUPDEStepper (its first item is not the class name)"),
    "version": ("PyUPDEStepper", lambda: replaced(upde_state(), 1, 99),
                "PyUPDEStepper state: unsupported version 99 (expected 1)"),
    "truncated": ("PyUPDEStepper", lambda: upde_state()[:-1],
                  "PyUPDEStepper state: item 14 (cos) is missing"),
    "extra": ("PyUPDEStepper", lambda: upde_state() + (1,),
              "PyUPDEStepper state: 1 unexpected item(s) after item 14"),
    "wrong-type": ("PyUPDEStepper", lambda: replaced(upde_state(), 3, 1),
                   "PyUPDEStepper state: item 3 (dt) must be a float, not int"),
    "negative-n": ("PyUPDEStepper", lambda: replaced(upde_state(), 2, -1),
                   "PyUPDEStepper state: item 2 (n) is out of range"),
    "huge-n": ("PyUPDEStepper", lambda: replaced(upde_state(), 2, 10**12),
               "PyUPDEStepper state: n is out of range"),
    "short-buffer": ("PyUPDEStepper", lambda: replaced(upde_state(), 13, np.zeros(N - 1)),
                     "PyUPDEStepper state: item 13 (sin) has length 4, expected 5"),
    "n-vs-buffers": ("PyUPDEStepper", lambda: replaced(upde_state(), 2, 1000),
                     "PyUPDEStepper state: item 13 (sin) has length 5, expected 1000"),
    "buffer-dtype": ("PyUPDEStepper", lambda: replaced(upde_state(), 13, np.zeros(N, dtype=np.float32)),
                     "PyUPDEStepper state: item 13 (sin) must be a one-dimensional float64 array, not numpy.ndarray"),
    "buffer-range": ("PyUPDEStepper", lambda: replaced(upde_state(), 13, np.full(N, 2.0)),
                     "PyUPDEStepper state: sin must hold values in [-1, 1]"),
    "method": ("PyUPDEStepper", lambda: replaced(upde_state(), 4, "leapfrog"),
               "PyUPDEStepper state: unknown method 'leapfrog'"),
    "last-dt": ("PyUPDEStepper", lambda: replaced(upde_state(), 8, float("nan")),
                "PyUPDEStepper state: last_dt must be in (0, 10 * dt]"),
    "lr": ("PyUPDEStepper", lambda: replaced(upde_state(), 10, -1.0),
           "PyUPDEStepper state: lr and decay must be finite and non-negative"),
    "lif-sizes": ("PyLIFEnsemble", lambda: replaced(state_of(lif_make()), 5, np.zeros(5)),
                  "PyLIFEnsemble state: voltages must hold n_layers * neurons_per_layer values"),
    "lif-refractory": ("PyLIFEnsemble", lambda: replaced(state_of(lif_make()), 6, [0, 0, 0, -1, 0, 0]),
                       "PyLIFEnsemble state: refractory counters must be in [0, 2**31)"),
    "lif-counts": ("PyLIFEnsemble", lambda: replaced(state_of(lif_make()), 7, [0] * 5),
                   "PyLIFEnsemble state: refractory and spike_counts must hold one value per neuron"),
    "regime-name": ("PyRegimeManager",
                    lambda: replaced(state_of(regime_make()), 8, "panic"),
                    "PyRegimeManager state: unknown regime 'panic'"),
    "regime-log": ("PyRegimeManager",
                   lambda: replaced(state_of(regime_make()), 9, ((1, "nominal"),)),
                   "PyRegimeManager state log record: item 2 (to) is missing"),
    "regime-log-size": ("PyRegimeManager",
                        lambda: replaced(state_of(regime_make()), 9, ((1, "nominal", "critical"),) * 101),
                        "PyRegimeManager state log: more than 100 records"),
    "policy-hold": ("PySupervisorPolicy", lambda: replaced(state_of(policy_make()), 4, 3),
                    "PySupervisorPolicy state: a policy's manager has no hysteresis hold"),
    "rules-counts": ("PyRuleEngine", lambda: replaced(state_of(rules_make()), 3, [1]),
                     "PyRuleEngine state: fire_counts and last_fire_times must hold one value per distinct rule "
                     "name (2)"),
    "rules-clock": ("PyRuleEngine", lambda: replaced(state_of(rules_make()), 5, -1.0),
                    "PyRuleEngine state: clock must be finite and >= 0"),
    "rules-op": ("PyRuleEngine",
                 lambda: replaced(state_of(rules_make()), 2,
                                  ((("r", ("NOMINAL",), (("R", "~", 0.5),), "AND", (("K", "global", 0.1, 1.0),), 0.0, 0),))),
                 "unknown op: ~"),
    "petri-arc": ("PyPetriNet",
                  lambda: replaced(state_of(petri_make()), 3, (("t", (("idle", 1),), (("nowhere", 1),), False,
                                                                "", ">", 0.0),)),
                  'transition "t" references unknown place "nowhere"'),
    "projector-knob": ("PyActionProjector",
                       lambda: replaced(state_of(qk.PyActionProjector({}, {})), 2, ("K", True, -1.0, False, 0.0, 0.0)),
                       "PyActionProjector state knob: invalid rate_limit"),
    "projector-order": ("PyActionProjector",
                        lambda: replaced(state_of(qk.PyActionProjector({}, {})), 2,
                                         ("Psi", False, 0.0, False, 0.0, 0.0)),
                        "PyActionProjector state knob: expected knob K"),
    "rules-list": ("PyRuleEngine", lambda: replaced(state_of(rules_make()), 2, list(state_of(rules_make())[2])),
                   "PyRuleEngine state: item 2 (rules) must be a tuple, not list"),
    "sheaf-d": ("PySheafUPDEStepper", lambda: replaced(state_of(qk.PySheafUPDEStepper(3, 2)), 3, 2**40),
                "PySheafUPDEStepper state: d is out of range"),
    "swarm-sizes": ("PySwarmalatorStepper", lambda: replaced(state_of(swarm_make()), 7, np.zeros(1)),
                    "PySwarmalatorStepper state: item 7 (cos) has length 1, expected 5"),
    "splitting-sizes": ("PySplittingStepper", lambda: replaced(state_of(splitting_make()()), 2, 1000),
                        "PySplittingStepper state: item 4 (sin) has length 5, expected 1000"),
    "hypergraph-table": ("PyHypergraphStepper", lambda: replaced(state_of(hypergraph_make()), 5, np.full(N, -1.5)),
                         "PyHypergraphStepper state: cos must hold values in [-1, 1] or NaN"),
    "simplicial-dt": ("PySimplicialStepper", lambda: replaced(state_of(simplicial_make()), 3, 0.0),
                      "invalid config: dt must be positive finite, got 0"),
    "imprint-n": ("PyImprintModel", lambda: replaced(state_of(imprint_make()), 2, 10**12),
                  "PyImprintModel state: m must hold n values"),
    "imprint-levels": ("PyImprintModel", lambda: replaced(state_of(imprint_make()), 5, np.full(N, 0.9)),
                       "PyImprintModel state: m must hold values in [0, saturation]"),
    "imprint-saturation": ("PyImprintModel", lambda: replaced(state_of(imprint_make()), 4, float("inf")),
                           "invalid config: saturation must be finite and positive, got inf"),
    "lag-size": ("PyLagModel", lambda: replaced(state_of(lag_make()), 2, 2**33),
                 "PyLagModel state: alpha must hold n*n values"),
    "lag-antisymmetric": ("PyLagModel",
                          lambda: replaced(state_of(lag_make()), 3, np.where(np.eye(N).ravel() > 0, 0.1, 0.0)),
                          "PyLagModel state: alpha must be finite and antisymmetric with a zero diagonal"),
}


@pytest.mark.parametrize("case", sorted(CORRUPT), ids=str)
def test_corrupted_state_raises_value_error(case):
    name, make_state, message = CORRUPT[case]
    state = make_state()
    cls = getattr(qk, name)
    with pytest.raises(ValueError) as info:
        cls.__from_state__(state)
    assert str(info.value) == message


def test_corrupted_pickle_stream_raises_value_error():
    data = pickle.dumps(upde_make("euler")())
    forged = data.replace(b"PyUPDEStepper\x94K\x01", b"PyUPDEStepper\x94K\x02")
    assert forged != data
    with pytest.raises(ValueError, match="unsupported version 2"):
        pickle.loads(forged)


def test_state_is_plain_data():
    allowed = (float, int, bool, str, bytes, tuple, list, np.ndarray)

    def walk(x):
        assert isinstance(x, allowed), type(x)
        if isinstance(x, np.ndarray):
            assert x.dtype == np.float64 and x.ndim == 1
        elif isinstance(x, (tuple, list)):
            for y in x:
                walk(y)

    for _, make, _ in CASES.values():
        walk(state_of(make()))
