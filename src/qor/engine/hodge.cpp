/*
 * Splits an edge flow into gradient, curl and harmonic parts by least-squares projections. Each
 * edge carries the symmetrised coupling times the sine of its phase difference. The gradient part
 * comes from a node potential solved with the pseudo-inverse of the graph Laplacian, and the curl
 * part from a triangle potential solved with the pseudo-inverse of the triangle Laplacian; the
 * harmonic part is what remains. psd_pinv_apply does both solves through a dense symmetric
 * eigendecomposition of an n*n and an n_tris*n_tris matrix.
 */
#include "qor/engine/hodge.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/spectral.hpp"

namespace qor {

Result<std::vector<double>> psd_pinv_apply(std::span<const double> m, std::size_t n, std::span<const double> v) {
    std::vector<double> out(n, 0.0);
    if (n == 0) return out;
    Result<SpectralResult> eig = symmetric_eigen(m, n);
    QOR_TRY(eig);
    const std::vector<double>& lam = eig->eigenvalues;
    const std::vector<double>& w = eig->eigenvectors;  // column k: eigenvector k
    // The eigenvalues are read as ascending, so the last is the largest. When it is not positive
    // the tolerance is 0, and only strictly positive eigenvalues are ever inverted, which keeps
    // null-space directions out of the result.
    const double top = lam[n - 1];
    const double tol = top > 0.0 ? 1e-9 * top : 0.0;
    // c_k = (v . w_k) / lambda_k, accumulated row by row of the eigenvector
    // matrix so that the inner loop runs over contiguous memory.
    std::vector<double> c(n, 0.0);
    for (std::size_t r = 0; r < n; ++r) {
        const double vr = v[r];
        const double* row = w.data() + r * n;
        for (std::size_t k = 0; k < n; ++k) c[k] += vr * row[k];
    }
    // Components at or below tol are dropped instead of divided, which makes this a
    // pseudo-inverse. They stay exactly 0, and the next loop skips them.
    for (std::size_t k = 0; k < n; ++k) c[k] = lam[k] > tol ? c[k] / lam[k] : 0.0;
    for (std::size_t r = 0; r < n; ++r) {
        const double* row = w.data() + r * n;
        double s = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            if (c[k] != 0.0) s += c[k] * row[k];
        out[r] = s;
    }
    return out;
}

namespace {

std::uint64_t pair_key(std::int64_t a, std::int64_t b) {
    return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

}  // namespace

Result<HodgeParts> hodge_decomposition(std::span<const double> knm, std::span<const double> phases, std::size_t n,
                                       std::span<const std::int64_t> edges, std::size_t n_edges,
                                       std::span<const std::int64_t> tris, std::size_t n_tris) {
    // Three n*n results, the node Laplacian and its eigenvectors.
    check_allocation<double>({n, n, 5});
    HodgeParts out;
    out.gradient.assign(n * n, 0.0);
    out.curl.assign(n * n, 0.0);
    out.harmonic.assign(n * n, 0.0);
    if (n == 0) return out;
    auto node = [&](std::size_t k) { return static_cast<std::size_t>(edges[k]); };

    std::vector<double> flow(n_edges);
    for (std::size_t e = 0; e < n_edges; ++e) {
        const std::size_t u = node(2 * e), v = node(2 * e + 1);
        // Flow from u to v is the mean of the two couplings times sin(theta_v - theta_u), so
        // reversing an edge's orientation flips its sign.
        flow[e] = 0.5 * (knm[u * n + v] + knm[v * n + u]) * std::sin(phases[v] - phases[u]);
    }

    // Gradient: potential phi = L0^+ (B1 f), g_e = phi[v] - phi[u].
    std::vector<double> l0(n * n, 0.0), div(n, 0.0);
    for (std::size_t e = 0; e < n_edges; ++e) {
        const std::size_t u = node(2 * e), v = node(2 * e + 1);
        // L0 = B1 B1^T is built edge by edge, so a duplicated edge counts twice. div = B1 f takes
        // each edge's flow out of u and into v.
        l0[u * n + u] += 1.0;
        l0[v * n + v] += 1.0;
        l0[u * n + v] -= 1.0;
        l0[v * n + u] -= 1.0;
        div[u] -= flow[e];
        div[v] += flow[e];
    }
    Result<std::vector<double>> phi = psd_pinv_apply(l0, n, div);
    QOR_TRY(phi);
    std::vector<double> grad(n_edges), curl(n_edges, 0.0);
    // For the triangle 0-1-2 with edges (0,1), (1,2), (0,2) carrying 1, 1, 0: div = (-1, 0, 1),
    // phi = (-1/3, 0, 1/3), and the gradient is 1/3, 1/3, 2/3.
    for (std::size_t e = 0; e < n_edges; ++e) grad[e] = (*phi)[node(2 * e + 1)] - (*phi)[node(2 * e)];

    if (n_tris > 0) {
        // Node indices are below n <= 2^32 here (n*n fits), so a pair packs
        // into one 64-bit key.
        std::unordered_map<std::uint64_t, std::size_t> edge_of;
        edge_of.reserve(n_edges * 2);
        // A pair given twice maps to its last edge index. The key keeps orientation, so (b, a)
        // never matches (a, b).
        for (std::size_t e = 0; e < n_edges; ++e) edge_of[pair_key(edges[2 * e], edges[2 * e + 1])] = e;
        // Sides of each triangle: edge index and sign in the boundary.
        std::vector<std::size_t> side(3 * n_tris);
        static constexpr double kSign[3] = {1.0, 1.0, -1.0};
        std::vector<double> circ(n_tris);
        for (std::size_t t = 0; t < n_tris; ++t) {
            const std::int64_t a = tris[3 * t], b = tris[3 * t + 1], c = tris[3 * t + 2];
            const std::int64_t ends[3][2] = {{a, b}, {b, c}, {a, c}};
            for (int s = 0; s < 3; ++s) {
                auto it = edge_of.find(pair_key(ends[s][0], ends[s][1]));
                if (it == edge_of.end())
                    return QorError::invalid_config("tris_flat: side (" + std::to_string(ends[s][0]) + ", " +
                                                    std::to_string(ends[s][1]) + ") of triangle " + std::to_string(t) +
                                                    " is not an edge of edges_flat with that orientation");
                side[3 * t + s] = it->second;
            }
            // circ = B2^T f is the flow around a->b->c->a, with side (a, c) taken backwards: 1 + 1
            // - 0 = 2 in the example above.
            circ[t] = flow[side[3 * t]] + flow[side[3 * t + 1]] - flow[side[3 * t + 2]];
        }
        // L2 = B2^T B2 through the triangles incident to each edge: it and its
        // eigenvectors are n_tris*n_tris, from an input of 3*n_tris indices.
        check_allocation<double>({n_tris, n_tris, 3});
        std::vector<std::vector<std::pair<std::size_t, double>>> incident(n_edges);
        for (std::size_t t = 0; t < n_tris; ++t)
            for (int s = 0; s < 3; ++s) incident[side[3 * t + s]].push_back({t, kSign[s]});
        // Each triangle's diagonal entry is 3, one per side. In the example L2 = 3 and psi = 2/3,
        // so the curl is 2/3, 2/3, -2/3. Gradient plus curl then reproduce the flow 1, 1, 0,
        // leaving a harmonic part of 0.
        std::vector<double> l2(n_tris * n_tris, 0.0);
        // An edge shared by k triangles costs k^2.
        interrupt::Poll poll;
        for (const auto& list : incident)
            for (const auto& [t1, s1] : list) {
                if (poll.stop()) return QorError::interrupted();
                for (const auto& [t2, s2] : list) l2[t1 * n_tris + t2] += s1 * s2;
            }
        Result<std::vector<double>> psi = psd_pinv_apply(l2, n_tris, circ);
        QOR_TRY(psi);
        for (std::size_t t = 0; t < n_tris; ++t)
            for (int s = 0; s < 3; ++s) curl[side[3 * t + s]] += kSign[s] * (*psi)[t];
    }

    for (std::size_t e = 0; e < n_edges; ++e) {
        const std::size_t u = node(2 * e), v = node(2 * e + 1);
        // An edge in no triangle has curl 0, so its harmonic part is flow minus gradient.
        const double h = flow[e] - grad[e] - curl[e];
        out.gradient[u * n + v] = grad[e];
        out.gradient[v * n + u] = -grad[e];
        out.curl[u * n + v] = curl[e];
        out.curl[v * n + u] = -curl[e];
        out.harmonic[u * n + v] = h;
        out.harmonic[v * n + u] = -h;
    }
    return out;
}

}  // namespace qor
