// The coherence monitor class.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "qor/supervisor/coherence.hpp"
#include "registry.hpp"
#include "supervisor_vocab.hpp"

namespace qor::bindings {
namespace {

// The index vectors are converted from Python sequences and passed on unchanged. Handling of
// repeated indices, and of an index in both lists, is left to the CoherenceMonitor constructor.
CoherenceMonitor make_coherence_monitor(std::vector<std::size_t> good_layers, std::vector<std::size_t> bad_layers) {
    return CoherenceMonitor(good_layers, bad_layers);
}

// The UPDE state is built from the R values alone. A good index at or past the end of layer_rs
// counts as absent, not as an error.
double coherence_r_good(const CoherenceMonitor& self, std::vector<double> layer_rs) {
    return self.r_good(make_upde_state(layer_rs));
}

double coherence_r_bad(const CoherenceMonitor& self, std::vector<double> layer_rs) {
    return self.r_bad(make_upde_state(layer_rs));
}

// The monitor itself is unused. phase_locked_pairs depends only on the state built from the three
// arrays and on the threshold, so the good and bad sets never affect the pairs.
py::List<std::tuple<std::size_t, std::size_t>> coherence_phase_lock(const CoherenceMonitor&, std::vector<double> layer_rs,
                                                                     std::vector<double> psi_values,
                                                                     std::vector<double> cross_layer_alignment,
                                                                     double threshold) {
    const UPDEState state = make_upde_state(layer_rs, psi_values, cross_layer_alignment);
    py::List<std::tuple<std::size_t, std::size_t>> out;
    // Pairs are copied into the Python list in the order phase_locked_pairs returns them.
    for (const auto& [i, j] : phase_locked_pairs(state, threshold)) out.items.emplace_back(i, j);
    return out;
}

// ---- pickling ------------------------------------------------------------

void save_state(const CoherenceMonitor& self, py::StateWriter& w) {
    // size_t indices are widened to fixed-width uint64 so that a pickle's layout does not depend
    // on the platform's size_t.
    w.u64s(std::vector<std::uint64_t>(self.good().begin(), self.good().end()));
    w.u64s(std::vector<std::uint64_t>(self.bad().begin(), self.bad().end()));
}

// The monitor is rebuilt through the public constructor. A loaded monitor therefore gets the same
// handling of repeated and shared indices as a newly built one.
CoherenceMonitor load_state(py::StateReader& r) {
    const std::vector<std::uint64_t> good = r.u64s("good_layers");
    const std::vector<std::uint64_t> bad = r.u64s("bad_layers");
    // The indices read back are converted element by element to size_t, mirroring the widening
    // done in save_state.
    return CoherenceMonitor(std::vector<std::size_t>(good.begin(), good.end()),
                            std::vector<std::size_t>(bad.begin(), bad.end()));
}

}  // namespace

void register_coherence_monitor(py::Module& m) {
    auto c = m.cls<CoherenceMonitor>(
        "PyCoherenceMonitor",
        "Mean order parameter over a good and a bad set of layer indices, and phase-locked layer pairs. "
        "Repeated indices are dropped; a layer in both lists is good only.");
    c.constructor<&make_coherence_monitor>({"good_layers", "bad_layers"});
    c.method<&coherence_r_good>("compute_r_good", {"layer_rs"},
                                "Mean R over the good layers present in layer_rs; 0.0 when there is none.");
    c.method<&coherence_r_bad>("compute_r_bad", {"layer_rs"},
                               "Mean R over the bad layers present in layer_rs; 0.0 when there is none.");
    c.method<&coherence_phase_lock>(
        "detect_phase_lock", {"layer_rs", "psi_values", "cross_layer_alignment", "threshold"},
        "Detect phase-locked layer pairs from cross-layer alignment matrix.\n\n"
        "psi_values: per-layer mean phase (same length as layer_rs).\n"
        "cross_layer_alignment: flattened n x n PLV matrix.\n"
        "Returns the pairs (i, j), i < j, whose entry i*n + j is >= threshold; [] when the threshold is not "
        "finite or the matrix does not hold n*n entries.");
    // Pickling stores only the two index lists, because the monitor keeps no other data.
    c.pickle<&save_state, &load_state>();
    c.finish();
}

}  // namespace qor::bindings
