"""Hypergraph stepper: PyHypergraphStepper and hypergraph_run_fast."""

from __future__ import annotations

import numpy as np
import pytest

import qor_kernel as qk

from conftest import TWO_PI, run_python
from reference_higher_order import assert_phases_close, hypergraph_run, order_parameter


def network(rng, n, lags):
    th = rng.uniform(0.0, TWO_PI, n)
    w = rng.normal(1.0, 0.5, n)
    K = rng.uniform(0.0, 2.0 / n, n * n)
    A = rng.uniform(-0.4, 0.4, n * n) if lags else np.zeros(n * n)
    return th, w, K, A


def random_edges(rng, n, count):
    edges = []
    for e in range(count):
        m = 2 + e % 3
        edges.append((list(rng.integers(0, n, m)), float(rng.uniform(-1.0, 1.0))))
    return edges


def flat(edges):
    nodes = np.array([v for e, _ in edges for v in e], dtype=np.int64)
    offsets = np.cumsum([0] + [len(e) for e, _ in edges[:-1]]).astype(np.int64) if edges else np.zeros(0, np.int64)
    return nodes, offsets, np.array([s for _, s in edges])


@pytest.mark.parametrize(
    "n, lags, zeta", [(5, False, 0.0), (5, True, 0.6), (300, True, 0.3), (300, False, 0.0)],
    ids=["n5", "n5-lags-drive", "n300-lags-drive", "n300"],
)
def test_step_and_runs_match_numpy_reference(rng, n, lags, zeta):
    th, w, K, A = network(rng, n, lags)
    edges = random_edges(rng, n, 12) + [([0, 0, 1], 0.3)]  # a node listed twice counts twice
    dt, psi = 0.02, 0.7
    want = hypergraph_run(th, w, edges, K, A, zeta, psi, dt, 3)
    s = qk.PyHypergraphStepper(n, dt=dt)
    stepped = th
    for _ in range(3):
        stepped = s.step(stepped, w, edges, K, A, zeta, psi)
    nodes, offsets, strengths = flat(edges)
    for got in (stepped, s.run(th, w, edges, K, A, zeta, psi, 3),
                qk.hypergraph_run_fast(th, w, n, nodes, offsets, strengths, K, A, zeta, psi, dt, 3)):
        assert_phases_close(got, want, atol=1e-11)
        assert np.all((got >= 0.0) & (got <= TWO_PI))


def test_two_node_edges_equal_pairwise_coupling(rng):
    n = 6
    th, w, _, _ = network(rng, n, False)
    pairs = [(0, 1, 0.4), (2, 5, -0.3), (1, 4, 0.8), (3, 0, 0.25)]
    K = np.zeros((n, n))
    for i, j, sigma in pairs:
        K[i, j] = K[j, i] = sigma
    edges = [([i, j], sigma) for i, j, sigma in pairs]
    nodes, offsets, strengths = flat(edges)
    hyper = qk.hypergraph_run_fast(th, w, n, nodes, offsets, strengths, np.zeros(0), np.zeros(0), 0.0, 0.0, 0.01, 20)
    upde = qk.PyUPDEStepper(n, dt=0.01).run(th, w, K.ravel(), 0.0, 0.0, np.zeros(n * n), 20)
    assert_phases_close(hyper, upde, atol=1e-12)


def test_hyperedges_only_without_pairwise_matrix(rng):
    n = 7
    th, w, _, _ = network(rng, n, False)
    edges = random_edges(rng, n, 9)
    nodes, offsets, strengths = flat(edges)
    got = qk.hypergraph_run_fast(th, w, n, nodes, offsets, strengths, np.zeros(0), np.zeros(0), 0.2, 1.0, 0.05, 4)
    assert_phases_close(got, hypergraph_run(th, w, edges, None, None, 0.2, 1.0, 0.05, 4), atol=1e-12)
    # Any other length than n*n also means no pairwise coupling, whatever alpha holds.
    other = qk.PyHypergraphStepper(n, dt=0.05).run(th, w, edges, np.ones(5), np.full(3, 0.5), 0.2, 1.0, 4)
    np.testing.assert_array_equal(other, got)


def test_zero_offsets_make_an_empty_first_edge_and_a_second_with_all_nodes(rng):
    n = 4
    th, w, K, A = network(rng, n, False)
    nodes = np.array([0, 2, 3], dtype=np.int64)
    got = qk.hypergraph_run_fast(th, w, n, nodes, np.array([0, 0], dtype=np.int64), np.array([5.0, 0.7]), K, A,
                                 0.0, 0.0, 0.01, 2)
    assert_phases_close(got, hypergraph_run(th, w, [([], 5.0), ([0, 2, 3], 0.7)], K, A, 0.0, 0.0, 0.01, 2),
                        atol=1e-13)


def test_run_advances_only_the_first_n_of_longer_phases(rng):
    th, w, K, A = network(rng, 3, False)
    longer = np.concatenate([th, [-1.0, 9.0]])
    got = qk.PyHypergraphStepper(3).run(longer, w, [([0, 1, 2], 0.5)], K, A, 0.0, 0.0, 3)
    assert got.shape == (5,)
    np.testing.assert_array_equal(got[3:], [-1.0, 9.0])
    assert_phases_close(got[:3], hypergraph_run(th, w, [([0, 1, 2], 0.5)], K, A, 0.0, 0.0, 0.01, 3), atol=1e-13)


def test_order_parameter_reports_the_phases_at_the_start_of_the_last_step(rng):
    th, w, K, A = network(rng, 5, True)
    s = qk.PyHypergraphStepper(5)
    assert s.order_parameter() == (0.0, 0.0)
    s.step(th, w, [([0, 1], 1.0)], K, A, 0.1, 0.2)
    r, phi = s.order_parameter()
    want_r, want_phi = order_parameter(th)
    np.testing.assert_allclose(r, want_r, rtol=1e-13)
    assert_phases_close([phi], [want_phi], atol=1e-13)


def _step_args(**changes):
    th, w, K, A = network(np.random.default_rng(3), 4, False)
    args = {"phases": th, "omegas": w, "edges": [([0, 1, 2], 0.5)], "knm": K, "alpha": A, "zeta": 0.1, "psi": 0.0}
    args.update(changes)
    return args


EDGE_MSG = "invalid dimension: hyperedge contains empty or out-of-range nodes"
NAN_MSG = "integration diverged: hypergraph step inputs contain NaN/Inf"


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"phases": np.zeros(3)}, "invalid dimension: expected phases and omegas length 4, got 3/4"),
        ({"omegas": np.zeros(0)}, "invalid dimension: expected phases and omegas length 4, got 4/0"),
        ({"alpha": np.zeros(15)}, "invalid dimension: expected knm/alpha length 16 got 16/15"),
        ({"edges": [([0, 1], 1.0), ([], 1.0)]}, EDGE_MSG),
        ({"edges": [([0, 4], 1.0)]}, EDGE_MSG),
        ({"edges": [([0, 4], float("nan"))]}, EDGE_MSG),
        ({"edges": [([0, 1], float("inf"))]}, NAN_MSG),
        ({"zeta": float("nan")}, NAN_MSG),
        ({"psi": float("-inf")}, NAN_MSG),
        ({"alpha": np.full(16, np.nan)}, NAN_MSG),
    ],
    ids=["phases", "omegas", "alpha-length", "empty-edge", "node-eq-n", "edges-before-values", "strength-inf",
         "zeta-nan", "psi-inf", "alpha-nan"],
)
def test_step_errors(changes, message):
    with pytest.raises(ValueError) as info:
        qk.PyHypergraphStepper(4).step(**_step_args(**changes))
    assert str(info.value) == message


def test_negative_node_index_is_a_conversion_error():
    with pytest.raises(OverflowError):
        qk.PyHypergraphStepper(4).step(**_step_args(edges=[([0, -1], 1.0)]))


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"phases": np.zeros(3)}, "phases: expected at least 4 entries, got 3"),
        ({"omegas": np.zeros(2)}, "omegas: expected at least 4 entries, got 2"),
        ({"edges": [([0, 1], 1.0), ([2, 7], 1.0)]}, "edges: node index 7 is out of range for n = 4"),
        ({"alpha": np.full(15, 0.1)}, "alpha: expected at least 16 (or all zero) entries, got 15"),
    ],
    ids=["phases", "omegas", "node", "alpha"],
)
def test_run_rejects_what_it_would_read_past(changes, message):
    with pytest.raises(ValueError) as info:
        qk.PyHypergraphStepper(4).run(**_step_args(**changes), n_steps=1)
    assert str(info.value) == message


def test_run_accepts_short_all_zero_alpha_and_propagates_non_finite_values(rng):
    th, w, K, _ = network(rng, 4, False)
    a = qk.PyHypergraphStepper(4).run(th, w, [([0, 1], 0.2)], K, np.zeros(0), 0.0, 0.0, 2)
    b = qk.PyHypergraphStepper(4).run(th, w, [([0, 1], 0.2)], K, np.zeros(16), 0.0, 0.0, 2)
    np.testing.assert_array_equal(a, b)
    out = qk.PyHypergraphStepper(4).run(th, w, [([0, 1], float("nan"))], K, np.zeros(16), 0.0, 0.0, 1)
    assert np.isnan(out[:2]).all()


def _fast(**changes):
    th, w, K, A = network(np.random.default_rng(4), 4, False)
    args = {"phases": th, "omegas": w, "n": 4, "edge_nodes": np.array([0, 1, 2, 3, 1], dtype=np.int64),
            "edge_offsets": np.array([0, 3], dtype=np.int64), "edge_strengths": np.array([0.5, 0.2]),
            "pairwise_knm": K, "alpha": A, "zeta": 0.0, "psi": 0.0, "dt": 0.01, "n_steps": 2}
    args.update(changes)
    return args


def _i64(*values):
    return np.array(values, dtype=np.int64)


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"n": 0}, "invalid dimension: n must be > 0"),
        ({"dt": float("inf"), "phases": np.zeros(1)}, "invalid config: dt must be positive finite, got inf"),
        ({"phases": np.zeros(3)}, "phases: expected at least 4 entries, got 3"),
        ({"omegas": np.zeros(3)}, "omegas: expected at least 4 entries, got 3"),
        ({"edge_offsets": _i64(3, 0)}, "edge_offsets: expected non-decreasing offsets in [0, 5], got 0 at index 1"),
        ({"edge_offsets": _i64(-1, 3)}, "edge_offsets: expected non-decreasing offsets in [0, 5], got -1 at index 0"),
        ({"edge_offsets": _i64(0, 6)}, "edge_offsets: expected non-decreasing offsets in [0, 5], got 6 at index 1"),
        ({"edge_strengths": np.array([0.5])}, "edge_strengths: expected at least 2 entries (one per edge), got 1"),
        ({"edge_nodes": _i64(0, 1, 2, -3, 1)}, "edge_nodes: node index -3 at position 3 is out of range for n = 4"),
        ({"edge_nodes": _i64(0, 1, 2, 3, 4)}, "edge_nodes: node index 4 at position 4 is out of range for n = 4"),
        ({"alpha": np.full(3, 0.2)}, "alpha: expected at least 16 (or all zero) entries, got 3"),
    ],
    ids=["n0", "dt", "phases", "omegas", "decreasing", "negative-offset", "offset-past-end", "strengths",
         "negative-node", "node-eq-n", "alpha"],
)
def test_run_fast_errors(changes, message):
    with pytest.raises(ValueError) as info:
        qk.hypergraph_run_fast(**_fast(**changes))
    assert str(info.value) == message


def test_run_fast_ignores_nodes_before_the_first_offset_and_extra_strengths(rng):
    base = qk.hypergraph_run_fast(**_fast())
    shifted = qk.hypergraph_run_fast(**_fast(edge_nodes=_i64(-7, 99, 0, 1, 2, 3, 1), edge_offsets=_i64(2, 5),
                                             edge_strengths=np.array([0.5, 0.2, 9.0])))
    np.testing.assert_array_equal(base, shifted)


@pytest.mark.parametrize("n", [4, 300], ids=["n4", "n300-pool"])
@pytest.mark.parametrize("lags", [False, True], ids=["zero-lag", "lags"])
@pytest.mark.parametrize("bad", [np.inf, np.nan], ids=["inf", "nan"])
def test_a_single_non_finite_coupling_entry_is_rejected_and_leaves_the_stepper_as_it_was(rng, n, lags, bad):
    th, w, K, A = network(rng, n, lags)
    th[3] = 0.0  # sin = 0 in the column of the bad entry: K * sin is NaN, K * cos infinite
    K[(n - 1) * n + 3] = bad
    s = qk.PyHypergraphStepper(n)
    s.step(th + 1.0, w, [([0, 1], 0.5)], np.zeros(n * n), A, 0.0, 0.0)
    before = s.order_parameter()
    with pytest.raises(ValueError, match=r"^integration diverged: hypergraph step inputs contain NaN/Inf$"):
        s.step(th, w, [([0, 1], 0.5)], K, A, 0.0, 0.0)
    assert s.order_parameter() == before


THREAD_SCRIPT = """
import numpy as np, qor_kernel as qk
rng = np.random.default_rng(5)
n = 300
th, w = rng.uniform(0, 6.28, n), rng.normal(0, 1, n)
K, A = rng.uniform(0, 0.01, n * n), rng.uniform(-0.3, 0.3, n * n)
nodes = rng.integers(0, n, 600).astype(np.int64)
offsets = np.arange(0, 600, 3, dtype=np.int64)
sig = rng.uniform(-1, 1, 200)
for alpha in (A, np.zeros(n * n)):
    print(qk.hypergraph_run_fast(th, w, n, nodes, offsets, sig, K, alpha, 0.2, 0.1, 0.01, 5).tobytes().hex())
"""


@pytest.mark.slow
def test_results_do_not_depend_on_thread_count():
    one = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "1"})
    two = run_python(THREAD_SCRIPT, env={"OMP_NUM_THREADS": "2"})
    assert one == two
