#pragma once
#include <array>
#include <cstddef>
#include <vector>

namespace tymbra::structure::detail {

using Timbre = std::array<float, 13>;

// Window indices of the strongest well-separated timbre-novelty peaks, ascending (at most 11);
// none for fewer than 32 windows or hardly changing timbre.
std::vector<std::size_t> pick_boundaries(const std::vector<Timbre>& timbre);

}  // namespace tymbra::structure::detail
