#pragma once
#include <cstdint>

#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"

namespace ombrel::graph::core::pattern_matching {

// The closed-trail probe's answer: a trail back to the source of `hops` relationships, none,
// or none found within the probe's budget.
struct ClosedTrail {
  enum class Answer : std::uint8_t { Found, NotFound, Undecided };
  Answer answer = Answer::NotFound;
  std::uint64_t hops = 0;  // with Found
};

namespace detail {
// A hop-range request of expand_from_node: each node reachable within the range once with its
// shortest hop count when neither the path nor repeats matter (minimum at most 1, no path
// info), else every trail (no relationship twice) with its steps, breadth first.
ExpansionResult expand_var_length(const PatternExecutor& executor, const HopStep& step, std::uint32_t source,
                                  bool limited, std::uint64_t remaining, VisitedStamps& visited);
}  // namespace detail

}  // namespace ombrel::graph::core::pattern_matching
