/*
 * Runs three query preparation rewrites, for label parameters, codec literals and text scores,
 * over expressions nested 500 levels deep on a small thread stack. Each case builds its input and
 * expected text with the same nesting helper, applies one rewrite and compares renderings. A match
 * shows that the innermost node was reached and the nesting around it kept.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/ast/tree_builders.hpp"
#include "ombrel/graph/languages/cypher/dynamic_labels.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/text_score.hpp"
#include "ombrel/graph/languages/cypher/value_codec.hpp"

namespace ombrel::graph::languages::cypher {
namespace {

using datatypes::Value;

// For example, a depth of 2 with NOT as the opener and n:$l as the core gives NOT NOT n:$l; an
// empty closer suits prefix operators.
std::string nested_text(std::string_view open, std::string_view core, std::string_view close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += core;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// The rewrites of query preparation walk trees as deep as the parser allows on a 64 KiB
// thread stack, reaching the innermost node.
TEST(PreparationRewrites, WalkTheDeepestTreesOnASmallStack) {
  constexpr int kDepth = 500;
  constexpr std::size_t kStackBytes = 64 * 1024;  // below the guard's red zone: every level is guarded
  // The label case reads l from here; all cases get the same map.
  const param::QueryValueMap params{{"l", Value::string("L")}};
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
    // A plain function pointer, so the lambdas below cannot capture and receive all they need as
    // arguments. They return void, as ASSERT_TRUE requires, and a failed ASSERT leaves just the
    // lambda.
    void (*rewrite)(ast::CypherQuery& query, const param::QueryValueMap& params);
  };
  const std::vector<Case> cases = {
      {"a label check under NOT", "MATCH (n) WHERE " + nested_text("NOT ", "n:$l", "", kDepth) + " RETURN n",
       "MATCH (n) WHERE " + nested_text("NOT ", "n:L", "", kDepth) + " RETURN n",
       [](ast::CypherQuery& q, const param::QueryValueMap& p) { ASSERT_TRUE(resolve_clauses(q.clauses, p)); }},
      {"a codec literal under NOT", "MATCH (n) WHERE " + nested_text("NOT ", "n.code = 'TRK-1'", "", kDepth) + " RETURN n",
       "MATCH (n) WHERE " + nested_text("NOT ", "n.code = 1", "", kDepth) + " RETURN n",
       [](ast::CypherQuery& q, const param::QueryValueMap&) {
         // The codec maps the stored form to an integer by taking off the prefix: 'TRK-1' becomes
         // 1.
         const std::vector<ValueCodec> codecs = {*ValueCodec::prefix("code", "TRK-", "int")};
         decode_clauses(q.clauses, codecs_by_property(codecs));
       }},
      {"a text score in nested lists", "RETURN " + nested_text("[", "text_score(n, 'a', 'x')", "]", kDepth),
       "RETURN " + nested_text("[", "vector_score(n, 'a_emb', $__ts_0)", "]", kDepth),
       [](ast::CypherQuery& q, const param::QueryValueMap& p) {
         planner::TextScoreCollector collector;
         ASSERT_TRUE(planner::rewrite_clause(collector, q.clauses.front(), p));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ast::CypherQuery query = testing::parsed_query(c.text);
    // The expected text is parsed and rendered on the ordinary stack, leaving the rewrite and the
    // rendering of its result to run on the small one.
    const std::string expected = ast::debug_string(testing::parsed_query(c.expected).clauses);
    std::string rewritten;
    ast::testing::run_on_small_stack(
        [&] {
          c.rewrite(query, params);
          rewritten = ast::debug_string(query.clauses);
        },
        kStackBytes);
    // Compares with == and prints at most 300 characters, because a mismatch reported by EXPECT_EQ
    // would dump both deeply nested renderings in full.
    EXPECT_TRUE(rewritten == expected) << rewritten.substr(0, 300);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher
