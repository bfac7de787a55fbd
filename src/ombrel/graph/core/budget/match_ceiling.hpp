#pragma once
#include <cstdint>
#include <string>

#include "ombrel/graph/core/budget/ceiling_message.hpp"

namespace ombrel::graph::core::budget {

// The row ceiling of one pattern run in a query without max_work_units.
struct MatchCeiling {
  std::string label;  // the operation, such as "OPTIONAL MATCH expansion"
  std::uint64_t limit = kSafetyCeiling;

  // The failure for a matcher holding `count` partial matches; the caller decides count > limit.
  std::string exceeded(std::uint64_t count) const;
};

}  // namespace ombrel::graph::core::budget
