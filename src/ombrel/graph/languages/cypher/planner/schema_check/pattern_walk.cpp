/*
 * Walks a parsed query and hands its patterns to a visitor, leaving the decision about each
 * pattern to the caller. Control goes from the query to its clauses, from clauses into their
 * predicates, and from UNION and CALL bodies back to the query level. An error from the visitor
 * travels up unchanged and ends the walk at once, so the order of visits decides which error the
 * caller sees. Nothing is copied: visitors receive references into the query.
 */
#include "ombrel/graph/languages/cypher/planner/schema_check/pattern_walk.hpp"

#include <optional>

#include "common/overloaded.hpp"
#include "common/stack_guard.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check {

namespace {

using common::Overloaded;
using P = ast::Predicate;

PatternCheck visit_reading(std::span<const ast::Pattern> patterns, const PatternVisitor& visitor) {
  for (const ast::Pattern& pattern : patterns) {
    // std::cref picks the reading alternative of VisitedPattern, and the reference stays valid as
    // long as the query does.
    if (auto checked = visitor(std::cref(pattern)); !checked) return checked;
  }
  return {};
}

PatternCheck walk_optional_predicate(const std::optional<ast::WhereClause>& where, const PatternVisitor& visitor) {
  if (!where) return {};
  return walk_predicate_patterns(where->predicate, visitor);
}

PatternCheck walk_match(const ast::MatchClause& match, const PatternVisitor& visitor) {
  // The clause's own patterns go first, so an error in them hides errors in the WHERE.
  if (auto checked = visit_reading(match.patterns, visitor); !checked) return checked;
  return walk_optional_predicate(match.where_clause, visitor);
}

PatternCheck walk_nested(const ast::CypherQuery& query, const PatternVisitor& visitor) {
  // UNION and CALL can nest to a depth set by the query, hence the stack guard around this
  // recursion.
  return common::with_stack([&] { return walk_query_patterns(query, visitor); });
}

// Clause kinds without a branch of their own reach the catch-all and count as success. A new
// clause that holds patterns is therefore skipped silently until it gets a branch.
PatternCheck walk_clause(const ast::Clause& clause, const PatternVisitor& visitor) {
  return std::visit(
      Overloaded{
          [&](const ast::MatchClause& c) { return walk_match(c, visitor); },
          [&](const ast::OptionalMatchClause& c) { return walk_match(c, visitor); },
          [&](const ast::WhereClause& c) { return walk_predicate_patterns(c.predicate, visitor); },
          [&](const ast::WithClause& c) { return walk_optional_predicate(c.where_clause, visitor); },
          [&](const ast::UnionClause& c) { return walk_nested(*c.query, visitor); },
          [&](const ast::CreateClause& c) {
            for (const ast::CreatePattern& pattern : c.patterns) {
              if (auto checked = visitor(std::cref(pattern)); !checked) return checked;
            }
            return PatternCheck{};
          },
          [&](const ast::MergeClause& c) { return visitor(std::cref(c.pattern)); },
          [&](const ast::CallSubquery& c) { return walk_nested(*c.body, visitor); },
          [](const auto&) { return PatternCheck{}; },
      },
      clause.form);
}

}  // namespace

PatternCheck walk_query_patterns(const ast::CypherQuery& query, const PatternVisitor& visitor) {
  for (const ast::Clause& clause : query.clauses) {
    if (auto checked = walk_clause(clause, visitor); !checked) return checked;
  }
  return {};
}

PatternCheck walk_predicate_patterns(const ast::Predicate& predicate, const PatternVisitor& visitor) {
  // Nested predicates recurse through the stack guard, because long AND or OR chains can make the
  // tree deep.
  const auto deeper = [&visitor](const ast::Predicate& p) {
    return common::with_stack([&] { return walk_predicate_patterns(p, visitor); });
  };
  const auto both = [&deeper](const P::Operands& p) {
    if (auto checked = deeper(*p.left); !checked) return checked;
    return deeper(*p.right);
  };
  // And, Or and Xor are named: the catch-all would otherwise take them before their base.
  return std::visit(Overloaded{
                        [&](const P::And& p) { return both(p); },
                        [&](const P::Or& p) { return both(p); },
                        [&](const P::Xor& p) { return both(p); },
                        [&](const P::Not& p) { return deeper(*p.operand); },
                        [&](const P::Exists& p) {
                          if (auto checked = visit_reading(p.patterns, visitor); !checked) return checked;
                          // An EXISTS inside this WHERE is reached by the same recursion.
                          return p.where_clause ? deeper(**p.where_clause) : PatternCheck{};
                        },
                        [](const auto&) { return PatternCheck{}; },
                    },
                    predicate.kind);
}

void for_each_query_pattern(const ast::CypherQuery& query, const std::function<void(const ast::Pattern&)>& visit) {
  // The adapter reports success for each pattern, so the walk runs to its end and its result
  // carries no information.
  const auto reading_only = [&visit](const VisitedPattern& pattern) -> PatternCheck {
    if (const auto* reading = std::get_if<std::reference_wrapper<const ast::Pattern>>(&pattern)) visit(*reading);
    return {};
  };
  (void)walk_query_patterns(query, reading_only);
}

}  // namespace ombrel::graph::languages::cypher::planner::schema_check
