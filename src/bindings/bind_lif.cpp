// The layered LIF ensemble.
#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "frame/record.hpp"
#include "qor/engine/lif_ensemble.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

// NeuronState holds one neuron's voltage and refractory counter, and is turned into a Python dict
// through the RecordFields specialisation below.
struct NeuronState {
    double v;
    std::int64_t refractory;
};

}  // namespace
}  // namespace qor::bindings

namespace qor::py {

// The keys and the tuple from values are matched by position, so "v" goes with s.v and
// "refractory" with s.refractory. A new field needs an entry in both, and the array size 2 must
// grow with them.
template <>
struct RecordFields<bindings::NeuronState> {
    static constexpr std::array<std::string_view, 2> keys = {"v", "refractory"};
    static auto values(const bindings::NeuronState& s) { return std::tie(s.v, s.refractory); }
};

}  // namespace qor::py

namespace qor::bindings {
namespace {

using py::ArrayIn;

// All validation of the layer counts and noise_std is left to LIFEnsemble::create, and its Result
// is unwrapped by the binding layer.
Result<LIFEnsemble> make_ensemble(std::size_t n_layers, std::size_t neurons_per_layer, double noise_std) {
    return LIFEnsemble::create(n_layers, neurons_per_layer, noise_std);
}

// The Result is returned as it is, and per the docstring a rejected call leaves the ensemble
// unchanged.
Result<std::vector<double>> step(LIFEnsemble& e, ArrayIn<double> currents, std::uint64_t n_substeps) {
    return e.step(currents, n_substeps);
}

void reset(LIFEnsemble& e) { e.reset(); }

// The voltages view is copied into a vector, so the returned array does not change when the
// ensemble steps again.
std::vector<double> voltages(const LIFEnsemble& e) {
    const auto v = e.voltages();
    return {v.begin(), v.end()};
}

// As with voltages, the counts are copied so the Python array is a snapshot taken at the time of
// the call.
std::vector<std::uint64_t> spike_counts(const LIFEnsemble& e) {
    const auto c = e.spike_counts();
    return {c.begin(), c.end()};
}

// The loop runs over v.size() and indexes r with the same i, so it relies on refractory() having
// at least as many entries as voltages(). Entry i of the list pairs the voltage and counter of
// neuron i.
py::List<NeuronState> get_neuron_states(const LIFEnsemble& e) {
    const auto v = e.voltages();
    const auto r = e.refractory();
    py::List<NeuronState> out;
    out.items.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out.items.push_back({v[i], r[i]});
    return out;
}

// Each getter widens the ensemble's count to uint64 for Python, and the values are read fresh on
// every access.
std::uint64_t get_n_total(const LIFEnsemble& e) { return e.n_total(); }
std::uint64_t get_n_layers(const LIFEnsemble& e) { return e.n_layers(); }
std::uint64_t get_neurons_per_layer(const LIFEnsemble& e) { return e.neurons_per_layer(); }
std::uint64_t get_step_count(const LIFEnsemble& e) { return e.step_count(); }

}  // namespace

void register_lif(py::Module& m) {
    using py::arg;
    auto c = m.cls<LIFEnsemble>(
        "PyLIFEnsemble",
        "Layered ensemble of leaky integrate-and-fire neurons: n_layers contiguous layers of neurons_per_layer "
        "neurons, one input current per layer, threshold 1.0, reset and rest 0.0, leak dt/tau_m = 0.05 per 1 ms "
        "substep, no refractory period. noise_std is validated and stored but does not enter the dynamics. "
        "Raises ValueError \"invalid config: n_layers and neurons_per_layer must be > 0\" and, for a non-finite "
        "noise_std, \"invalid config: LIF params must be finite, dt>0, refractory_period>=0\".");
    // noise_std defaults to 0.0, while n_layers and neurons_per_layer have no defaults.
    c.constructor<&make_ensemble>({"n_layers", "neurons_per_layer", arg("noise_std", 0.0)});
    // Only currents gets a non-contiguity message, and n_substeps is a plain integer checked by
    // the ensemble.
    c.method<&step>(
        "step",
        {arg("currents").noncontig(
             "currents array not contiguous: The given array is not contiguous or is misaligned."),
         "n_substeps"},
        "Advance every neuron by n_substeps 1 ms substeps with the float64 currents (one per layer) added to the "
        "voltage each substep. Returns a new float64 array of n_layers firing rates in spikes per second per "
        "neuron, averaged since construction or the last reset. Raises ValueError \"invalid config: expected ... "
        "currents, got ...\", \"invalid config: n_substeps must be > 0\" and \"invalid config: currents must be "
        "finite per layer\", changing nothing.");
    c.method<&reset>("reset", {},
                     "Return every neuron to rest: voltages 0.0, refractory counters and spike counts 0, step_count "
                     "0. Returns None.");
    c.method<&get_neuron_states>(
        "get_neuron_states", {},
        "List of n_total dicts {\"v\": float, \"refractory\": int}, in neuron order (layer-major).");
    c.method<&voltages>("voltages", {}, "New float64 array of the n_total membrane potentials, in neuron order.");
    c.method<&spike_counts>("spike_counts", {},
                            "New uint64 array of the n_total spike counts since construction or the last reset.");
    c.property<&get_n_total>("n_total", "Number of neurons, n_layers * neurons_per_layer.");
    c.property<&get_n_layers>("n_layers", "Number of layers.");
    c.property<&get_neurons_per_layer>("neurons_per_layer", "Neurons per layer.");
    c.property<&get_step_count>("step_count", "Substeps taken since construction or the last reset.");
    c.finish();
}

}  // namespace qor::bindings
