"""Spectral graph tools: Fiedler value and vector against SciPy and networkx."""

import numpy as np
import scipy.linalg

import qor_kernel as qk
from harness import case

rng = np.random.default_rng(8101)


def laplacian(knm, n):
    """What a user would write: symmetrised absolute weights, no diagonal."""
    a = np.abs(knm.reshape(n, n))
    w = (a + a.T) * 0.5
    np.fill_diagonal(w, 0.0)
    return np.diag(w.sum(axis=1)) - w


def dense_coupling(n):
    return rng.uniform(0.0, 1.0, n * n)


def sparse_coupling(n, p=0.1):
    return rng.uniform(0.0, 1.0, n * n) * (rng.uniform(size=n * n) < p)


def same_up_to_sign(a, b):
    if min(np.abs(a - b).max(), np.abs(a + b).max()) >= 1e-8:
        raise AssertionError("Fiedler vectors differ beyond sign")


# LAPACK on the calling thread against SciPy's (threaded) LAPACK: within 1.2x.
for n in (200, 1000, 2000):

    @case("fiedler_value", size=f"n={n}", reference="scipy.linalg.eigvalsh(laplacian)[1]", target=(">=", 1 / 1.2))
    def _(n=n):
        k = dense_coupling(n)
        return (lambda: qk.fiedler_value_fast(k, n)), (lambda: scipy.linalg.eigvalsh(laplacian(k, n))[1])

    @case("fiedler_vector", size=f"n={n}", reference="scipy.linalg.eigh(laplacian)[1][:, 1]",
          target=(">=", 1 / 1.2), compare=same_up_to_sign)
    def _(n=n):
        k = dense_coupling(n)
        return (lambda: qk.fiedler_vector_fast(k, n)), (lambda: scipy.linalg.eigh(laplacian(k, n))[1][:, 1])


for n in (200, 1000):

    @case("spectral_gap", size=f"n={n}", reference="np.diff(scipy.linalg.eigvalsh(laplacian)[1:3])", target=None,
          rtol=1e-8, atol=1e-10)
    def _(n=n):
        k = dense_coupling(n)
        return (lambda: qk.spectral_gap_fast(k, n)), (lambda: np.diff(scipy.linalg.eigvalsh(laplacian(k, n))[1:3])[0])


# networkx's default (TraceMIN) method does not finish in reasonable time on a
# dense random weighting; a 10 % random graph is its natural use.
@case("fiedler_value/networkx", size="n=1000 p=0.1", reference="networkx.algebraic_connectivity(G)",
      target=(">=", 10.0), rtol=1e-6)
def _():
    import networkx as nx

    n = 1000
    k = sparse_coupling(n)
    a = np.abs(k.reshape(n, n))
    w = (a + a.T) * 0.5
    np.fill_diagonal(w, 0.0)
    graph = nx.from_numpy_array(w)
    return (lambda: qk.fiedler_value_fast(k, n)), (lambda: nx.algebraic_connectivity(graph, seed=0))
