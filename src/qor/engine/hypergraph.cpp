/*
 * Integrates phase oscillators by explicit Euler with pairwise UPDE coupling, an optional drive
 * and hyperedge terms. EulerPhaseCore owns the buffers every derivative evaluation shares
 * (derivative, sine and cosine tables, a spare vector) and the coupling plan. HypergraphStepper
 * adds the hyperedge sums to the core's derivative and hands the core a callback that refills it
 * for each Euler step. step validates every input and reports non-finite values as errors. run and
 * advance validate nothing and throw interrupt::Interrupted when polled to stop, so lengths are
 * checked beforehand, as check_run_lengths does.
 */
#include "qor/engine/hypergraph.hpp"

#include "qor/engine/interrupt.hpp"
#include "qor/engine/memory.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "qor/engine/parallel.hpp"
#include "qor/engine/simd.hpp"
#include "qor/engine/vmath.hpp"
#include "qor/types/format.hpp"

namespace qor {

// ---- the shared Euler core ---------------------------------------------------

Result<EulerPhaseCore> EulerPhaseCore::create(std::size_t n, const IntegrationConfig& config) {
    // n = 0 is rejected before the config is looked at. check_allocation covers the four n-length
    // vectors the constructor allocates.
    if (n == 0) return QorError::invalid_dimension("n must be > 0");
    QOR_TRY(config.validate());
    check_allocation<double>({n, 4});  // the derivative, the tables and a spare vector
    return EulerPhaseCore(n, config);
}

EulerPhaseCore::EulerPhaseCore(std::size_t n, const IntegrationConfig& config)
    : n_(n), config_(config), deriv_(n), sin_(n), cos_(n), spare_(n) {}

// Reads the sine and cosine tables as the last base_derivative call left them, so it describes the
// phases of that evaluation.
OrderParameter EulerPhaseCore::order_parameter() const noexcept {
    double sum_s = 0.0;
    double sum_c = 0.0;
    for (std::size_t i = 0; i < n_; ++i) sum_s += sin_[i];
    for (std::size_t i = 0; i < n_; ++i) sum_c += cos_[i];
    return order_parameter_from_sums(sum_c, sum_s, n_);
}

void EulerPhaseCore::prepare_pairwise(std::span<const double> knm, std::span<const double> alpha, bool alpha_zero) {
    // deriv_ and spare_ are lent to the plan as its two work buffers. The plan is built from the
    // knm and alpha given here, so it is prepared again before each step or run.
    coupling_.prepare(n_, knm, alpha, alpha_zero ? CouplingPlan::Form::ZeroLag : CouplingPlan::Form::LaggedFixed,
                      deriv_.data(), spare_.data());
}

void EulerPhaseCore::base_derivative(const double* theta, const double* omegas, bool pairwise, const double* knm,
                                     double drive_zeta, double psi) {
    const std::size_t n = n_;
    double* d = deriv_.data();
    if (pairwise) {
        // The plan writes omega, coupling and drive into d in one pass and is handed the sine and
        // cosine tables.
        coupling_.evaluate(theta, omegas, drive_zeta, psi, knm, sin_.data(), cos_.data(), d);
        return;
    }
    // Separate loops: one loop with both would become scalar sincos calls.
    vmath::sin_n(theta, sin_.data(), n);
    vmath::cos_n(theta, cos_.data(), n);
    const double* s = sin_.data();
    const double* c = cos_.data();
    // Only an exact zero turns the drive off; a NaN zeta compares unequal and keeps it on.
    if (drive_zeta == 0.0) {
        std::copy(omegas, omegas + n, d);
        return;
    }
    const double zs = drive_zeta * std::sin(psi);
    const double zc = drive_zeta * std::cos(psi);
    // zeta sin(psi - theta_i) is expanded as zeta sin(psi) cos(theta_i) - zeta cos(psi)
    // sin(theta_i), which needs only the per-node tables.
    for (std::size_t i = 0; i < n; ++i) d[i] = omegas[i] + (c[i] * zs - s[i] * zc);
}

// ---- hypergraph ----------------------------------------------------------------

std::size_t Hyperedges::node_bound() const noexcept {
    std::size_t bound = 0;
    // One past the largest node index, and 0 when no node is listed; step compares it with n.
    for (std::size_t v : nodes) bound = std::max(bound, v + 1);
    return bound;
}

Result<HypergraphStepper> HypergraphStepper::create(std::size_t n, const IntegrationConfig& config) {
    Result<EulerPhaseCore> core = EulerPhaseCore::create(n, config);
    if (!core) return std::move(core).error();
    return HypergraphStepper(std::move(core).value());
}

void HypergraphStepper::compute_derivative(const double* phases, const double* omegas, const Hyperedges& edges,
                                           bool pairwise, const double* knm, double zeta, double psi) {
    core_.base_derivative(phases, omegas, pairwise, knm, zeta, psi);
    const std::size_t occurrences = edges.nodes.size();
    if (occurrences == 0) return;
    // The edge sines are independent: their arguments are laid out first and
    // evaluated in one vector loop; the sums into the derivative then run in
    // edge order, as a sequential loop would add them.
    edge_args_.resize(occurrences);
    edge_sines_.resize(occurrences);
    double* arg = edge_args_.data();
    double* sine = edge_sines_.data();
    const std::size_t* node = edges.nodes.data();
    const std::size_t* start = edges.starts.data();
    const std::size_t n_edges = edges.size();
    // starts holds size() + 1 offsets. Node i of an edge gets the sum over that edge of (theta_j -
    // theta_i), formed as sum - m*theta_i; for phases 0, 1, 2 in one edge the args are 3, 0 and
    // -3.
    for (std::size_t e = 0; e < n_edges; ++e) {
        const std::size_t b = start[e];
        const std::size_t end = start[e + 1];
        double sum = 0.0;
        for (std::size_t p = b; p < end; ++p) sum += phases[node[p]];
        const double m = static_cast<double>(end - b);
        for (std::size_t p = b; p < end; ++p) arg[p] = sum - m * phases[node[p]];
    }
    vmath::sin_n(arg, sine, occurrences);
    double* d = core_.deriv();
    for (std::size_t e = 0; e < n_edges; ++e) {
        const double sigma = edges.strengths[e];
        // A node gains sigma times its sine once for every edge it appears in, on top of the base
        // derivative.
        for (std::size_t p = start[e]; p < start[e + 1]; ++p) d[node[p]] += sigma * sine[p];
    }
}

Status HypergraphStepper::step(std::span<double> phases, std::span<const double> omegas, const Hyperedges& edges,
                               std::span<const double> knm, std::span<const double> alpha, double zeta,
                               double psi) {
    const std::size_t n = core_.n();
    // Lengths must match exactly here, unlike check_run_lengths, which accepts longer arrays.
    if (phases.size() != n || omegas.size() != n)
        return QorError::invalid_dimension("expected phases and omegas length " + std::to_string(n) + ", got " +
                                           std::to_string(phases.size()) + "/" + std::to_string(omegas.size()));
    if (!is_square_of(knm.size(), n) || !is_square_of(alpha.size(), n))
        return QorError::invalid_dimension("expected knm/alpha length " + std::to_string(n * n) + " got " +
                                           std::to_string(knm.size()) + "/" + std::to_string(alpha.size()));
    // An edge whose start offset equals its end holds no nodes.
    for (std::size_t e = 0; e < edges.size(); ++e)
        if (edges.starts[e] == edges.starts[e + 1])
            return QorError::invalid_dimension("hyperedge contains empty or out-of-range nodes");
    // A node index of n or more would index past phases.
    if (edges.node_bound() > n) return QorError::invalid_dimension("hyperedge contains empty or out-of-range nodes");
    // One scan of the lags tells both whether they are finite and whether all are zero.
    const parallel::ArrayScan lags = parallel::scan_finite_zero(alpha, true);
    const bool finite = simd::all_finite(phases) && simd::all_finite(omegas) && lags.finite &&
                        simd::all_finite(edges.strengths) && std::isfinite(zeta) && std::isfinite(psi);
    if (!finite) return QorError::integration_diverged("hypergraph step inputs contain NaN/Inf");
    // knm is checked through the derivative (see checked_euler_step).
    core_.prepare_pairwise(knm, alpha, lags.zero);
    // The derivative reports whether knm stayed finite, so knm needs no separate scan. A false
    // result becomes the same divergence error as the other inputs.
    const bool knm_finite = core_.checked_euler_step(phases.data(), knm, [&](const double* theta) {
        compute_derivative(theta, omegas.data(), edges, true, knm.data(), zeta, psi);
    });
    if (!knm_finite) return QorError::integration_diverged("hypergraph step inputs contain NaN/Inf");
    return ok_status();
}

void HypergraphStepper::run(std::span<double> phases, std::span<const double> omegas, double zeta, double psi,
                            const Hyperedges& edges, std::span<const double> knm, std::span<const double> alpha,
                            std::uint64_t n_steps) {
    if (n_steps == 0) return;
    // Pairwise coupling runs only when knm has exactly n*n entries. Any other length leaves the
    // drive and hyperedges alone, and alpha is then not scanned.
    const bool pairwise = is_square_of(knm.size(), core_.n());
    const bool alpha_zero = pairwise && parallel::scan_finite_zero(alpha, true).zero;
    advance(phases, omegas, zeta, psi, edges, knm, alpha, n_steps, alpha_zero);
}

void HypergraphStepper::advance(std::span<double> phases, std::span<const double> omegas, double zeta, double psi,
                                const Hyperedges& edges, std::span<const double> knm, std::span<const double> alpha,
                                std::uint64_t n_steps, bool alpha_zero) {
    const bool pairwise = is_square_of(knm.size(), core_.n());
    // The plan is prepared once, before the loop, so every step of the call uses the same knm and
    // alpha.
    if (pairwise) core_.prepare_pairwise(knm, alpha, alpha_zero);
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        // Polled once per step. An interruption leaves phases as the completed steps made them.
        if (poll.stop()) throw interrupt::Interrupted{};
        core_.euler_step(phases.data(), [&](const double* theta) {
            compute_derivative(theta, omegas.data(), edges, pairwise, knm.data(), zeta, psi);
        });
    }
}

namespace {

// size >= n*n without forming n*n (n > 0).
bool holds_square(std::size_t size, std::size_t n) noexcept { return size / n >= n; }

Rejection too_short(const char* name, std::string expected, std::size_t got) {
    return Rejection{std::string(name) + ": expected at least " + expected + " entries, got " + std::to_string(got)};
}

}  // namespace

Result<Ok, Rejection> check_run_lengths(std::size_t n, std::span<const double> phases, std::span<const double> omegas,
                                        std::span<const double> knm, std::span<const double> alpha, bool pairwise) {
    if (phases.size() < n) return too_short("phases", std::to_string(n), phases.size());
    if (omegas.size() < n) return too_short("omegas", std::to_string(n), omegas.size());
    if (!pairwise) return Ok{};
    // The expected count is formatted in 128 bits, so an n whose square overflows size_t still
    // gets an exact message.
    const std::string nn = fmt_u128(static_cast<unsigned __int128>(n) * n);
    if (!holds_square(knm.size(), n)) return too_short("knm", nn, knm.size());
    // A short alpha passes when every entry is zero, the case in which run selects the zero-lag
    // form.
    if (!holds_square(alpha.size(), n) && !parallel::scan_finite_zero(alpha, true).zero)
        return too_short("alpha", nn + " (or all zero)", alpha.size());
    return Ok{};
}

Result<std::vector<double>> hypergraph_run(std::span<const double> phases, std::span<const double> omegas,
                                           std::size_t n, const Hyperedges& edges, double zeta, double psi,
                                           double dt, std::span<const double> knm, std::span<const double> alpha,
                                           std::uint64_t n_steps) {
    // Every setting but dt keeps its default.
    IntegrationConfig config;
    config.dt = dt;
    Result<HypergraphStepper> stepper = HypergraphStepper::create(n, config);
    if (!stepper) return std::move(stepper).error();
    // The output starts as a copy of all the given phases and is advanced in place. create has
    // already rejected n = 0 and an invalid config.
    std::vector<double> out(phases.begin(), phases.end());
    stepper->run(out, omegas, zeta, psi, edges, knm, alpha, n_steps);
    return out;
}

}  // namespace qor
