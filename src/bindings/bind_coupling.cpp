// Coupling-network tools: attention and spatial modulation, the coupling
// builder and priors, the synthetic connectome, Hodge decomposition, coupling
// estimation, excitation/inhibition balance, imprint and lag models.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "qor/engine/attnres.hpp"
#include "qor/engine/common.hpp"
#include "qor/engine/connectome.hpp"
#include "qor/engine/coupling.hpp"
#include "qor/engine/coupling/spatial_modulator.hpp"
#include "qor/engine/coupling_est.hpp"
#include "qor/engine/ei_balance.hpp"
#include "qor/engine/hodge.hpp"
#include "qor/engine/imprint.hpp"
#include "qor/engine/lags.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/prior.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

// The builder's dict: the two matrices as lists, then n.
struct BuildDict {
    // Owned reference to a Python list of n*n floats made by float_list; alpha below holds the
    // same shape.
    py::Ref knm;
    py::Ref alpha;
    // Oscillator count taken from the build result, not from the caller's argument.
    std::size_t n;
};

// PyCouplingBuilder holds no state.
struct CouplingBuilder {};

}  // namespace
}  // namespace qor::bindings

namespace qor::py {

// Describes BuildDict as a record so it crosses to Python as a dict: keys[k] names the k-th
// element of the tuple that values returns, so the two orders must stay aligned.
template <>
struct RecordFields<bindings::BuildDict> {
    static constexpr std::array<std::string_view, 3> keys = {"knm", "alpha", "n"};
    static auto values(const bindings::BuildDict& b) { return std::tie(b.knm, b.alpha, b.n); }
};

}  // namespace qor::py

namespace qor::bindings {
namespace {

using py::ArrayIn;
using py::List;
using py::Ref;

// Converts the vector into a Python list of floats through the List caster and takes ownership of
// the returned reference with steal, so the Ref holds that reference.
Ref float_list(std::vector<double>&& values) { return Ref::steal(py::Caster<List<double>>::cast({std::move(values)})); }

// Decimal text of a size, used only to build error messages.
std::string count(std::size_t v) { return std::to_string(v); }

// ---- attention ------------------------------------------------------------

std::vector<double> attnres_modulate_fast(ArrayIn<double> knm, ArrayIn<double> theta, ArrayIn<double> w_q,
                                          ArrayIn<double> w_k, ArrayIn<double> w_v, ArrayIn<double> w_o,
                                          std::size_t n, std::size_t n_heads, std::int64_t block_size,
                                          double temperature, double lambda_) {
    // n*n is computed with an overflow check before it is compared with knm's length, so a huge n
    // raises instead of wrapping to a small product that could match.
    const std::size_t nn = py::checked_mul(n, n, "n*n");
    py::require(knm.size() == nn, "knm length " + count(knm.size()) + " != n*n " + count(nn));
    py::require(theta.size() == n, "theta length " + count(theta.size()) + " != n " + count(n));
    // Scalar parameters are checked before the weight shapes, so a bad scalar is the error
    // reported first.
    py::require(n_heads >= 1, "n_heads must be ≥ 1");
    py::require(std::isfinite(temperature) && temperature > 0.0, "temperature must be finite and > 0");
    py::require(!(lambda_ < 0.0), "lambda_ must be ≥ 0");
    // All four weight arrays share the length of w_q: with D = n_heads*d, the query, key and value
    // arrays hold n_heads blocks of D*d, that is D*D values, and w_o is D*D as well.
    const std::size_t w = w_q.size();
    py::require(w % n_heads == 0, "w_q length " + count(w) + " not divisible by n_heads " + count(n_heads));
    py::require(w_k.size() == w && w_v.size() == w, "w_k / w_v must match w_q in length");
    const std::size_t per_head = w / n_heads;
    py::require(w_o.size() == n_heads * per_head,
                "w_o length " + count(w_o.size()) + " != n_heads·per_head " + count(n_heads * per_head));
    // per_head = n_heads*d^2 (the head blocks are D x d with D = n_heads*d).
    const double root = std::round(std::sqrt(static_cast<double>(per_head) / static_cast<double>(n_heads)));
    // d is recovered as the rounded square root of per_head/n_heads. Example: n_heads = 2 and d =
    // 3 give w = 36 and per_head = 18; 18/2 = 9, whose root is 3.
    const auto d = static_cast<std::size_t>(root);
    // Rounding alone would accept shapes with no whole d, so the product is rebuilt and compared:
    // per_head = 10 with n_heads = 2 rounds sqrt(5) to 2, gives 8 != 10 and is rejected.
    py::require(n_heads * d * d == per_head, "cannot infer d_head from w_q shape: per_head=" + count(per_head) +
                                                 ", n_heads=" + count(n_heads));
    // Everything checked above is handed over in one struct; block_size is passed on unchecked,
    // and per the docstring a negative value drops the |i - j| band limit.
    AttnResInputs in;
    in.knm = knm;
    in.theta = theta;
    in.w_q = w_q;
    in.w_k = w_k;
    in.w_v = w_v;
    in.w_o = w_o;
    in.n = n;
    in.n_heads = n_heads;
    in.d_head = d;
    in.block_size = block_size;
    in.temperature = temperature;
    in.lambda = lambda_;
    return attnres_modulate(in);
}

// ---- spatial modulation ---------------------------------------------------

Result<List<double>> spatial_modulate_fast(std::vector<double> knm, std::vector<double> positions, std::size_t n,
                                           std::size_t dim, double k_base, std::int32_t decay_form_code,
                                           double decay_exponent, double decay_length_scale, double epsilon) {
    // Validation of sizes, codes and parameters happens inside spatial_modulate_flat, which
    // reports failures through the Result.
    Result<std::vector<double>> r = coupling::spatial_modulate_flat(knm, positions, n, dim, k_base, decay_form_code,
                                                                    decay_exponent, decay_length_scale, epsilon);
    // QOR_TRY hands an error Result back unchanged; on success the vector is moved into a List so
    // Python receives a list of floats rather than an array.
    QOR_TRY(r);
    return List<double>{std::move(*r)};
}

// ---- builder, priors, connectome ------------------------------------------

CouplingBuilder make_builder() { return CouplingBuilder{}; }

// The state is the class tag alone.
void save_builder(const CouplingBuilder&, py::StateWriter&) {}
// The reader is never consulted, so every pickled builder loads as the same empty builder.
CouplingBuilder load_builder(py::StateReader&) { return CouplingBuilder{}; }

// The builder argument is unused; build_coupling does the work and its error, if any, is returned
// unchanged.
Result<BuildDict> builder_build(const CouplingBuilder&, std::size_t n, double base_strength, double decay_alpha) {
    Result<CouplingBuild> b = build_coupling(n, base_strength, decay_alpha);
    QOR_TRY(b);
    // Two lists of n*n Python floats: a pointer and a 24-byte object each.
    qor::check_allocation<PyObject*>({b->knm.size(), 8});
    // Both vectors are moved, not copied, into the new lists; n is the count the build result
    // reports.
    return BuildDict{float_list(std::move(b->knm)), float_list(std::move(b->alpha)), b->n};
}

// Bound as a static method, so no builder instance is needed; an error from project_knm is
// returned unchanged.
Result<List<double>> builder_project(std::vector<double> knm, std::size_t n) {
    Result<std::vector<double>> r = project_knm(knm, n);
    QOR_TRY(r);
    return List<double>{std::move(*r)};
}

// A direct pass-through: no length check, and no range check on reduction_factor, is made here.
std::vector<double> reduce_coupling_fast(ArrayIn<double> knm, double reduction_factor) {
    return reduce_coupling(knm, reduction_factor);
}

std::vector<double> prior_distance_decay_fast(std::size_t n, double k_base, double decay_alpha) {
    // The product is discarded; the call exists only to reject an n whose square overflows size_t
    // before the n*n result is allocated.
    py::checked_mul(n, n, "n*n");
    return prior_distance_decay(n, k_base, decay_alpha);
}

double prior_log_probability_fast(double k_base, double decay_alpha, double k_mean, double k_std, double alpha_mean,
                                  double alpha_std) {
    return prior_log_probability(k_base, decay_alpha, k_mean, k_std, alpha_mean, alpha_std);
}

std::vector<double> load_hcp_connectome_fast(std::size_t n_regions, std::uint64_t seed) {
    // Same overflow guard as above, for n_regions squared; the same n_regions and seed give the
    // same matrix.
    py::checked_mul(n_regions, n_regions, "n_regions*n_regions");
    return synthetic_connectome(n_regions, seed);
}

// ---- Hodge decomposition --------------------------------------------------

void require_at_least(std::string_view name, std::size_t got, std::size_t need, std::string_view need_text) {
    // Only a shortfall raises; longer arrays pass. Example: name phases, got 3, need 4 and
    // need_text n yield "phases must hold at least n = 4 values, got 3".
    if (got < need)
        py::value_error(std::string(name) + " must hold at least " + std::string(need_text) + " = " + count(need) +
                        " values, got " + count(got));
}

Result<std::tuple<std::vector<double>, std::vector<double>, std::vector<double>>> hodge_decomposition_fast(
    ArrayIn<double> knm_flat, ArrayIn<double> phases, std::size_t n, ArrayIn<std::int64_t> edges_flat,
    std::size_t n_edges, ArrayIn<std::int64_t> tris_flat, std::size_t n_tris) {
    using Parts = std::tuple<std::vector<double>, std::vector<double>, std::vector<double>>;
    // n = 0 returns three empty vectors before any check, so edges and triangles are not looked at
    // in that case.
    if (n == 0) return Parts{};
    // Lengths are checked in argument order; the products n*n, 2*n_edges and 3*n_tris are
    // overflow-checked before each comparison.
    require_at_least("knm_flat", knm_flat.size(), py::checked_mul(n, n, "n*n"), "n*n");
    require_at_least("phases", phases.size(), n, "n");
    require_at_least("edges_flat", edges_flat.size(), py::checked_mul(n_edges, 2, "2*n_edges"), "2*n_edges");
    require_at_least("tris_flat", tris_flat.size(), py::checked_mul(n_tris, 3, "3*n_tris"), "3*n_tris");
    // Each edge endpoint must name a node; triangle entries are not checked in this loop.
    for (std::size_t k = 0; k < 2 * n_edges; ++k) {
        const std::int64_t v = edges_flat[k];
        // Negative values are caught before the cast, so the unsigned comparison only ever sees
        // non-negative indices.
        if (v < 0 || static_cast<std::uint64_t>(v) >= n)
            py::value_error("edges_flat[" + count(k) + "] = " + std::to_string(v) + " is not a node index in [0, n = " +
                            count(n) + ")");
    }
    Result<HodgeParts> r = hodge_decomposition(knm_flat, phases, n, edges_flat, n_edges, tris_flat, n_tris);
    QOR_TRY(r);
    // The three parts are moved out in the order gradient, curl, harmonic, the order the docstring
    // promises to Python.
    return Parts{std::move(r->gradient), std::move(r->curl), std::move(r->harmonic)};
}

// ---- coupling estimation --------------------------------------------------

std::vector<double> estimate_coupling_fast(ArrayIn<double> phases, ArrayIn<double> omegas, std::size_t n,
                                           std::size_t t, double dt) {
    // Overflow guard only; mismatched lengths or values are not errors here, and per the docstring
    // estimate_coupling then returns all zeros.
    py::checked_mul(n, n, "n*n");
    return estimate_coupling(phases, omegas, n, t, dt);
}

// ---- excitation/inhibition balance ----------------------------------------

// The balance reads rows and columns of the listed valid indices; knm_flat
// must then hold the whole matrix.
void require_ei_matrix(const ArrayIn<double>& knm, std::size_t n, const ArrayIn<std::int64_t>& e,
                       const ArrayIn<std::int64_t>& i) {
    // any turns true once either list holds an index in [0, n); out-of-range entries are ignored
    // by the balance, so only then is the matrix read. Example: n = 4, e = {7}, i = {-1} sets
    // nothing, and knm_flat may then be any length, even empty.
    bool any = false;
    for (std::int64_t k : e) any = any || (k >= 0 && static_cast<std::uint64_t>(k) < n);
    for (std::int64_t k : i) any = any || (k >= 0 && static_cast<std::uint64_t>(k) < n);
    if (any) require_at_least("knm_flat", knm.size(), py::checked_mul(n, n, "n*n"), "n*n");
}

std::tuple<double, double, double, bool, double, double, double, double> compute_ei_balance_fast(
    ArrayIn<double> knm_flat, std::size_t n, ArrayIn<std::int64_t> excitatory_indices,
    ArrayIn<std::int64_t> inhibitory_indices) {
    // The length check runs before compute_ei_balance reads any row or column.
    require_ei_matrix(knm_flat, n, excitatory_indices, inhibitory_indices);
    const EIBalance b = compute_ei_balance(knm_flat, n, excitatory_indices, inhibitory_indices);
    return {b.ratio, b.e_mean, b.i_mean, b.is_balanced, b.ee, b.ei, b.ie, b.ii};
}

std::vector<double> adjust_ei_ratio_fast(ArrayIn<double> knm_flat, std::size_t n,
                                         ArrayIn<std::int64_t> excitatory_indices,
                                         ArrayIn<std::int64_t> inhibitory_indices, double target_ratio) {
    // Same guard as for the balance, since the adjustment computes the same ratio before scaling
    // the inhibitory rows.
    require_ei_matrix(knm_flat, n, excitatory_indices, inhibitory_indices);
    return adjust_ei_ratio(knm_flat, n, excitatory_indices, inhibitory_indices, target_ratio);
}

// ---- imprint model --------------------------------------------------------

Result<ImprintModel> make_imprint(std::size_t n, double decay_rate, double saturation) {
    // create validates n, decay_rate and saturation; its error Result makes the Python constructor
    // raise instead of building an object.
    return ImprintModel::create(n, decay_rate, saturation);
}

// Per the docstring, bad input leaves the levels as they were without an error; exposure is taken
// by value as a vector of floats.
void imprint_update(ImprintModel& self, std::vector<double> exposure, double dt) { self.update(exposure, dt); }

Result<List<double>> imprint_modulate_coupling(const ImprintModel& self, std::vector<double> knm) {
    // A size mismatch comes back as an error Result and is returned unchanged; a match yields a
    // new list of n*n floats.
    Result<std::vector<double>> r = self.modulate_coupling(knm);
    QOR_TRY(r);
    return List<double>{std::move(*r)};
}

Result<List<double>> imprint_modulate_lag(const ImprintModel& self, std::vector<double> alpha) {
    // Same pattern as modulate_coupling, applied to the lag matrix.
    Result<std::vector<double>> r = self.modulate_lag(alpha);
    QOR_TRY(r);
    return List<double>{std::move(*r)};
}

void imprint_reset(ImprintModel& self) { self.reset(); }

List<double> imprint_m(const ImprintModel& self) { return {self.levels()}; }

// State layout, read back by load_imprint in the same order: level count, decay_rate, saturation,
// then the levels. The count duplicates the length of the levels so the loader can cross-check the
// two.
void save_imprint(const ImprintModel& self, py::StateWriter& w) {
    w.u64(self.levels().size());
    w.f64(self.decay_rate());
    w.f64(self.saturation());
    w.f64s(self.levels());
}

ImprintModel load_imprint(py::StateReader& r) {
    // Fields are read in exactly the order save_imprint wrote them.
    const unsigned long long n = r.u64("n");
    const double decay_rate = r.f64("decay_rate");
    const double saturation = r.f64("saturation");
    const std::vector<double> m = r.f64s("m");
    // n is checked against the levels read before anything is allocated for it.
    if (m.size() != n) r.invalid("m must hold n values");
    // create runs its own checks on the stored count, decay_rate and saturation, so state with n =
    // 0 or bad parameters raises here through unwrap.
    ImprintModel model = py::unwrap(ImprintModel::create(m.size(), decay_rate, saturation));
    // update keeps every level in [0, saturation].
    for (double x : m)
        if (!(x >= 0.0 && x <= saturation)) r.invalid("m must hold values in [0, saturation]");
    // Reached only when every level passed the loop above, whose negated range test also rejects
    // NaN, since NaN fails both comparisons.
    model.restore_levels(m);
    return model;
}

// ---- lag model ------------------------------------------------------------

Ref lag_zeros(std::size_t n) { return py::make_instance(py::unwrap(LagModel::zeros(n))); }

// An error from the factory, for bad distances or speed, is raised by unwrap; otherwise the model
// is wrapped as a new Python instance.
Ref lag_estimate(std::vector<double> distances, std::size_t n, double speed) {
    return py::make_instance(py::unwrap(LagModel::estimate_from_distances(distances, n, speed)));
}

std::size_t lag_n(const LagModel& self) { return self.n; }

List<double> lag_alpha(const LagModel& self) { return {self.alpha}; }

// Layout: n, then the n*n lags, read back in this order by load_lag.
void save_lag(const LagModel& self, py::StateWriter& w) {
    w.u64(self.n);
    w.f64s(self.alpha);
}

// The lags as the static methods make them: n*n of them, finite,
// antisymmetric with a zero diagonal.
LagModel load_lag(py::StateReader& r) {
    const unsigned long long n = r.u64("n");
    std::vector<double> alpha = r.f64s("alpha");
    // Empty lags are accepted only with n = 0; otherwise alpha must hold n*n values, for example 9
    // for n = 3.
    if (!(alpha.empty() ? n == 0 : is_square_of(alpha.size(), static_cast<std::size_t>(n))))
        r.invalid("alpha must hold n*n values");
    // The cast follows the size check, so size*size matches the number of lags read.
    const auto size = static_cast<std::size_t>(n);
    // Walks the upper triangle with its diagonal, so each pair is tested once: a = alpha[j][l]
    // must be finite, its mirror must equal -a, and a diagonal a must be 0. Example with n = 3:
    // alpha[0][1] = 0.5 needs alpha[1][0] = -0.5.
    for (std::size_t j = 0; j < size; ++j)
        for (std::size_t l = j; l < size; ++l) {
            const double a = alpha[j * size + l];
            // The mirror needs no finiteness test of its own: a NaN or infinite mirror cannot
            // equal -a when a is finite.
            if (!std::isfinite(a) || alpha[l * size + j] != -a || (l == j && a != 0.0))
                r.invalid("alpha must be finite and antisymmetric with a zero diagonal");
        }
    // Builds the model directly from the checked state, without going through the static
    // factories.
    return LagModel{size, std::move(alpha)};
}

}  // namespace

// Registers every binding of this file on module m: the free functions through def, then three
// classes, each given its members before finish is called.
void register_coupling(py::Module& m) {
    using py::arg;

    // The name list gives the Python keyword names of the parameters in declaration order, so it
    // must stay in step with the function's signature.
    m.def<&attnres_modulate_fast>(
        "attnres_modulate_fast",
        {"knm", "theta", "w_q", "w_k", "w_v", "w_o", "n", "n_heads", "block_size", "temperature", "lambda_"},
        "Coupling rescaled by multi-head attention over the phases. knm: float64 n*n row-major; theta: float64 n; "
        "w_q, w_k, w_v: float64 head-major blocks of D*d values (D = n_heads*d, row = input feature); w_o: "
        "float64 D*D. A pair (i, j), i != j, is admitted when knm[i*n+j] is non-zero (or NaN) and, for "
        "block_size >= 0, |i - j| <= block_size. Fourier features of theta pass through masked attention "
        "(scores divided by temperature*sqrt(d)); the cosine similarity S of two outputs, mapped to [0, 1], "
        "gives M = K*(1 + lambda_*S) on admitted pairs, and the result is (M + M^T)/2 with a zero diagonal, a new "
        "float64 array of n*n values; lambda_ = 0 returns knm unchanged. Raises ValueError for lengths of knm "
        "and theta other than n*n and n, n_heads = 0, a temperature not finite and > 0, a negative lambda_, and "
        "weight arrays whose common length is not (n_heads*d)^2 for a whole d.");
    m.def<&spatial_modulate_fast>(
        "spatial_modulate_fast",
        {"knm", "positions", "n", "dim", "k_base", "decay_form_code", "decay_exponent", "decay_length_scale",
         "epsilon"},
        "Coupling weighted by the distance of oscillator positions. knm: n*n floats (diagonal within 1e-12 of 0); "
        "positions: n*dim floats, point-major; decay_form_code: 0 k/(d+1), 1 k*exp(-d/L), 2 k*(1 + d/L)^(-p), "
        "3 k/sqrt(d^2 + eps). Returns a list of n*n floats, w(d_ij)*K_ij off the diagonal and 0 on it. Raises "
        "ValueError (invalid config / invalid dimension / integration diverged) for an unknown code, n or dim "
        "of 0, wrong lengths, non-finite inputs, a non-zero diagonal, bad parameters or a diverging weight.");

    // The builder class wraps the stateless CouplingBuilder; build is an instance method while
    // project is static.
    auto b = m.cls<CouplingBuilder>("PyCouplingBuilder",
                                    "Builds chain couplings and projects matrices onto admissible couplings "
                                    "(symmetric, non-negative, zero diagonal). Holds no state.");
    b.constructor<&make_builder>({});
    b.method<&builder_build>("build", {"n", "base_strength", "decay_alpha"},
                             "Build coupling matrix. Returns dict with knm, alpha, n.");
    b.static_method<&builder_project>("project", {"knm", "n"},
                                      "Project Knm to enforce symmetry, non-negative, zero diagonal.");
    b.pickle<&save_builder, &load_builder>();
    b.finish();

    m.def<&reduce_coupling_fast>("reduce_coupling_fast", {"knm", "reduction_factor"},
                                 "Every entry of the float64 array knm times (1 - reduction_factor), as a new "
                                 "float64 array of the same length. No checks.");
    m.def<&prior_distance_decay_fast>(
        "prior_distance_decay_fast", {"n", "k_base", "decay_alpha"},
        "Chain decay coupling without checks: a float64 array of n*n values, k_base*exp(-decay_alpha*|i - j|) off "
        "the diagonal and 0 on it; empty for n = 0.");
    m.def<&prior_log_probability_fast>(
        "prior_log_probability_fast", {"k_base", "decay_alpha", "k_mean", "k_std", "alpha_mean", "alpha_std"},
        "Log-density of independent Gaussian priors over k_base and decay_alpha without normalising constants: "
        "-((k_base - k_mean)/k_std)^2/2 - ((decay_alpha - alpha_mean)/alpha_std)^2/2, a float. No checks.");
    m.def<&load_hcp_connectome_fast>(
        "load_hcp_connectome_fast", {"n_regions", "seed"},
        "Synthetic two-hemisphere connectome generated from seed (reads no file): a float64 array of n_regions^2 "
        "values, symmetric, non-negative, zero diagonal; within-hemisphere decay with seeded noise, homotopic "
        "and hub links. The same arguments give the same matrix. Empty for 0 regions, [0.0] for 1.");
    m.def<&hodge_decomposition_fast>(
        "hodge_decomposition_fast", {"knm_flat", "phases", "n", "edges_flat", "n_edges", "tris_flat", "n_tris"},
        "Hodge decomposition of the edge flow f_e = (K[u][v] + K[v][u])/2 * sin(theta_v - theta_u). knm_flat: "
        "float64 n*n; phases: float64 n; edges_flat: int64 pairs (u, v); tris_flat: int64 triples (a, b, c) whose "
        "sides (a,b), (b,c), (a,c) are edges with that orientation. Returns (gradient, curl, harmonic), three "
        "float64 arrays of n*n values, antisymmetric, non-zero only on edges; empty arrays for n = 0. Raises "
        "ValueError for short arrays, node indices outside [0, n) and triangle sides missing from the edges.");
    m.def<&estimate_coupling_fast>(
        "estimate_coupling_fast", {"phases", "omegas", "n", "t", "dt"},
        "Least-squares coupling estimate from phases: row i fits (wrapped dtheta_i/dt) - omega_i by "
        "sum_j K_ij*sin(theta_j - theta_i). phases: float64 n*t, oscillator-major; omegas: float64 n. Returns a "
        "float64 array of n*n values; all zeros when t <= 2, dt is not finite and positive, the lengths do not "
        "match, or a phase or frequency is not finite.");
    m.def<&compute_ei_balance_fast>(
        "compute_ei_balance_fast", {"knm_flat", "n", "excitatory_indices", "inhibitory_indices"},
        "Excitation/inhibition balance. knm_flat: float64 n*n; the index arrays are int64 (entries outside "
        "[0, n) ignored, duplicates counted). Returns (ratio, E, I, is_balanced, EE, EI, IE, II): E and I the "
        "mean entries of the excitatory and inhibitory rows, ratio = E/I (+inf or 1.0 when |I| < 1e-15), "
        "is_balanced for 0.8 <= ratio <= 1.2, and the four block means.");
    // arg gives target_ratio a default of 1.0, so callers may omit it.
    m.def<&adjust_ei_ratio_fast>(
        "adjust_ei_ratio_fast",
        {"knm_flat", "n", "excitatory_indices", "inhibitory_indices", arg("target_ratio", 1.0)},
        "A copy of knm_flat (float64 array) whose inhibitory rows are multiplied by ratio/target_ratio, once per "
        "listed occurrence; unchanged when E or I is below 1e-15 in magnitude or the ratio is within 1e-10 of "
        "target_ratio.");

    auto im = m.cls<ImprintModel>(
        "PyImprintModel",
        "Per-oscillator imprint levels that accumulate under exposure, decay exponentially and saturate. "
        "PyImprintModel(n, decay_rate, saturation) raises ValueError for n = 0, a decay_rate not finite and "
        ">= 0, or a saturation not finite and > 0.");
    im.constructor<&make_imprint>({"n", "decay_rate", "saturation"});
    im.method<&imprint_update>(
        "update", {"exposure", "dt"},
        "m_i <- min(saturation, max(0, exposure_i*dt + m_i*exp(-dt*decay_rate))). exposure: n floats. Does "
        "nothing (no error) for another length, a negative or non-finite dt, or a non-finite exposure.");
    im.method<&imprint_modulate_coupling>(
        "modulate_coupling", {"knm"},
        "K'_ij = K_ij*(1 + m_i): a list of n*n floats. Raises ValueError when knm does not hold n*n floats.");
    im.method<&imprint_modulate_lag>(
        "modulate_lag", {"alpha"},
        "alpha'_ij = alpha_ij + m_i - m_j: a list of n*n floats. Raises ValueError when alpha does not hold n*n "
        "floats.");
    im.method<&imprint_reset>("reset", {}, "Sets every imprint level back to 0.");
    im.property<&imprint_m>("m", "The n imprint levels, a list of floats.");
    // Pickled state follows the save_imprint layout; loading rechecks the parameters and every
    // level.
    im.pickle<&save_imprint, &load_imprint>();
    im.finish();

    // No constructor is registered, so instances come only from the zeros and estimate static
    // methods and from unpickling.
    auto lag = m.cls<LagModel>("PyLagModel",
                               "Phase lags alpha of n oscillators (antisymmetric, zero diagonal). Created only by "
                               "the static methods zeros and estimate; immutable.");
    lag.static_method<&lag_zeros>("zeros", {"n"}, "A PyLagModel of n oscillators with all lags zero.");
    lag.static_method<&lag_estimate>(
        "estimate", {"distances", "n", "speed"},
        "A PyLagModel with alpha_jl = 2*pi*d_jl/speed for l > j and alpha_lj = -alpha_jl. distances: n*n floats, "
        "finite, non-negative, symmetric to 1e-12, zero diagonal; speed finite and > 0. Raises ValueError "
        "otherwise.");
    lag.property<&lag_n>("n", "The number of oscillators, an int.");
    lag.property<&lag_alpha>("alpha", "The n*n lags, row-major, a list of floats.");
    lag.pickle<&save_lag, &load_lag>();
    lag.finish();
}

}  // namespace qor::bindings
