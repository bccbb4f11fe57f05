// Attention over the oscillators' phases rescaling an existing coupling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor {

// Inputs of attnres_modulate, already checked by the caller: knm holds n*n
// values, theta n, w_q/w_k/w_v/w_o each d_model^2 = (n_heads*d_head)^2.
struct AttnResInputs {
    std::span<const double> knm;
    std::span<const double> theta;
    std::span<const double> w_q, w_k, w_v, w_o;
    std::size_t n = 0;
    std::size_t n_heads = 1;
    std::size_t d_head = 0;
    std::int64_t block_size = -1;  // negative: no locality band
    double temperature = 1.0;
    double lambda = 0.0;
};

// The modulated coupling (n*n, row-major): for the admitted pairs (i != j,
// knm[i*n+j] non-zero or NaN, |i - j| <= block_size when that is >= 0) the
// cosine similarity S_ij of the attention outputs, mapped to [0, 1], scales
// K_ij by 1 + lambda*S_ij; the result is symmetrised with a zero diagonal.
// lambda == 0 returns knm unchanged.
// Throws interrupt::Interrupted when the call is interrupted.
std::vector<double> attnres_modulate(const AttnResInputs& in);

}  // namespace qor
