/*
 * Tracks one imprint level per oscillator. The level rises with exposure, decays exponentially and
 * is clamped to [0, saturation]. It then scales or shifts flat row-major n*n coupling and lag
 * matrices, each of which must have exactly n*n entries.
 */
#include "qor/engine/imprint.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "qor/engine/memory.hpp"
#include "qor/types/format.hpp"

namespace qor {

Result<ImprintModel> ImprintModel::create(std::size_t n, double decay_rate, double saturation) {
    if (n == 0) return QorError::invalid_config("n must be > 0");
    if (!(std::isfinite(decay_rate) && decay_rate >= 0.0))
        return QorError::invalid_config("decay_rate must be finite and non-negative, got " + fmt_num(decay_rate));
    if (!(std::isfinite(saturation) && saturation > 0.0))
        return QorError::invalid_config("saturation must be finite and positive, got " + fmt_num(saturation));
    check_allocation<double>({n});
    return ImprintModel(n, decay_rate, saturation);
}

void ImprintModel::update(std::span<const double> exposure, double dt) {
    // Every input is checked before any level is written, so a rejected update never leaves the
    // levels half updated.
    if (exposure.size() != m_.size() || !std::isfinite(dt) || dt < 0.0) return;
    for (double x : exposure)
        if (!std::isfinite(x)) return;
    // Decay factor for this step. For example, decay_rate 0.5 and dt 0.2 give c = exp(-0.1) ≈
    // 0.905. A level of 1 with exposure 2 then becomes 0.4 + 0.905 = 1.305, which a saturation of
    // 1 clamps back to 1.
    const double c = std::exp(-dt * decay_rate_);
    for (std::size_t i = 0; i < m_.size(); ++i)
        m_[i] = std::min(saturation_, std::max(0.0, exposure[i] * dt + m_[i] * c));
}

Status ImprintModel::check_square(std::size_t length) const {
    const std::size_t n = m_.size();
    // For example, n = 3 and length 8 give "expected 9=3*3, got 8".
    if (length != n * n)
        return QorError::invalid_dimension("expected " + std::to_string(n * n) + "=" + std::to_string(n) + "*" +
                                           std::to_string(n) + ", got " + std::to_string(length));
    return ok_status();
}

Result<std::vector<double>> ImprintModel::modulate_coupling(std::span<const double> knm) const {
    QOR_TRY(check_square(knm.size()));
    const std::size_t n = m_.size();
    std::vector<double> out(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) out[i * n + j] = knm[i * n + j] * (1.0 + m_[i]);
    return out;
}

Result<std::vector<double>> ImprintModel::modulate_lag(std::span<const double> alpha) const {
    QOR_TRY(check_square(alpha.size()));
    const std::size_t n = m_.size();
    std::vector<double> out(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) out[i * n + j] = alpha[i * n + j] + m_[i] - m_[j];
    return out;
}

void ImprintModel::reset() { std::fill(m_.begin(), m_.end(), 0.0); }

}  // namespace qor
