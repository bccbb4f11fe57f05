// The hypergraph stepper class and its one-shot run with flat-encoded
// hyperedges.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "integration_config.hpp"
#include "qor/engine/hypergraph.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;
using EdgeList = std::vector<std::tuple<std::vector<std::uint64_t>, double>>;

// n comes in as uint64 and is narrowed to size_t; create checks it together with dt and returns an
// error Result for n = 0 or a bad dt.
Result<HypergraphStepper> make_stepper(std::uint64_t n, double dt) {
    IntegrationConfig config;  // only dt is used
    config.dt = dt;
    return HypergraphStepper::create(static_cast<std::size_t>(n), config);
}

// Packs (nodes, strength) tuples into the flat Hyperedges form: add appends each edge in list
// order, so edge e keeps index e, and starts gets one slot more than the edge count for its
// closing offset. No node index is checked here.
Hyperedges flat_edges(const EdgeList& edges) {
    Hyperedges out;
    out.strengths.reserve(edges.size());
    out.starts.reserve(edges.size() + 1);
    for (const auto& [nodes, strength] : edges) out.add(nodes, strength);
    return out;
}

std::vector<double> step(HypergraphStepper& s, ArrayIn<double> phases, ArrayIn<double> omegas, EdgeList edges,
                         ArrayIn<double> knm, ArrayIn<double> alpha, double zeta, double psi) {
    // The result is a copy of phases, advanced in place by step, so the caller's array is left as
    // it was.
    std::vector<double> out(phases.begin(), phases.end());
    // step checks lengths, hyperedges and finiteness itself; unwrap raises its error.
    py::unwrap(s.step(out, omegas, flat_edges(edges), knm, alpha, zeta, psi));
    return out;
}

// The run reads phases[node] and omegas[i] for i < n: short arrays and node
// indices >= n are rejected instead of read past.
void check_run(std::size_t n, const ArrayIn<double>& phases, const ArrayIn<double>& omegas, const Hyperedges& edges,
               const ArrayIn<double>& knm, const ArrayIn<double>& alpha) {
    // A knm of any length other than n*n turns pairwise coupling off rather than raising.
    const bool pairwise = is_square_of(knm.size(), n);
    // Checked in argument order: phases, omegas, then the edges, then alpha.
    py::unwrap(check_run_lengths(n, phases, omegas, {}, {}, false));
    // flat_edges built the nodes from unsigned indices, so only the upper bound needs testing; the
    // loop raises at the first bad index.
    for (std::size_t p = 0; p < edges.nodes.size(); ++p)
        if (edges.nodes[p] >= n)
            py::value_error("edges: node index " + std::to_string(edges.nodes[p]) + " is out of range for n = " +
                            std::to_string(n));
    // The second length check repeats phases and omegas and adds knm and alpha; alpha is rejected
    // when it is too short while not all zero.
    py::unwrap(check_run_lengths(n, phases, omegas, knm, alpha, pairwise));
}

// n is the stepper's own size; every check precedes the copy and the run, so a failure leaves no
// partial result.
std::vector<double> run(HypergraphStepper& s, ArrayIn<double> phases, ArrayIn<double> omegas, EdgeList edges,
                        ArrayIn<double> knm, ArrayIn<double> alpha, double zeta, double psi, std::uint64_t n_steps) {
    const Hyperedges flat = flat_edges(edges);
    check_run(s.n(), phases, omegas, flat, knm, alpha);
    std::vector<double> out(phases.begin(), phases.end());
    // No error is read back from run; non-finite inputs propagate into the phases unchecked.
    s.run(out, omegas, zeta, psi, flat, knm, alpha, n_steps);
    return out;
}

std::tuple<double, double> order_parameter(const HypergraphStepper& s) {
    const OrderParameter op = s.order_parameter();
    return {op.r, op.psi};
}

// Edge e holds edge_nodes[edge_offsets[e] : edge_offsets[e + 1]] (the last
// edge runs to the end of edge_nodes) with strength edge_strengths[e].
Hyperedges decode_edges(std::size_t n, const ArrayIn<std::int64_t>& edge_nodes,
                        const ArrayIn<std::int64_t>& edge_offsets, const ArrayIn<double>& edge_strengths) {
    // Each offset starts one edge, so the edge count is the offset count; strengths beyond that
    // count are ignored.
    const std::size_t n_edges = edge_offsets.size();
    const auto n_nodes = static_cast<std::int64_t>(edge_nodes.size());
    std::int64_t previous = 0;
    for (std::size_t e = 0; e < n_edges; ++e) {
        const std::int64_t start = edge_offsets[e];
        // Offsets must not decrease and must lie in [0, number of nodes]; previous starts at 0, so
        // a negative first offset is caught as well.
        if (start < previous || start > n_nodes)
            py::value_error("edge_offsets: expected non-decreasing offsets in [0, " + std::to_string(n_nodes) +
                            "], got " + std::to_string(start) + " at index " + std::to_string(e));
        previous = start;
    }
    py::require(edge_strengths.size() >= n_edges,
                "edge_strengths: expected at least " + std::to_string(n_edges) + " entries (one per edge), got " +
                    std::to_string(edge_strengths.size()));
    Hyperedges out;
    // With no edges nothing else is read, so edge_nodes is not validated.
    if (n_edges == 0) return out;
    // Nodes before the first offset belong to no edge; they are skipped and not range-checked.
    // Example: edge_nodes = [0, 1, 2, 3, 4] and offsets [1, 3] give first = 1, nodes [1, 2, 3, 4]
    // and starts [0, 2, 4], that is edges {1, 2} and {3, 4}.
    const auto first = static_cast<std::size_t>(edge_offsets[0]);
    for (std::size_t p = first; p < edge_nodes.size(); ++p) {
        const std::int64_t v = edge_nodes[p];
        if (v < 0 || static_cast<std::uint64_t>(v) >= n)
            py::value_error("edge_nodes: node index " + std::to_string(v) + " at position " + std::to_string(p) +
                            " is out of range for n = " + std::to_string(n));
    }
    out.nodes.assign(edge_nodes.begin() + first, edge_nodes.end());
    out.starts.resize(n_edges + 1);
    // Offsets are shifted by first so that starts index into the trimmed nodes.
    for (std::size_t e = 0; e < n_edges; ++e) out.starts[e] = static_cast<std::size_t>(edge_offsets[e]) - first;
    // The closing entry makes the last edge run to the end of edge_nodes.
    out.starts[n_edges] = out.nodes.size();
    out.strengths.assign(edge_strengths.begin(), edge_strengths.begin() + n_edges);
    return out;
}

std::vector<double> hypergraph_run_fast(ArrayIn<double> phases, ArrayIn<double> omegas, std::uint64_t n,
                                        ArrayIn<std::int64_t> edge_nodes, ArrayIn<std::int64_t> edge_offsets,
                                        ArrayIn<double> edge_strengths, ArrayIn<double> pairwise_knm,
                                        ArrayIn<double> alpha, double zeta, double psi, double dt,
                                        std::uint64_t n_steps) {
    // The size and step are checked first, as a constructor would.
    HypergraphStepper s = py::unwrap(make_stepper(n, dt));
    // Checks follow argument order: phases and omegas, then the edge encoding, then knm and alpha,
    // so the first bad argument is the one reported.
    const std::size_t size = s.n();
    py::unwrap(check_run_lengths(size, phases, omegas, {}, {}, false));
    const Hyperedges edges = decode_edges(size, edge_nodes, edge_offsets, edge_strengths);
    // As in run, a pairwise_knm of other than n*n entries turns pairwise coupling off.
    py::unwrap(check_run_lengths(size, phases, omegas, pairwise_knm, alpha, is_square_of(pairwise_knm.size(), size)));
    std::vector<double> out(phases.begin(), phases.end());
    s.run(out, omegas, zeta, psi, edges, pairwise_knm, alpha, n_steps);
    return out;
}

}  // namespace

// Registers the stepper class and the flat-encoded run function.
void register_hypergraph(py::Module& m) {
    using py::arg;
    auto c = m.cls<HypergraphStepper>(
        "PyHypergraphStepper",
        "Euler stepper of higher-order Kuramoto dynamics on a hypergraph of n oscillators: the UPDE's pairwise "
        "coupling knm with lags alpha and drive zeta toward psi, plus for each hyperedge (nodes, sigma) the term "
        "sigma sin(S - m theta_i) on each of its m nodes i, S the sum of the edge's phases.");
    // dt defaults to 0.01; construction goes through make_stepper, so n = 0 or a bad dt raises.
    c.constructor<&make_stepper>({"n", arg("dt", 0.01)});
    c.method<&step>("step",
                    {arg("phases").noncontig("phases not contiguous"), "omegas", "edges", "knm", "alpha", "zeta",
                     "psi"},
                    "Advance by one Euler step. phases, omegas: float64 arrays of length n; edges: sequence of "
                    "(node indices, strength) tuples; knm, alpha: float64 arrays of n*n (row-major, row = "
                    "receiving oscillator). Returns the new phases as a float64 array. Raises ValueError on wrong "
                    "lengths, empty or out-of-range hyperedges, or non-finite inputs.");
    c.method<&run>("run",
                   {arg("phases").noncontig("phases not contiguous"), "omegas", "edges", "knm", "alpha", "zeta", "psi",
                    "n_steps"},
                   "Run n_steps Euler steps. Returns the final phases as a float64 array (its first n entries "
                   "advanced). knm of other than n*n entries means no pairwise coupling. Raises ValueError for "
                   "phases or omegas shorter than n, node indices >= n, or alpha too short while not all zero; "
                   "non-finite inputs are not checked and propagate.");
    c.method<&order_parameter>(
        "order_parameter", {},
        "Order parameter (R, psi) of the phases at the start of the last step; (0.0, 0.0) before the first step.");
    // Pickle support reuses the shared table_stepper state helpers, instantiated for this stepper
    // type.
    c.pickle<&table_stepper_save_state<HypergraphStepper>, &table_stepper_load_state<HypergraphStepper>>();
    c.finish();

    m.def<&hypergraph_run_fast>(
        "hypergraph_run_fast",
        {"phases", "omegas", "n", "edge_nodes", "edge_offsets", "edge_strengths", "pairwise_knm", "alpha", "zeta",
         "psi", "dt", "n_steps"},
        "Hypergraph Kuramoto run with flat-encoded hyperedges.\n"
        "`edge_nodes`: flat array of node indices for all edges concatenated.\n"
        "`edge_offsets`: start index in `edge_nodes` for each edge (length = n_edges).\n"
        "`edge_strengths`: coupling strength per edge (length = n_edges).\n"
        "Returns the phases after n_steps Euler steps of dt as a new float64 array. Raises ValueError for n = 0, "
        "an invalid dt, arrays shorter than n, decreasing or out-of-range offsets, fewer strengths than edges, "
        "node indices outside [0, n), or alpha too short while not all zero.");
}

}  // namespace qor::bindings
