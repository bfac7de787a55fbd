/*
 * Checks how text_score calls are turned into vector_score calls, with each query text moved out
 * into a generated parameter. A helper feeds the clauses of a query through one collector and
 * returns either the rewritten rendering or an error message, along with the texts collected. The
 * tests compare both parts, so they pin the new call as well as the name given to each text. No
 * score is computed here.
 */
#include "ombrel/graph/languages/cypher/planner/text_score.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

using datatypes::Value;

// The two possible results share one field, so a case can state a rendering or a message in the
// same column.
struct TextScoreOutcome {
  std::string rendered_or_message;
  std::vector<std::string> collected;  // "name=text" in order
};

// Runs one collector over the top-level clauses, stopping at the first error, as query
// preparation does.
TextScoreOutcome text_scores_rewritten(const std::string& text, const QueryParams& params) {
  ast::CypherQuery query = testing::parsed_query(text);
  // A single collector has to span the whole query: it gives a repeated text its earlier name and
  // carries the numbering on from clause to clause.
  TextScoreCollector collector;
  TextScoreOutcome outcome;
  // Taken by reference because the rewrite changes the clause in place, and the rendering below
  // reads the changed query.
  for (ast::Clause& clause : query.clauses) {
    if (auto rewritten = rewrite_clause(collector, clause, params); !rewritten) {
      outcome.rendered_or_message = rewritten.error();
      break;
    }
  }
  // An empty string stands for no error so far, which relies on error messages not being empty.
  // After an error the half-rewritten query is not rendered.
  if (outcome.rendered_or_message.empty()) outcome.rendered_or_message = ast::debug_string(query.clauses);
  for (const TextScoreRewrite& rewrite : collector.rewrites()) outcome.collected.push_back(rewrite.name + "=" + rewrite.text);
  return outcome;
}

// Expected queries are parsed and never run, so they may mention $__ts_0 without a value for it.
std::string rendered_text_query(const std::string& text) {
  return ast::debug_string(testing::parsed_query(text).clauses);
}

// A column name gains the suffix _emb, and a literal text or a parameter bound to one becomes
// $__ts_ with a number. Lists and parameters bound to lists stay as they are and collect nothing.
// Names the caller already uses are skipped: with __ts_0 and __ts_2 taken, the first text becomes
// __ts_1.
TEST(TextScore, Table) {
  struct Case {
    const char* name;
    std::string text;
    // Keyed by parameter name without the dollar sign. Values matter here, since the type bound to
    // $q decides whether it is rewritten, left alone or refused.
    QueryParams params;
    std::string expected;  // the rendering of a query text, or a message
    std::vector<std::string> collected;
  };
  const std::string kMatch = "MATCH (n) RETURN ";
  // The case with WHERE, ORDER BY, UNION and CALL fixes the walking order: w in the WHERE gets 0,
  // c in the CALL body 1 and o in the ORDER BY 2. The w after the UNION then reuses 0, so nested
  // queries share the same collector.
  const std::vector<Case> cases = {
      {"a text", kMatch + "text_score(n, 'title', 'blue songs')", {},
       rendered_text_query(kMatch + "vector_score(n, 'title_emb', $__ts_0)"), {"__ts_0=blue songs"}},
      {"one text on two columns shares its name",
       kMatch + "text_score(n, 'title', 'x') + text_score(n, 'lyrics', 'x', 'cosine', {exact: true})", {},
       rendered_text_query(kMatch + "vector_score(n, 'title_emb', $__ts_0) + vector_score(n, 'lyrics_emb', $__ts_0, "
                                    "'cosine', {exact: true})"),
       {"__ts_0=x"}},
      {"two texts", kMatch + "[text_score(n, 'a', 'x'), text_score(n, 'a', 'y')]", {},
       rendered_text_query(kMatch + "[vector_score(n, 'a_emb', $__ts_0), vector_score(n, 'a_emb', $__ts_1)]"),
       {"__ts_0=x", "__ts_1=y"}},
      {"a list literal", kMatch + "text_score(n, 'title', [0.1, 0.2])", {},
       rendered_text_query(kMatch + "vector_score(n, 'title_emb', [0.1, 0.2])"), {}},
      {"a parameter bound to a list", kMatch + "text_score(n, 'title', $q)",
       {{"q", Value::list({Value::float64(0.5)})}}, rendered_text_query(kMatch + "vector_score(n, 'title_emb', $q)"),
       {}},
      {"a parameter bound to a text", kMatch + "text_score(n, 'title', $q)", {{"q", Value::string("calm")}},
       rendered_text_query(kMatch + "vector_score(n, 'title_emb', $__ts_0)"), {"__ts_0=calm"}},
      {"a caller parameter takes a generated name", kMatch + "text_score(n, 'title', 'x')",
       {{"__ts_0", Value::int64(1)}, {"__ts_2", Value::int64(1)}},
       rendered_text_query(kMatch + "vector_score(n, 'title_emb', $__ts_1)"), {"__ts_1=x"}},
      {"a parameter bound to an integer", kMatch + "text_score(n, 'title', $q)", {{"q", Value::int64(3)}},
       "text_score(): parameter $q must be a string or a list of numbers", {}},
      {"an absent parameter", kMatch + "text_score(n, 'title', $q)", {},
       "text_score(): parameter $q not found", {}},
      {"a column that is no literal", kMatch + "text_score(n, title, 'x')", {},
       "text_score(): second argument must be a string literal column name", {}},
      {"two arguments", kMatch + "text_score(n, 'title')", {},
       "text_score() requires 3 arguments: (node, text_column, query_text) with optional metric and final options map",
       {}},
      {"six arguments", kMatch + "text_score(n, 'a', 'x', 'cosine', {}, 1)", {},
       "text_score() requires 3 arguments: (node, text_column, query_text) with optional metric and final options map",
       {}},
      {"a computed query", kMatch + "text_score(n, 'title', toLower('X'))", {},
       "text_score(): third argument must be a string literal, a list of numbers, or a $parameter", {}},
      {"other names are not rewritten", kMatch + "text_scores(n, 'title', 'x')", {},
       rendered_text_query(kMatch + "text_scores(n, 'title', 'x')"), {}},
      {"WHERE, ORDER BY, UNION and CALL bodies",
       "MATCH (n) WHERE text_score(n, 'a', 'w') > 0 CALL { MATCH (m) RETURN text_score(m, 'a', 'c') AS s } "
       "RETURN n ORDER BY text_score(n, 'a', 'o') UNION MATCH (n) RETURN text_score(n, 'a', 'w') AS s",
       {},
       rendered_text_query("MATCH (n) WHERE vector_score(n, 'a_emb', $__ts_0) > 0 CALL { MATCH (m) RETURN "
                           "vector_score(m, 'a_emb', $__ts_1) AS s } RETURN n ORDER BY vector_score(n, 'a_emb', "
                           "$__ts_2) UNION MATCH (n) RETURN vector_score(n, 'a_emb', $__ts_0) AS s"),
       {"__ts_0=w", "__ts_1=c", "__ts_2=o"}},
      {"inside a CASE and a comprehension",
       kMatch + "CASE WHEN text_score(n, 'a', 'x') > 1 THEN [y IN [1] | text_score(n, 'b', 'y')] END", {},
       rendered_text_query(kMatch + "CASE WHEN vector_score(n, 'a_emb', $__ts_0) > 1 THEN [y IN [1] | "
                                    "vector_score(n, 'b_emb', $__ts_1)] END"),
       {"__ts_0=x", "__ts_1=y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextScoreOutcome outcome = text_scores_rewritten(c.text, c.params);
    EXPECT_EQ(outcome.rendered_or_message, c.expected);
    EXPECT_EQ(outcome.collected, c.collected);
  }
}

// A query text leaves the query as a parameter: whatever it holds, it adds no structure.
TEST(TextScore, AQueryTextThatReadsAsCypherBecomesAParameter) {
  // Spliced into the query as source, this text would close the string literal and comment out the
  // rest. Since it travels as a parameter value, the tree is the same as for any other text.
  const std::string text = "x') RETURN 1 //";
  const TextScoreOutcome outcome = text_scores_rewritten("MATCH (n) RETURN text_score(n, 'a', $q)", {{"q", Value::string(text)}});
  EXPECT_EQ(outcome.rendered_or_message, rendered_text_query("MATCH (n) RETURN vector_score(n, 'a_emb', $__ts_0)"));
  // The text has to arrive unchanged, with no escaping or trimming.
  EXPECT_EQ(outcome.collected, std::vector<std::string>{"__ts_0=" + text});
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
