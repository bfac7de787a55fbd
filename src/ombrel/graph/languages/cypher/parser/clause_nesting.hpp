#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"

namespace ombrel::graph::languages::cypher::parser {

// Clause levels a statement may nest: each right-hand side of UNION, INTERSECT or EXCEPT,
// each CALL { } body and each FOREACH body is one.
inline constexpr std::size_t kMaxClauseNesting = 512;

// Runs `parse_level` one clause level deeper and on a stack with room to spare; fails with
// the nesting message, without running it, when kMaxClauseNesting levels are held.
[[nodiscard]] std::expected<void, std::string> nest_clause_level(
    CypherParser& p, const std::function<std::expected<void, std::string>()>& parse_level);

}  // namespace ombrel::graph::languages::cypher::parser
