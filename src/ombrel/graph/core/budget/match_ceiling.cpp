/*
 * Words a matcher's excess as the shared ceiling failure, its kind fixed to rows.
 */
#include "ombrel/graph/core/budget/match_ceiling.hpp"

namespace ombrel::graph::core::budget {

std::string MatchCeiling::exceeded(std::uint64_t count) const { return ceiling_message(count, "rows", label, limit); }

}  // namespace ombrel::graph::core::budget
