/*
 * Bounds how deeply clause parsing recurses by counting levels in the parser's clause_depth and
 * running each one through call_with_stack.
 */
#include "ombrel/graph/languages/cypher/parser/clause_nesting.hpp"

#include "common/stack_guard.hpp"

namespace ombrel::graph::languages::cypher::parser {

std::expected<void, std::string> nest_clause_level(
    CypherParser& p, const std::function<std::expected<void, std::string>()>& parse_level) {
  const auto too_deep = [] {
    return std::unexpected(std::string(
        "Clause nesting exceeds 512 levels; simplify the query. Every UNION, INTERSECT or EXCEPT, every CALL { } "
        "body and every FOREACH body nests one level — split the statement into smaller queries."));
  };
  // With 511 levels held one more may start; with 512 it is refused.
  if (p.clause_depth >= kMaxClauseNesting) return too_deep();
  std::expected<void, std::string> result;
  ++p.clause_depth;
  const bool ran = common::call_with_stack([&] { result = parse_level(); });
  --p.clause_depth;
  // `result` starts out as success, so without this check a level that never ran would pass as
  // parsed.
  if (!ran) return too_deep();  // no stack could be had for the deeper level
  return result;
}

}  // namespace ombrel::graph::languages::cypher::parser
