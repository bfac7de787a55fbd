#pragma once
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"

// Which relationship types a run of pattern elements may follow.
namespace ombrel::graph::languages::cypher::planner::detail {

// The type names of every relationship among `elements` (each alternative of a type list), for
// telling whether two runs can ever follow the same relationship; none when one relationship is
// untyped or takes its type from a parameter, and so may be of any type.
std::optional<std::unordered_set<std::string>> relationship_types(
    std::span<const core::pattern_matching::PatternElement> elements);

}  // namespace ombrel::graph::languages::cypher::planner::detail
