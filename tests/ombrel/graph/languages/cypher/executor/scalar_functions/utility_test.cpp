/*
 * Evaluates Cypher calls written as text and compares the printed result, either a value such as
 * "Boolean(true)" or a line starting with "error: ", with an expected string. The fixture stores
 * two nodes and one relationship, binds them to the variables n, odd and r, and supplies two query
 * parameters. The table passes its call texts through outcome(), which runs them on a new executor
 * against that shared row. Random results cannot be compared with a fixed string, so they are
 * tested by range, by layout and by a search for duplicates.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/utility.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "../expression/expression_fixture.hpp"
#include "../stored_nodes_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// Builds lists nested to the given depth with nothing in the innermost one: a depth of 2 gives
// "[[]]".
std::string nested_json(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Node 0 is valid from 2020 with no end; relationship r of node 0 to 1 holds the same date in
// both bounds; node 1 has a bound that does not compare with numbers.
class UtilityFunctions : public ::testing::Test {
 protected:
  UtilityFunctions() {
    // The numbers are positions in the node list of stored_. That member is initialised before
    // this body runs, as are params_ and row_.
    row_.nodes.insert("n", 0);
    row_.nodes.insert("odd", 1);
    row_.relationships.insert("r", EdgeBinding{0, 1, 0});
    // The two texts sit on either side of the nesting limit: 128 levels still parse, to a list
    // with one element, while 129 levels give Null.
    params_["deep_ok"] = Value::string(nested_json(128));
    params_["too_deep"] = Value::string(nested_json(129));
  }

  // An error comes back as text too, so a single string comparison covers both success and
  // failure.
  std::string outcome(std::string_view text) {
    CypherExecutor executor = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
    return evaluated(executor, text, row_);
  }

  StoredGraph stored_{StoredAs::OwnMap,
                      {{"Span", Value::string("a"), Value::null(), {{"from", Value::int64(2020)}}},
                       {"Span", Value::string("b"), Value::null(), {{"from", Value::string("x")}}}},
                      {{0, 1, "HELD", {{"from", Value::int64(2024)}, {"to", Value::int64(2024)}}}},
                      [](DirGraph&) {}};
  QueryParams params_;
  ResultRow row_;
};

TEST_F(UtilityFunctions, Table) {
  // Shared by two cases. In score_fuse(0.5, [1]) the trailing list is taken as weights, which
  // leaves one score and so fails just like score_fuse(0.5).
  const std::string usage =
      "error: score_fuse() takes 2 or more scores and an optional trailing weights list: score_fuse(s1, s2, \u2026 "
      "[, [w1, w2, \u2026]])";
  // Several cases pass $missing to show whether an argument is evaluated. valid_at(r, $missing,
  // ...) reports the missing parameter, whereas random, collect and text_score give their own
  // result or error because they do not look at it.
  struct Case {
    const char* text;
    std::string expected;
  };
  // valid_during asks whether two intervals overlap: n starts in 2020 with an open end, so 2019 to
  // 2020 touches it and 2018 to 2019 does not. In JSON, 9223372036854775808 is one above the int64
  // maximum and becomes a float, while the int64 minimum stays an integer. score_fuse averages the
  // scores that are not null: 0.2 and 0.8 give 0.5. With weights 1 and 3, scores 1.0 and 3.0 give
  // (1 + 9) / 4 = 2.5, and a weight sum of zero gives Null.
  const Case cases[] = {
      // validity intervals: inclusive bounds, open when Null, false when incomparable
      {"valid_at(r, 2024, 'from', 'to')", "Boolean(true)"},
      {"valid_at(r, 2025, 'from', 'to')", "Boolean(false)"},
      {"valid_at(r, 2024, 'since', 'until')", "Boolean(true)"},
      {"valid_at(nobody, 2024, 'from', 'to')", "Boolean(true)"},
      {"valid_at(odd, 2024, 'from', 'to')", "Boolean(false)"},
      {"valid_at(r, 2024, 'from', 5)", "error: valid_at(): to_field (4th arg) must be a string"},
      {"valid_at(r, 2024, 5, 'to')", "error: valid_at(): from_field (3rd arg) must be a string"},
      {"valid_at(r.x, 2024, 'from', 'to')", "error: valid_at(): first argument must be a node or relationship variable"},
      {"valid_at(r, $missing, 'from', 'to')", "error: Missing parameter: $missing"},
      {"valid_at(r, 2024, 'from')", "error: valid_at() requires 4 arguments: (entity, date, from_field, to_field)"},
      {"valid_during(n, 2019, 2021, 'from', 'to')", "Boolean(true)"},
      {"valid_during(n, 2019, 2020, 'from', 'to')", "Boolean(true)"},
      {"valid_during(n, 2018, 2019, 'from', 'to')", "Boolean(false)"},
      {"valid_during(r, 2025, 2020, 'from', 'to')", "Boolean(false)"},
      {"valid_during(r, 2020, 2030, 'from', 'to')", "Boolean(true)"},
      {"valid_during(n, 1, 2, 'from', 7)", "error: valid_during(): to_field (5th arg) must be a string"},
      {"valid_during(n, 1, 2, 7, 'to')", "error: valid_during(): from_field (4th arg) must be a string"},
      {"valid_during(1, 1, 2, 'from', 'to')",
       "error: valid_during(): first argument must be a node or relationship variable"},
      {"valid_during(n, 1, 'from', 'to')",
       "error: valid_during() requires 5 arguments: (entity, start, end, from_field, to_field)"},
      // JSON
      {"parse_json('{\"b\": 1, \"a\": [true, null]}')",
       datatypes::debug_string(Value::map(datatypes::PropMap::from_pairs(
           {{"a", Value::list({Value::boolean(true), Value::null()})}, {"b", Value::int64(1)}})))},
      {"from_json('9223372036854775808')", datatypes::debug_string(Value::float64(9223372036854775808.0))},
      {"parse_json('-9223372036854775808')", "Int64(-9223372036854775808)"},
      {"parse_json(' \"x\" ')", "String(\"x\")"},
      {"parse_json('{bad')", "Null"},
      {"parse_json('1 2')", "Null"},
      {"parse_json(42)", "Null"},
      {"size(parse_json($deep_ok))", "Int64(1)"},
      {"parse_json($too_deep)", "Null"},
      {"parse_json()", "error: parse_json() requires exactly 1 argument"},
      {"from_json('1', '2')", "error: parse_json() requires exactly 1 argument"},
      // score fusion
      {"score_fuse(0.2, null, 0.8)", "Float64(0.5)"},
      {"score_fuse(null, null)", "Null"},
      {"score_fuse(1.0, 3.0, [1, 3])", "Float64(2.5)"},
      {"score_fuse(1.0, 3.0, [0, 0])", "Null"},
      {"score_fuse(1.0, 3.0, [-0.0, 1])", "Float64(3.0)"},
      {"score_fuse(1.0, null, 3)", "Float64(2.0)"},
      {"score_fuse(0.5, [1])", usage},
      {"score_fuse(0.5)", usage},
      {"score_fuse(1.0, 2.0, [1])",
       "error: score_fuse(): 1 weights for 2 scores \u2014 the weights list needs one entry per score, in the same "
       "order"},
      {"score_fuse(1.0, 2.0, [1, -1])", "error: score_fuse(): weight 2 must be a finite number \u2265 0, got -1"},
      {"score_fuse(1.0, 2.0, [1, 'w'])", "error: score_fuse(): weight 2 must be a number, got String"},
      {"score_fuse(1.0, 'x')", "error: score_fuse(): argument 2 must be a number or null, got String"},
      {"score_fuse('x', 1.0, [1, 1])", "error: score_fuse(): argument 1 must be a number or null, got String"},
      // random numbers
      {"rand() >= 0.0 AND rand() < 1.0", "Boolean(true)"},
      {"random(1, $missing) < 1.0", "Boolean(true)"},
      {"randomUUID(1)", "error: randomUUID() takes no arguments"},
      // aggregates outside aggregation; other aggregate names stay unknown
      {"sum(n.x)", "error: Aggregate function 'sum' cannot be used outside of RETURN/WITH"},
      {"collect($missing)", "error: Aggregate function 'collect' cannot be used outside of RETURN/WITH"},
      {"median(1)", "error: Unknown function: median"},
      // text_score always needs an embedder and evaluates nothing
      {"text_score(n, $missing, 'x')",
       "error: text_score() requires set_embedder(). Call g.set_embedder(model) first."},
  };
  for (const Case& c : cases) {
    // The expectation below does not stop the loop, so the trace is what ties a failure to its
    // call.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text), c.expected);
  }
}

TEST_F(UtilityFunctions, RandomUuidsAreVersionFourTexts) {
  // The fixed 4 is the version digit. The fourth group starts with 8, 9, a or b because its top
  // two bits are the variant, binary 10.
  const std::regex layout("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::vector<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string line = outcome("randomUUID()");
    // The printed form adds 10 characters to the 36 of the UUID: 8 for the type name, parenthesis
    // and quote in front, 2 behind. Asserting this first keeps the substr below within the line.
    ASSERT_TRUE(line.starts_with("String(\"") && line.size() == 36 + 10) << line;
    const std::string uuid = line.substr(8, 36);
    EXPECT_TRUE(std::regex_match(uuid, layout)) << uuid;
    seen.push_back(uuid);
  }
  // std::unique drops adjacent repeats only, hence the sort. It returns the end iterator exactly
  // when nothing was dropped.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
