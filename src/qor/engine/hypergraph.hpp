// Higher-order Kuramoto dynamics on a hypergraph: the pairwise UPDE terms
// (natural frequencies, coupling knm with lags alpha, a drive of strength
// zeta toward psi) plus one term per group of oscillators (hyperedge) of any
// size m: for every node i of edge e with strength sigma_e,
//
//   dtheta_i/dt += sigma_e sin(S_e - m theta_i),   S_e = sum of the phases of e,
//
// which for m = 2 is the pairwise term sigma sin(theta_j - theta_i) and for
// m = 3 sigma sin(theta_j + theta_k - 2 theta_i). A node listed twice in an
// edge counts twice. The stepper integrates with explicit Euler steps,
// wrapping the phases into [0, 2pi) after each.
//
// EulerPhaseCore is the part the hypergraph and simplicial steppers share:
// their size, step, scratch (derivative, and sin and cos of the phases of the
// last derivative evaluation, read by order_parameter) and the pairwise
// coupling kernel of the dense UPDE stepper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor/engine/common.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/schemes.hpp"
#include "qor/engine/simd.hpp"
#include "qor/engine/upde_coupling.hpp"
#include "qor/types/config.hpp"
#include "qor/types/error.hpp"

namespace qor {

class EulerPhaseCore {
public:
    // Fails with InvalidDimension "n must be > 0", then with the
    // configuration's InvalidConfig error (only dt matters here).
    static Result<EulerPhaseCore> create(std::size_t n, const IntegrationConfig& config);

    std::size_t n() const noexcept { return n_; }
    double dt() const noexcept { return config_.dt; }

    // Order parameter of the phases of the last derivative evaluation; (0, 0)
    // before the first.
    OrderParameter order_parameter() const noexcept;

    // Lays out the pairwise coupling for a run: knm (n*n) with the lags
    // alpha, which are read only when not all zero (then n*n of them).
    void prepare_pairwise(std::span<const double> knm, std::span<const double> alpha, bool alpha_zero);

    // deriv = omegas + pairwise coupling (+ the drive when drive_zeta != 0;
    // NaN counts as non-zero) at theta, and the sin and cos tables of theta.
    // Without pairwise coupling (pairwise = false) only the frequencies and
    // the drive. Reads n entries of theta and omegas.
    void base_derivative(const double* theta, const double* omegas, bool pairwise, const double* knm,
                         double drive_zeta, double psi);

    // One explicit Euler step of the first n phases, theta_i <- wrap(theta_i +
    // dt d_i), where derivative(theta) leaves d in deriv().
    template <class F>
    void euler_step(double* theta, F&& derivative) {
        schemes::euler(std::span<double>(theta, n_), std::span<double>(deriv_.data(), n_), config_.dt, 1,
                       [&](const double* in, double*) { derivative(in); });
        for (std::size_t i = 0; i < n_; ++i) theta[i] = wrap_phase(theta[i]);
    }

    // The Euler step of a checked step() whose other inputs are known to be
    // finite, with the coupling knm checked through the derivative: a
    // non-finite coupling entry always makes its row's derivative non-finite
    // (it multiplies a sine and a cosine that are never both zero), so knm is
    // scanned only when the derivative is not finite everywhere. Saves the
    // scan, half the memory traffic of a step, in the common case. Returns
    // false, with the phases and the sin and cos tables as they were, when
    // knm holds a non-finite value.
    template <class F>
    bool checked_euler_step(double* theta, std::span<const double> knm, F&& derivative) {
        saved_sin_.assign(sin_.begin(), sin_.end());
        saved_cos_.assign(cos_.begin(), cos_.end());
        derivative(static_cast<const double*>(theta));
        if (!simd::all_finite(deriv_.data(), n_) && !parallel::scan_finite_zero(knm, false).finite) {
            sin_.swap(saved_sin_);
            cos_.swap(saved_cos_);
            return false;
        }
        euler_step(theta, [](const double*) {});  // the derivative is in place already
        return true;
    }

    double* deriv() noexcept { return deriv_.data(); }
    const double* sin_table() const noexcept { return sin_.data(); }
    const double* cos_table() const noexcept { return cos_.data(); }

    // The tables order_parameter reads are the only state carried from one
    // call to the next (for pickling); restore_tables takes n values each.
    std::span<const double> sin_buffer() const noexcept { return sin_; }
    std::span<const double> cos_buffer() const noexcept { return cos_; }
    void restore_tables(std::span<const double> sin, std::span<const double> cos) noexcept {
        for (std::size_t i = 0; i < n_; ++i) sin_[i] = sin[i];
        for (std::size_t i = 0; i < n_; ++i) cos_[i] = cos[i];
    }

private:
    EulerPhaseCore(std::size_t n, const IntegrationConfig& config);

    std::size_t n_;
    IntegrationConfig config_;
    std::vector<double> deriv_, sin_, cos_, spare_;
    std::vector<double> saved_sin_, saved_cos_;  // the tables before a checked step
    CouplingPlan coupling_;
};

// Hyperedges in flat form: the nodes of edge e are nodes[starts[e]] to
// nodes[starts[e + 1] - 1], its strength strengths[e].
struct Hyperedges {
    std::vector<std::size_t> nodes;
    std::vector<std::size_t> starts{0};
    std::vector<double> strengths;

    std::size_t size() const noexcept { return strengths.size(); }
    void add(std::span<const std::size_t> edge_nodes, double strength) {
        nodes.insert(nodes.end(), edge_nodes.begin(), edge_nodes.end());
        starts.push_back(nodes.size());
        strengths.push_back(strength);
    }
    // Largest node index + 1 (0 without nodes).
    std::size_t node_bound() const noexcept;
};

class HypergraphStepper {
public:
    static Result<HypergraphStepper> create(std::size_t n, const IntegrationConfig& config);

    std::size_t n() const noexcept { return core_.n(); }
    OrderParameter order_parameter() const noexcept { return core_.order_parameter(); }
    // The step and the state kept between calls (for pickling).
    double dt() const noexcept { return core_.dt(); }
    std::span<const double> sin_buffer() const noexcept { return core_.sin_buffer(); }
    std::span<const double> cos_buffer() const noexcept { return core_.cos_buffer(); }
    void restore_tables(std::span<const double> sin, std::span<const double> cos) noexcept {
        core_.restore_tables(sin, cos);
    }

    // One Euler step after the checks, in order: phases and omegas of length
    // n, knm and alpha of n*n, every edge non-empty with nodes < n (all
    // InvalidDimension), everything finite (IntegrationDiverged). A failing
    // check leaves everything untouched.
    Status step(std::span<double> phases, std::span<const double> omegas, const Hyperedges& edges,
                std::span<const double> knm, std::span<const double> alpha, double zeta, double psi);

    // n_steps Euler steps without checks. Preconditions (the caller checks
    // them): phases and omegas hold at least n entries, every node < n, and
    // when knm has exactly n*n entries (otherwise there is no pairwise
    // coupling) alpha is all zero or holds at least n*n entries. Phases
    // beyond the first n are left as they are; non-finite values propagate.
    void run(std::span<double> phases, std::span<const double> omegas, double zeta, double psi,
             const Hyperedges& edges, std::span<const double> knm, std::span<const double> alpha,
             std::uint64_t n_steps);

    // The derivative at phases into the core's derivative buffer (pairwise
    // coupling as prepared for the run when `pairwise`).
    void compute_derivative(const double* phases, const double* omegas, const Hyperedges& edges, bool pairwise,
                            const double* knm, double zeta, double psi);

private:
    explicit HypergraphStepper(EulerPhaseCore core) : core_(std::move(core)) {}

    void advance(std::span<double> phases, std::span<const double> omegas, double zeta, double psi,
                 const Hyperedges& edges, std::span<const double> knm, std::span<const double> alpha,
                 std::uint64_t n_steps, bool alpha_zero);

    EulerPhaseCore core_;
    // Per node occurrence of the edges: S_e - m theta_i and its sine.
    std::vector<double> edge_args_, edge_sines_;
};

// The lengths the unchecked runs of the hypergraph and simplicial steppers
// need: phases and omegas at least n entries and, with pairwise coupling,
// knm at least n*n and alpha at least n*n unless every lag is zero. The
// rejection names the first array that is too short.
Result<Ok, Rejection> check_run_lengths(std::size_t n, std::span<const double> phases, std::span<const double> omegas,
                                        std::span<const double> knm, std::span<const double> alpha, bool pairwise);

// Copy of phases after n_steps Euler steps of a new stepper for n (the
// preconditions of HypergraphStepper::run apply).
Result<std::vector<double>> hypergraph_run(std::span<const double> phases, std::span<const double> omegas,
                                           std::size_t n, const Hyperedges& edges, double zeta, double psi,
                                           double dt, std::span<const double> knm, std::span<const double> alpha,
                                           std::uint64_t n_steps);

}  // namespace qor
