#pragma once
#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "tymbra/error/tymbra_error.hpp"
#include "tymbra/types/window_spec.hpp"

namespace tymbra::dsp::windows {

// All windows are periodic (denominator n): w[0] is the edge value and the peak sits at n/2.
// Every family gives an empty window for n = 0 and [1] for n = 1.

// The window `spec` describes, of length n. Named: "hann"/"hanning", "hamming", "blackman",
// "ones"/"boxcar"/"rectangular", "triang"/"triangular"/"bartlett", "tukey" (0.5), "kaiser" (14),
// "gaussian" (0.4), any letter case. Fails with InvalidParameter `window` for an unknown name and
// ShapeMismatch for a custom window whose length is not n.
[[nodiscard]] std::expected<std::vector<float>, error::TymbraError> get_window(const types::WindowSpec& spec,
                                                                               std::size_t n);
// a0 - a1*cos(2*pi*i/n) (+ a2*cos(4*pi*i/n) with three coefficients); Hann is {0.5, 0.5}.
std::vector<float> general_cosine(std::size_t n, std::span<const float> coefficients);
// I0(beta * sqrt(1 - (2i/n - 1)^2)) / I0(beta).
std::vector<float> kaiser(std::size_t n, float beta);
// Cosine-tapered flat top; alpha is clamped to [0, 1] (0 gives all ones, 1 a Hann window).
std::vector<float> tukey(std::size_t n, float alpha);
// exp(-0.5 * ((i - n/2) / sigma)^2) with sigma = std * n / 2.
std::vector<float> gaussian(std::size_t n, float std);

}  // namespace tymbra::dsp::windows
