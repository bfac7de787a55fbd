/*
 * Checks passes that let a clause produce or keep fewer rows: limits moved into MATCH or
 * aggregation, a LIMIT placed ahead of SKIP, a DISTINCT hint on MATCH and an UNWIND that may
 * consume its list. Each test plans every row of its table with one pass enabled, then reads the
 * hint or the clause list left in the tree. Nothing is executed, so the rows pin down when a pass
 * may act and when it must leave the query alone.
 */
#include "ombrel/graph/languages/cypher/planner/narrowing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

using Hint = std::optional<std::uint64_t>;

// The first MATCH of the clause list.
const ast::MatchClause& first_match(const ast::CypherQuery& query) {
  // The result refers into `query`, so the caller has to keep that query alive while using it. An
  // OPTIONAL MATCH is a different alternative of the variant and is passed over.
  for (const ast::Clause& clause : query.clauses) {
    if (const auto* match = std::get_if<ast::MatchClause>(&clause.form)) return *match;
  }
  // A reference must be returned even on failure, and the fatal ASSERT macros need a void
  // function. The failure is recorded and an empty static clause stands in, which stays valid
  // after the call.
  static const ast::MatchClause kNone;
  ADD_FAILURE() << "no MATCH";
  return kNone;
}

TEST(Narrowing, LimitIntoMatch) {
  struct Case {
    std::string text;
    Hint limit_hint;
    std::string rest;  // the clause list apart from the hint; "" when unchanged
  };
  // When the hint is set, the LIMIT clause itself disappears, and of two limits in a row the
  // smaller wins in either order. DISTINCT, aggregation, ORDER BY and window functions block the
  // move because they need rows beyond the first few matches to give the right result.
  const std::vector<Case> cases = {
      {"MATCH (n:Person) RETURN n.name LIMIT 10", 10, "MATCH (n:Person) RETURN n.name"},
      {"MATCH (n) WHERE n.age > 30 RETURN n LIMIT 5", 5, "MATCH (n) WHERE n.age > 30 RETURN n"},
      {"MATCH (a), (b) RETURN a, b LIMIT 3", 3, "MATCH (a), (b) RETURN a, b"},
      {"MATCH (a), (b) WHERE a.x = b.x RETURN a, b LIMIT 3", {}, ""},
      {"MATCH (a)-->(b), (c) RETURN a LIMIT 3", {}, ""},
      {"MATCH (n)-[:R]->(m) RETURN m LIMIT 2", 2, "MATCH (n)-[:R]->(m) RETURN m"},
      {"MATCH (n) RETURN DISTINCT n LIMIT 5", {}, ""},
      {"MATCH (n) RETURN count(n) LIMIT 5", {}, ""},
      {"MATCH (n) RETURN n LIMIT $k", {}, ""},
      {"MATCH (n) RETURN n LIMIT 0", {}, ""},
      {"MATCH (n) RETURN n ORDER BY n.x LIMIT 5", {}, ""},
      {"MATCH (n) RETURN row_number() OVER (ORDER BY n.x) AS r LIMIT 5", {}, ""},
      {"WITH 1 AS x MATCH (n) RETURN n LIMIT 5", {}, ""},
      {"MATCH (n) MATCH (m) RETURN n LIMIT 5", {}, ""},
      {"MATCH (n) OPTIONAL MATCH (m) RETURN n LIMIT 5", {}, ""},
      {"MATCH (n) RETURN n LIMIT 3 LIMIT 5", 3, "MATCH (n) RETURN n"},
      {"MATCH (n) RETURN n LIMIT 5 LIMIT 3", 3, "MATCH (n) RETURN n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ast::CypherQuery query = testing::planned_with_only(c.text, {"push_limit_into_match"});
    EXPECT_EQ(first_match(query).limit_hint, c.limit_hint);
    // The hint has been checked above and is cleared here, because the freshly parsed query on the
    // other side has none. What remains to compare is whether the LIMIT clause was removed or
    // kept.
    for (ast::Clause& clause : query.clauses) {
      if (auto* match = std::get_if<ast::MatchClause>(&clause.form)) match->limit_hint.reset();
    }
    EXPECT_EQ(ast::debug_string(query.clauses),
              ast::debug_string(testing::parsed_query(c.rest.empty() ? c.text : c.rest).clauses));
  }
}

TEST(Narrowing, LimitWidenedOverSkip) {
  struct Case {
    std::string text;
    std::string planned;  // "" when unchanged
  };
  // The new limit is skip plus limit: SKIP 3 LIMIT 5 becomes LIMIT 8 SKIP 3, and dropping 3 of the
  // 8 sorted rows leaves the same 5. Without ORDER BY, or with a parameter in either place,
  // nothing changes. The last two rows sit on the signed 64-bit boundary: 9223372036854775807 + 1
  // would overflow, so that query stays, while 9223372036854775806 + 1 just fits.
  const std::vector<Case> cases = {
      {"MATCH (n) RETURN n ORDER BY n.x SKIP 3 LIMIT 5", "MATCH (n) RETURN n ORDER BY n.x LIMIT 8 SKIP 3"},
      {"MATCH (n) RETURN n ORDER BY n.x SKIP 0 LIMIT 5", "MATCH (n) RETURN n ORDER BY n.x LIMIT 5 SKIP 0"},
      {"MATCH (n) WITH n ORDER BY n.x DESC SKIP 60 LIMIT 20 RETURN n.y",
       "MATCH (n) WITH n ORDER BY n.x DESC LIMIT 80 SKIP 60 RETURN n.y"},
      {"MATCH (n) RETURN n.c, count(*) AS k ORDER BY k SKIP 1 LIMIT 2",
       "MATCH (n) RETURN n.c, count(*) AS k ORDER BY k LIMIT 3 SKIP 1"},
      {"MATCH (n) RETURN n SKIP 3 LIMIT 5", ""},
      {"MATCH (n) RETURN n ORDER BY n.x SKIP $s LIMIT 5", ""},
      {"MATCH (n) RETURN n ORDER BY n.x SKIP 3 LIMIT $k", ""},
      {"MATCH (n) RETURN n ORDER BY n.x SKIP 3 LIMIT 0", ""},
      {"MATCH (n) RETURN n ORDER BY n.x SKIP 3", ""},
      {"MATCH (n) RETURN n ORDER BY n.x SKIP 9223372036854775807 LIMIT 1", ""},
      {"MATCH (n) RETURN n ORDER BY n.x SKIP 9223372036854775806 LIMIT 1",
       "MATCH (n) RETURN n ORDER BY n.x LIMIT 9223372036854775807 SKIP 9223372036854775806"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ast::CypherQuery query = testing::planned_with_only(c.text, {"widen_limit_over_skip"});
    EXPECT_EQ(ast::debug_string(query.clauses),
              ast::debug_string(testing::parsed_query(c.planned.empty() ? c.text : c.planned).clauses));
  }
}

TEST(Narrowing, GroupLimitHint) {
  struct Case {
    std::string text;
    Hint hint;
  };
  // The hint caps the number of groups, so it needs a grouping key and no later step that could
  // drop or reorder groups. With WHERE k > 1, the first two groups might both be filtered out
  // although later ones qualify.
  const std::vector<Case> cases = {
      {"MATCH (n) RETURN n.city, count(*) LIMIT 5", 5},
      {"MATCH (n) RETURN count(*) LIMIT 5", {}},
      {"MATCH (n) RETURN DISTINCT n.city, count(*) LIMIT 5", {}},
      {"MATCH (n) RETURN n.city, count(*) ORDER BY n.city LIMIT 5", {}},
      {"MATCH (n) RETURN n.city, count(*) LIMIT $k", {}},
      {"MATCH (n) WITH n.city AS c, count(*) AS k LIMIT 2 RETURN c, k", 2},
      {"MATCH (n) WITH n.city AS c, count(*) AS k WHERE k > 1 LIMIT 2 RETURN c, k", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ast::CypherQuery query = testing::planned_with_only(c.text, {"push_limit_into_aggregate"});
    Hint found;
    bool limit_kept = false;
    for (const ast::Clause& clause : query.clauses) {
      // The hint may sit on a RETURN or a WITH, and the first one found is kept. In the WITH row,
      // the RETURN that follows therefore can't replace the 2 with its own empty hint.
      if (const auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) found = found ? found : ret->group_limit_hint;
      if (const auto* with = std::get_if<ast::WithClause>(&clause.form)) found = found ? found : with->group_limit_hint;
      limit_kept = limit_kept || std::holds_alternative<ast::LimitClause>(clause.form);
    }
    EXPECT_EQ(found, c.hint);
    // Unlike the limit pushed into MATCH, this one is a hint beside the LIMIT clause, which has to
    // survive.
    EXPECT_TRUE(limit_kept);
  }
}

TEST(Narrowing, DistinctNodeHint) {
  struct Case {
    std::string text;
    std::optional<std::string> var;
    bool aggregate_only;
  };
  // A hint needs a result that depends on one node variable and doesn't change when that node is
  // matched again. Aggregates qualify when repeats can't alter them, such as count(DISTINCT n)
  // with max(n.weight); count(n) grows with every repeat and gets none.
  const std::vector<Case> cases = {
      {"MATCH (n)-[:R]->(m) RETURN DISTINCT n.name", "n", false},
      {"MATCH (n)-[:R]->(m) RETURN DISTINCT n, n.name", "n", false},
      {"MATCH (n)-[:R]->(m) WHERE m.x = 1 RETURN DISTINCT n", "n", false},
      {"MATCH (n)-[:R]->(m) RETURN DISTINCT n, m", {}, false},
      {"MATCH (n), (m) RETURN DISTINCT n", {}, false},
      {"MATCH (n)-[:R]->(m) RETURN n.name", {}, false},
      {"MATCH (n:Tag) RETURN count(DISTINCT n), max(n.weight)", "n", true},
      {"MATCH (n:Tag)-->(m) RETURN collect(DISTINCT n.name), min(n.w)", "n", true},
      {"MATCH (n:Tag) RETURN count(n)", {}, false},
      {"MATCH (n:Tag) RETURN count(DISTINCT n), count(DISTINCT m)", {}, false},
      {"MATCH (n)-[r]->(m) RETURN DISTINCT r", {}, false},
      {"OPTIONAL MATCH (n) RETURN DISTINCT n", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ast::CypherQuery query = testing::planned_with_only(c.text, {"push_distinct_into_match"});
    // Two levels of absence: a null pointer means no MATCH was found, an empty optional means the
    // MATCH carries no hint.
    const std::optional<ast::DistinctNodeHint>* hint = nullptr;
    for (const ast::Clause& clause : query.clauses) {
      const auto* match = std::get_if<ast::MatchClause>(&clause.form);
      // This assignment works because OptionalMatchClause converts to MatchClause, but get_if
      // matches the exact alternative, so the optional form has to be asked for separately.
      if (match == nullptr) match = std::get_if<ast::OptionalMatchClause>(&clause.form);
      if (match != nullptr && hint == nullptr) hint = &match->distinct_node_hint;
    }
    ASSERT_NE(hint, nullptr);
    // Has to be fatal, since the checks below read through the optional and would be undefined on
    // an empty one.
    ASSERT_EQ(hint->has_value(), c.var.has_value());
    if (c.var) {
      EXPECT_EQ((*hint)->var, *c.var);
      EXPECT_EQ((*hint)->aggregate_only, c.aggregate_only);
    }
  }
}

TEST(Narrowing, UnwindConsumesItsSource) {
  struct Case {
    std::string text;
    bool consume;
  };
  // Consuming is allowed only if nothing needs xs afterwards. A star projection counts as a read
  // of xs, as does a second UNWIND or a subquery that imports it. A list that ends the query
  // unread can be consumed, and a literal list has no source variable to give up.
  const std::vector<Case> cases = {
      {"WITH [1, 2] AS xs UNWIND xs AS x RETURN x", true},
      {"WITH [1, 2] AS xs UNWIND xs AS x RETURN x, size(xs)", false},
      {"WITH [1, 2] AS xs UNWIND xs AS x RETURN *", false},
      {"WITH [1, 2] AS xs UNWIND xs AS x WITH * RETURN x", false},
      {"WITH [1, 2] AS xs UNWIND xs AS xs RETURN xs", false},
      {"UNWIND [1, 2] AS x RETURN x", false},
      {"WITH [1, 2] AS xs UNWIND xs AS x", true},
      {"WITH [1, 2] AS xs UNWIND xs AS x UNWIND xs AS y RETURN x, y", false},
      {"WITH [1, 2] AS xs UNWIND [0] AS z UNWIND xs AS x RETURN x", false},
      {"WITH [1, 2] AS xs UNWIND xs AS x MATCH (n) WHERE n.v = x RETURN n ORDER BY n.v SKIP 1 LIMIT 2", true},
      {"WITH [1, 2] AS xs UNWIND xs AS x CREATE (n {v: x})", false},
      {"WITH [1, 2] AS xs UNWIND xs AS x CALL { WITH xs RETURN 1 AS one } RETURN x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ast::CypherQuery query = testing::planned_with_only(c.text, {"narrow_unwind_source"});
    const auto unwind = std::ranges::find_if(query.clauses, [](const ast::Clause& clause) {
      return std::holds_alternative<ast::UnwindClause>(clause.form);
    });
    // Stops before the iterator is dereferenced below, which would be invalid at the end of the
    // list.
    ASSERT_NE(unwind, query.clauses.end());
    EXPECT_EQ(std::get<ast::UnwindClause>(unwind->form).consume_source, c.consume) << "the first UNWIND";
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
