#include "tymbra/dsp/total_order.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "tymbra/analyze/detail/total_order.hpp"

namespace tymbra::dsp {
namespace {

// The values as their keys in the total order, which sort as plain integers; the mapping is its
// own inverse.
std::vector<std::int32_t> order_keys(std::span<const float> values) {
  std::vector<std::int32_t> keys(values.size());
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = analyze::detail::total_order_key(values[i]);
  return keys;
}

float value_of(std::int32_t key) {
  return std::bit_cast<float>(analyze::detail::total_order_key(std::bit_cast<float>(key)));
}

}  // namespace

std::vector<float> sorted_in_total_order(std::span<const float> values) {
  std::vector<std::int32_t> keys = order_keys(values);
  std::sort(keys.begin(), keys.end());
  std::vector<float> sorted(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) sorted[i] = value_of(keys[i]);
  return sorted;
}

std::pair<float, float> order_statistics_in_total_order(std::span<const float> values, std::size_t low,
                                                        std::size_t high) {
  std::vector<std::int32_t> keys = order_keys(values);
  const auto upper = keys.begin() + static_cast<std::ptrdiff_t>(high);
  std::nth_element(keys.begin(), upper, keys.end());
  // The lower one is among the keys now before the upper one.
  const auto lower = keys.begin() + static_cast<std::ptrdiff_t>(low);
  std::nth_element(keys.begin(), lower, upper);
  return {value_of(*lower), value_of(*upper)};
}

}  // namespace tymbra::dsp
