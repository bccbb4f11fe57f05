#include "qor/engine/lif_ensemble.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/simd.hpp"

namespace qor {
namespace {

// Neurons per pool task. Neurons do not interact, so a task runs all
// substeps of its neurons with their state in cache, instead of one
// parallel region per substep.
constexpr std::size_t kNeuronChunk = 4096;
constexpr std::size_t kParallelNeurons = 16384;
constexpr std::size_t kNeuronBlock = 512;

using simd::v8;

// Substeps of one slice of a long step: about kSliceWork neuron updates, at
// least kMinSlice substeps (the register-held runs stay long).
constexpr std::uint64_t kSliceWork = std::uint64_t{1} << 22;
constexpr std::uint64_t kMinSlice = 64;

// Neurons [b0, b1) through n_substeps substeps while none is refractory.
// Groups of 32 neurons keep their voltages and spike counts in registers for
// all substeps, so memory is touched once per call and not once per substep;
// four independent groups of eight hide the latency of each update chain.
// Every neuron is updated by the same expression whichever path takes it.
void free_run(double* v, const double* input, std::uint64_t* spikes, std::size_t b0, std::size_t b1,
              std::uint64_t n_substeps, double v_rest, double v_reset, double v_th, double leak) noexcept {
    constexpr int kGroups = 4;
    std::size_t i = b0;
    for (; i + 8 * kGroups <= b1; i += 8 * kGroups) {
        v8 vv[kGroups], in[kGroups], count[kGroups];
        for (int g = 0; g < kGroups; ++g) {
            vv[g] = simd::loadu(v + i + 8 * g);
            in[g] = simd::loadu(input + i + 8 * g);
            count[g] = v8{};
        }
        for (std::uint64_t sub = 0; sub < n_substeps; ++sub) {
            for (int g = 0; g < kGroups; ++g) {
                const v8 integrated = (in[g] - (vv[g] - v_rest) * leak) + vv[g];
                const auto fired = integrated >= v_th;  // lanes of all ones where the neuron fires
                vv[g] = fired ? v8{} + v_reset : integrated;
                count[g] -= __builtin_convertvector(fired, v8);  // -1.0 per firing lane
            }
        }
        for (int g = 0; g < kGroups; ++g) {
            simd::storeu(v + i + 8 * g, vv[g]);
            for (int q = 0; q < 8; ++q) spikes[i + 8 * g + q] += static_cast<std::uint64_t>(count[g][q]);
        }
    }
    for (; i < b1; ++i) {
        double vi = v[i];
        std::uint64_t count = 0;
        for (std::uint64_t sub = 0; sub < n_substeps; ++sub) {
            const double integrated = (input[i] - (vi - v_rest) * leak) + vi;
            const bool fired = integrated >= v_th;
            vi = fired ? v_reset : integrated;
            count += fired ? 1u : 0u;
        }
        v[i] = vi;
        spikes[i] += count;
    }
}

}  // namespace

Result<LIFEnsemble> LIFEnsemble::create(std::size_t n_layers, std::size_t neurons_per_layer, double noise_std) {
    if (n_layers == 0 || neurons_per_layer == 0)
        return QorError::invalid_config("n_layers and neurons_per_layer must be > 0");
    if (!std::isfinite(noise_std))
        return QorError::invalid_config("LIF params must be finite, dt>0, refractory_period>=0");
    std::size_t total = 0;
    if (__builtin_mul_overflow(n_layers, neurons_per_layer, &total))
        return QorError::invalid_config("n_layers*neurons_per_layer = " + std::to_string(n_layers) + "*" +
                                        std::to_string(neurons_per_layer) + " does not fit in memory");
    check_allocation<double>({total, 4});  // voltages, refractory counters, spike counts and inputs
    LIFEnsemble e;
    e.n_layers_ = n_layers;
    e.per_layer_ = neurons_per_layer;
    e.noise_std_ = noise_std;
    e.leak_ = e.dt_ / e.tau_m_;
    e.voltages_.assign(total, 0.0);
    e.refractory_.assign(total, 0);
    e.spikes_.assign(total, 0);
    e.input_.assign(total, 0.0);
    return e;
}

void LIFEnsemble::reset() noexcept {
    std::fill(voltages_.begin(), voltages_.end(), v_rest_);
    std::fill(refractory_.begin(), refractory_.end(), 0);
    std::fill(spikes_.begin(), spikes_.end(), 0);
    step_count_ = 0;
}

Result<std::vector<double>> LIFEnsemble::step(std::span<const double> currents, std::uint64_t n_substeps) {
    const std::size_t layers = n_layers_;
    const std::size_t per = per_layer_;
    if (currents.size() != layers)
        return QorError::invalid_config("expected " + std::to_string(layers) + " currents, got " +
                                        std::to_string(currents.size()));
    if (n_substeps == 0) return QorError::invalid_config("n_substeps must be > 0");
    for (double c : currents)
        if (!std::isfinite(c)) return QorError::invalid_config("currents must be finite per layer");

    double* input = input_.data();
    const double gain = input_gain_;
    double* v = voltages_.data();
    std::int32_t* refr = refractory_.data();
    std::uint64_t* spikes = spikes_.data();
    const double v_rest = v_rest_, v_reset = v_reset_, v_th = v_th_, leak = leak_;
    const std::int32_t period = refractory_period_;
    // One parallel region per call: starting one costs more than the input
    // distribution and the rate sums it would spread. Each task first gives
    // its neurons their layer's input, layer segment by layer segment.
    auto advance = [&](std::uint64_t count) {
        parallel::for_chunks(n_total(), kNeuronChunk, kParallelNeurons, [=](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end;) {
                const std::size_t layer = i / per;
                const std::size_t stop = std::min(end, (layer + 1) * per);
                std::fill(input + i, input + stop, currents[layer] * gain);
                i = stop;
            }
            // Blocks small enough for the first-level cache run all substeps in turn.
            for (std::size_t b0 = begin; b0 < end; b0 += kNeuronBlock) {
                const std::size_t b1 = std::min(end, b0 + kNeuronBlock);
                // Without refractory period every counter stays 0 and no neuron
                // is ever held at rest: the counters need not be read or written.
                bool none_refractory = period <= 0;
                for (std::size_t i = b0; i < b1 && none_refractory; ++i) none_refractory = refr[i] <= 0;
                if (none_refractory && period == 0) {
                    free_run(v, input, spikes, b0, b1, count, v_rest, v_reset, v_th, leak);
                    continue;
                }
                for (std::uint64_t sub = 0; sub < count; ++sub) {
#pragma omp simd
                    for (std::size_t i = b0; i < b1; ++i) {
                        const bool active = refr[i] <= 0;
                        const double integrated = (input[i] - (v[i] - v_rest) * leak) + v[i];
                        const bool fired = active && integrated >= v_th;
                        v[i] = !active ? v_rest : (fired ? v_reset : integrated);
                        refr[i] = !active ? refr[i] - 1 : (fired ? period : refr[i]);
                        spikes[i] += fired ? 1u : 0u;
                    }
                }
            }
        });
    };

    // A long step runs in slices of substeps and stops between two slices
    // when the call is interrupted, restoring the state it began with (a
    // failed step changes nothing). Slicing gives the same results: each
    // neuron's substeps run in the same order on the same values.
    const std::uint64_t slice = std::max<std::uint64_t>(kMinSlice, kSliceWork / n_total());
    if (n_substeps <= slice) {
        advance(n_substeps);
    } else {
        const std::vector<double> v_before(voltages_);
        const std::vector<std::int32_t> refr_before(refractory_);
        const std::vector<std::uint64_t> spikes_before(spikes_);
        interrupt::Poll poll;
        for (std::uint64_t done = 0; done < n_substeps; done += slice) {
            if (done > 0 && poll.stop()) {
                voltages_ = v_before;
                refractory_ = refr_before;
                spikes_ = spikes_before;
                return QorError::interrupted();
            }
            advance(std::min(slice, n_substeps - done));
        }
    }
    step_count_ += n_substeps;

    std::vector<double> rates(layers, 0.0);
    const double seconds = static_cast<double>(step_count_) * dt_ / 1000.0;
    if (seconds > 0.0) {
        for (std::size_t layer = 0; layer < layers; ++layer) {
            std::uint64_t total = 0;
            for (std::size_t i = layer * per; i < (layer + 1) * per; ++i) total += spikes[i];
            rates[layer] = static_cast<double>(total) / (seconds * static_cast<double>(per));
        }
    }
    return rates;
}

}  // namespace qor
