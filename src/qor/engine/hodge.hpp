// Discrete Hodge decomposition of the phase flow along a coupling network's
// edges into gradient, curl and harmonic parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// M^+ v for a symmetric positive semi-definite n*n row-major M: the
// eigen-expansion over the eigenvalues above 1e-9 times the largest.
Result<std::vector<double>> psd_pinv_apply(std::span<const double> m, std::size_t n, std::span<const double> v);

// The three parts as antisymmetric n*n row-major matrices (M[u][v] = value
// of edge (u, v), M[v][u] = -value; a later edge over the same pair
// overwrites).
struct HodgeParts {
    std::vector<double> gradient;
    std::vector<double> curl;
    std::vector<double> harmonic;
};

// Edges are the oriented pairs (edges[2e], edges[2e+1]); triangles the
// triples (tris[3t], tris[3t+1], tris[3t+2]) whose sides (a,b), (b,c), (a,c)
// must be edges with exactly that orientation (InvalidConfig naming tris_flat
// otherwise). The caller guarantees n*n couplings, n phases, 2*n_edges and
// 3*n_tris indices, and node indices in [0, n).
Result<HodgeParts> hodge_decomposition(std::span<const double> knm, std::span<const double> phases, std::size_t n,
                                       std::span<const std::int64_t> edges, std::size_t n_edges,
                                       std::span<const std::int64_t> tris, std::size_t n_tris);

}  // namespace qor
