"""Hodge decomposition of coupling flows."""

import numpy as np
import pytest

import qor_kernel as qk
from reference_coupling import hodge, random_complex, scatter

I64 = np.int64


def decompose(knm, phases, n, edges, tris):
    edges = np.asarray(edges, dtype=I64).reshape(-1, 2)
    tris = np.asarray(tris, dtype=I64).reshape(-1, 3)
    return qk.hodge_decomposition_fast(knm, phases, n, edges.ravel(), len(edges), tris.ravel(), len(tris))


def edge_values(m, edges, n):
    m = m.reshape(n, n)
    return np.array([m[a, b] for a, b in edges])


def test_random_complex_matches_reference_and_parts_are_orthogonal(rng):
    n = 30
    knm, phases, edges, tris = random_complex(rng, n, 120, 40)
    parts = decompose(knm, phases, n, edges, tris)
    f, g, c, h = hodge(knm, phases, n, edges, tris)
    for got, want in zip(parts, (g, c, h)):
        assert got.dtype == np.float64 and got.shape == (n * n,)
        np.testing.assert_allclose(got, scatter(want, edges, n), atol=1e-10)
        np.testing.assert_allclose(got.reshape(n, n), -got.reshape(n, n).T, atol=0)
    ge, ce, he = (edge_values(p, edges, n) for p in parts)
    np.testing.assert_allclose(ge + ce + he, f, atol=1e-12)
    scale = np.dot(f, f)
    assert abs(ge @ ce) <= 1e-10 * scale
    assert abs(ge @ he) <= 1e-10 * scale
    assert abs(ce @ he) <= 1e-10 * scale


def test_path_flow_is_all_gradient():
    knm = np.array([0, 1.0, 0, 1.0, 0, 2.0, 0, 2.0, 0])
    phases = np.array([0.0, 0.7, 2.0])
    g, c, h = decompose(knm, phases, 3, [(0, 1), (1, 2)], [])
    np.testing.assert_array_equal(c, np.zeros(9))
    np.testing.assert_allclose(h, np.zeros(9), atol=1e-14)
    f = np.array([np.sin(0.7), 2.0 * np.sin(1.3)])
    np.testing.assert_allclose(edge_values(g, [(0, 1), (1, 2)], 3), f, atol=1e-14)


def test_cyclic_flow_is_curl_with_its_triangle_and_harmonic_without():
    # Phases 0, 2pi/3, 4pi/3 on a uniform triangle: the flow circulates
    # (f(0,1) = f(1,2) = -f(0,2)), so its divergence is zero.
    knm = np.ones(9)
    phases = np.array([0.0, 2 * np.pi / 3, 4 * np.pi / 3])
    edges = [(0, 1), (1, 2), (0, 2)]
    g, c, h = decompose(knm, phases, 3, edges, [(0, 1, 2)])
    f = np.sin(2 * np.pi / 3) * np.array([1.0, 1.0, -1.0])
    np.testing.assert_allclose(g, 0.0, atol=1e-14)
    np.testing.assert_allclose(edge_values(c, edges, 3), f, atol=1e-14)
    np.testing.assert_allclose(h, 0.0, atol=1e-14)
    g, c, h = decompose(knm, phases, 3, edges, [])
    np.testing.assert_allclose(g, 0.0, atol=1e-14)
    np.testing.assert_array_equal(c, np.zeros(9))
    np.testing.assert_allclose(edge_values(h, edges, 3), f, atol=1e-14)


def test_reversing_a_non_triangle_edge_leaves_the_matrices_unchanged(rng):
    n = 5
    knm = rng.uniform(0.0, 1.0, n * n)
    phases = rng.uniform(0.0, 6.0, n)
    edges = [(0, 1), (1, 2), (0, 2), (2, 3), (3, 4), (4, 0)]
    flipped = edges[:3] + [(3, 2)] + edges[4:]
    a = decompose(knm, phases, n, edges, [(0, 1, 2)])
    b = decompose(knm, phases, n, flipped, [(0, 1, 2)])
    for x, y in zip(a, b):
        np.testing.assert_allclose(x, y, atol=1e-13)


def test_equal_phases_and_no_nodes():
    zero = decompose(np.ones(9), np.full(3, 1.25), 3, [(0, 1), (1, 2), (0, 2)], [(0, 1, 2)])
    for m in zero:
        np.testing.assert_array_equal(m, np.zeros(9))
    for m in decompose(np.empty(0), np.empty(0), 0, [], []):
        assert m.shape == (0,)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"knm_flat": np.ones(8)}, "knm_flat must hold at least n*n = 9 values, got 8"),
        ({"phases": np.zeros(2)}, "phases must hold at least n = 3 values, got 2"),
        ({"n_edges": 4}, "edges_flat must hold at least 2*n_edges = 8 values, got 6"),
        ({"n_tris": 2}, "tris_flat must hold at least 3*n_tris = 6 values, got 3"),
        ({"edges_flat": np.array([0, 1, 1, 3, 0, 2], dtype=I64)}, "edges_flat[3] = 3 is not a node index in [0, n = 3)"),
        ({"edges_flat": np.array([0, 1, -1, 2, 0, 2], dtype=I64)}, "edges_flat[2] = -1 is not a node index in [0, n = 3)"),
        (
            {"edges_flat": np.array([0, 1, 1, 2, 2, 0], dtype=I64)},
            "invalid config: tris_flat: side (0, 2) of triangle 0 is not an edge of edges_flat with that orientation",
        ),
        (
            {"tris_flat": np.array([0, 1, 5], dtype=I64)},
            "invalid config: tris_flat: side (1, 5) of triangle 0 is not an edge of edges_flat with that orientation",
        ),
    ],
    ids=["short-knm", "short-phases", "short-edges", "short-tris", "node-too-large", "node-negative",
         "side-reversed", "side-missing"],
)
def test_inconsistent_inputs_are_value_errors(kwargs, message):
    args = {
        "knm_flat": np.ones(9), "phases": np.zeros(3), "n": 3,
        "edges_flat": np.array([0, 1, 1, 2, 0, 2], dtype=I64), "n_edges": 3,
        "tris_flat": np.array([0, 1, 2], dtype=I64), "n_tris": 1,
    }
    args.update(kwargs)
    with pytest.raises(ValueError) as e:
        qk.hodge_decomposition_fast(**args)
    assert str(e.value) == message
