#pragma once
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace tymbra::dsp {

// An ascending copy of `values` in the total order of floats (negative NaN first, positive last).
std::vector<float> sorted_in_total_order(std::span<const float> values);

// The `low`-th and the `high`-th smallest of `values` in that order (low <= high < values.size()),
// without sorting the rest.
std::pair<float, float> order_statistics_in_total_order(std::span<const float> values, std::size_t low,
                                                        std::size_t high);

}  // namespace tymbra::dsp
