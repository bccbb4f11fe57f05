// A layered population of leaky integrate-and-fire neurons, one input
// current per layer. Layers are contiguous blocks of neurons_per_layer
// neurons. Each substep, a neuron out of its refractory period integrates
//   v <- (I - (v - v_rest) * dt/tau_m) + v
// (the current acts as a voltage increment per substep) and fires when
// v >= v_th, which resets it to v_reset and starts the refractory period.
// Spike counts and the substep count are cumulative, so the reported rates
// are averages since construction or the last reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

class LIFEnsemble {
public:
    // Fails with InvalidConfig "n_layers and neurons_per_layer must be > 0",
    // then with InvalidConfig "LIF params must be finite, dt>0,
    // refractory_period>=0" for a non-finite noise_std (which is stored and
    // does not enter the dynamics), then with InvalidConfig when the neuron
    // count does not fit in a size.
    static Result<LIFEnsemble> create(std::size_t n_layers, std::size_t neurons_per_layer, double noise_std);

    std::size_t n_layers() const noexcept { return n_layers_; }
    std::size_t neurons_per_layer() const noexcept { return per_layer_; }
    std::size_t n_total() const noexcept { return voltages_.size(); }
    std::uint64_t step_count() const noexcept { return step_count_; }
    double noise_std() const noexcept { return noise_std_; }

    std::span<const double> voltages() const noexcept { return voltages_; }
    std::span<const std::int32_t> refractory() const noexcept { return refractory_; }
    std::span<const std::uint64_t> spike_counts() const noexcept { return spikes_; }

    // n_substeps substeps with currents (one per layer); returns each layer's
    // mean firing rate since the last reset, in spikes per second per neuron.
    // Checks, in order: the length of currents, n_substeps > 0, finite
    // currents (all InvalidConfig); a failing check changes nothing.
    Result<std::vector<double>> step(std::span<const double> currents, std::uint64_t n_substeps);

    // All neurons at rest, counters and spike counts zero.
    void reset() noexcept;

private:
    LIFEnsemble() = default;

    std::size_t n_layers_ = 0;
    std::size_t per_layer_ = 0;
    std::vector<double> voltages_;
    std::vector<std::int32_t> refractory_;
    std::vector<std::uint64_t> spikes_;
    std::vector<double> input_;
    double v_rest_ = 0.0;
    double v_reset_ = 0.0;
    double v_th_ = 1.0;
    double tau_m_ = 20.0;        // ms; kept for reference, leak_ is dt/tau_m
    double dt_ = 1.0;            // ms
    double resistance_ = 1.0;    // kept for reference
    double noise_std_ = 0.0;
    std::int32_t refractory_period_ = 0;  // substeps
    std::uint64_t step_count_ = 0;
    double leak_ = 0.05;
    double input_gain_ = 1.0;
};

}  // namespace qor
