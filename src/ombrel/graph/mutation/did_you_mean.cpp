#include "ombrel/graph/mutation/did_you_mean.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace ombrel::graph::mutation {
namespace {

// The optimal string alignment distance of `a` and `b` (no substring edited twice), over three
// rolling rows of the table: the current one, the one before it, and the one before that for
// swaps.
std::size_t osa_distance(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> before_previous(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before_previous[j - 2] + cost);
      }
    }
    std::swap(before_previous, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

}  // namespace

std::string did_you_mean(std::string_view name, std::span<const std::string> candidates) {
  if (candidates.empty()) return {};
  const std::size_t limit = std::max<std::size_t>(common::text::to_code_points(name).size(), 3) / 3;
  const std::u32string lowered = common::text::to_code_points(common::text::to_lower(name));
  const std::string* best = nullptr;
  std::size_t best_distance = limit + 1;
  for (const std::string& candidate : candidates) {
    if (candidate == name) continue;
    const std::size_t distance = osa_distance(lowered, common::text::to_code_points(common::text::to_lower(candidate)));
    if (distance < best_distance) {
      best = &candidate;
      best_distance = distance;
    }
  }
  return best == nullptr ? std::string{} : fmt::format(" Did you mean '{}'?", *best);
}

}  // namespace ombrel::graph::mutation
