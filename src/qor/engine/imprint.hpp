// Per-oscillator imprint that accumulates under exposure, decays and
// saturates, and strengthens couplings and shifts lags.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

class ImprintModel {
public:
    // n > 0, decay_rate finite and >= 0, saturation finite and > 0.
    static Result<ImprintModel> create(std::size_t n, double decay_rate, double saturation);

    // m_i <- min(saturation, max(0, exposure_i*dt + m_i*exp(-dt*decay_rate)));
    // ignored (no change) for a wrong length, a negative or non-finite dt, or
    // a non-finite exposure.
    void update(std::span<const double> exposure, double dt);
    // K'_ij = K_ij (1 + m_i).
    Result<std::vector<double>> modulate_coupling(std::span<const double> knm) const;
    // alpha'_ij = alpha_ij + m_i - m_j.
    Result<std::vector<double>> modulate_lag(std::span<const double> alpha) const;
    void reset();
    const std::vector<double>& levels() const noexcept { return m_; }
    double decay_rate() const noexcept { return decay_rate_; }
    double saturation() const noexcept { return saturation_; }
    // Sets the levels (for pickling): n values, each in [0, saturation] as
    // update keeps them; the caller checks both.
    void restore_levels(std::span<const double> levels) noexcept {
        for (std::size_t i = 0; i < m_.size(); ++i) m_[i] = levels[i];
    }

private:
    ImprintModel(std::size_t n, double decay_rate, double saturation)
        : m_(n, 0.0), decay_rate_(decay_rate), saturation_(saturation) {}
    Status check_square(std::size_t length) const;

    std::vector<double> m_;
    double decay_rate_;
    double saturation_;
};

}  // namespace qor
