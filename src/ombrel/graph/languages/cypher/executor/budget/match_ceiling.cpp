/*
 * Words the failure of a row count past this ceiling's own `limit`, without comparing the two.
 */
#include "ombrel/graph/languages/cypher/executor/budget/match_ceiling.hpp"

namespace ombrel::graph::languages::cypher::executor::budget {

std::string MatchCeiling::exceeded(std::uint64_t count) const { return ceiling_message(count, "rows", label, limit); }

}  // namespace ombrel::graph::languages::cypher::executor::budget
