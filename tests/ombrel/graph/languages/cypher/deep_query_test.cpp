#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/ast/tree_builders.hpp"
#include "ombrel/graph/languages/cypher/parse_cache.hpp"
#include "ombrel/graph/languages/cypher/parser/detail/expression_support.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"

namespace ombrel::graph::languages::cypher {
namespace {

using Entry = ParseResult (*)(std::string_view);

std::string repeated_text(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

std::string property_chain(int steps) { return "n" + repeated_text(".a", steps); }

// The debug form of the parsed query, or "error: " and the message.
std::string outcome_of(Entry entry, const std::string& text) {
  auto query = entry(text);
  return query ? ast::debug_string(*query) : "error: " + query.error().message();
}

// Runs `job` on the calling thread or on a thread whose whole stack is 256 KiB.
void on_stack(bool small, const std::function<void()>& job) {
  if (small) {
    ast::testing::run_on_small_stack(job);
  } else {
    job();
  }
}

TEST(CypherDeepQueries, LongPropertyChainsFailWithTheNestingError) {
  struct Case {
    const char* name;
    std::string text;
    bool small_stack;
  };
  const std::vector<Case> cases = {
      {"100,000 steps", "RETURN " + property_chain(100000), false},
      {"100,000 steps, small stack", "RETURN " + property_chain(100000), true},
      {"5,000 steps, small stack", "RETURN " + property_chain(5000), true},
      {"two items of 2,000 steps, small stack", "RETURN " + property_chain(2000) + ", " + property_chain(2000), true},
      {"a call's chain", "RETURN f(1)" + repeated_text(".a", 600), true},
      {"a parameter's chain", "RETURN $p" + repeated_text(".a", 600), true},
  };
  const std::string nesting = parser::detail::nesting_message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Entry entry : {Entry{&parser::parse_cypher}, Entry{&parse_cypher_cached}}) {
      std::vector<std::string> outcomes;
      on_stack(c.small_stack, [&] {
        for (int call = 0; call < 2; ++call) outcomes.push_back(outcome_of(entry, c.text));
      });
      ASSERT_EQ(outcomes.size(), 2u);
      EXPECT_EQ(outcomes[0], outcomes[1]);
      EXPECT_NE(outcomes[0].find(nesting), std::string::npos) << outcomes[0].substr(0, 200);
    }
  }
}

// The caret of the refusal stands under the name after the dot that would nest too deep.
TEST(CypherDeepQueries, APropertyChainIsRefusedAtTheStepPastTheLimit) {
  const std::string text = "RETURN " + property_chain(513);
  auto query = parser::parse_cypher(text);
  ASSERT_FALSE(query.has_value());
  const auto& syntax = std::get<datatypes::OmError::CypherSyntax>(query.error().kind());
  const std::size_t name_offset = std::string("RETURN n").size() + 512 * 2 + 1;  // after the 513th dot
  EXPECT_EQ(syntax.col, name_offset + 1);
}

// One text per nestable form, nested until the parser's nesting counter reaches `depth`: each
// level of a form enters once, and so does each primary (an index bound is a primary inside
// its bracket; the innermost EXISTS or COUNT and the `n.a` of a chain are the primaries at the core).
struct NestableForm {
  const char* name;
  std::string (*text)(int depth);
};

const NestableForm kNestableForms[] = {
    {"NOT", [](int d) { return repeated_text("NOT ", d - 1) + "true"; }},
    {"unary minus", [](int d) { return repeated_text("- ", d - 1) + "1"; }},
    {"list literal", [](int d) { return repeated_text("[", d - 1) + "1" + repeated_text("]", d - 1); }},
    {"index", [](int d) { return "x" + repeated_text("[0]", d - 2); }},
    {"slice", [](int d) { return "x" + repeated_text("[0..1]", d - 2); }},
    {"map literal", [](int d) { return repeated_text("{a: ", d - 1) + "1" + repeated_text("}", d - 1); }},
    {"parentheses", [](int d) { return repeated_text("(", d - 1) + "1" + repeated_text(")", d - 1); }},
    {"CASE", [](int d) { return repeated_text("CASE WHEN true THEN ", d - 1) + "1" + repeated_text(" END", d - 1); }},
    {"EXISTS", [](int d) {
       return repeated_text("EXISTS { (a) WHERE ", d - 1) + "EXISTS { (a) }" + repeated_text(" }", d - 1);
     }},
    {"list comprehension", [](int d) { return repeated_text("[x IN ", d - 1) + "x" + repeated_text(" | x]", d - 1); }},
    {"COUNT", [](int d) {
       return repeated_text("COUNT { (a) WHERE ", d - 1) + "COUNT { (a) }" + repeated_text(" }", d - 1);
     }},
    {"list quantifier", [](int d) { return repeated_text("any(x IN l WHERE ", d - 1) + "true" + repeated_text(")", d - 1); }},
    {"reduce", [](int d) { return repeated_text("reduce(s = 0, x IN l | ", d - 1) + "s" + repeated_text(")", d - 1); }},
    {".name", [](int d) { return property_chain(d); }},
    {"+ chain", [](int d) { return "1" + repeated_text(" + 1", d - 1); }},
    {"* chain", [](int d) { return "1" + repeated_text(" * 1", d - 1); }},
    {"OR chain", [](int d) { return "true" + repeated_text(" OR true", d - 1); }},
};

// Nested 511 and 512 levels deep every form parses through both entries, the cached copy and
// a copy of the query render alike, and a second item makes the RETURN compare column names;
// 513 levels deep both entries refuse it with the nesting error. All on a 256 KiB thread.
TEST(CypherDeepQueries, EveryNestableFormParsesUpToTheLimitAndFailsPastIt) {
  const std::string nesting = parser::detail::nesting_message();
  for (const NestableForm& form : kNestableForms) {
    SCOPED_TRACE(form.name);
    const std::string within = "RETURN " + form.text(511) + ", 1 AS one";
    const std::string at_limit = "RETURN " + form.text(512) + ", 1 AS one";
    const std::string beyond = "RETURN " + form.text(513) + ", 1 AS one";
    std::vector<std::string> parsed;
    std::string at_limit_outcome;
    std::vector<std::string> past;
    ast::testing::run_on_small_stack([&] {
      auto direct = parser::parse_cypher(within);
      if (!direct) {
        parsed.push_back("error: " + direct.error().message());
        return;
      }
      const ast::CypherQuery copy = *direct;
      parsed.push_back(ast::debug_string(*direct));
      parsed.push_back(ast::debug_string(copy));
      parsed.push_back(outcome_of(&parse_cypher_cached, within));
      parsed.push_back(outcome_of(&parse_cypher_cached, within));  // a hit: the cache's copy
      at_limit_outcome = outcome_of(&parser::parse_cypher, at_limit);
      past.push_back(outcome_of(&parser::parse_cypher, beyond));
      past.push_back(outcome_of(&parse_cypher_cached, beyond));
    });
    ASSERT_EQ(parsed.size(), 4u) << (parsed.empty() ? "" : parsed.front().substr(0, 300));
    EXPECT_FALSE(parsed[0].starts_with("error: "));
    for (std::size_t i = 1; i < parsed.size(); ++i) EXPECT_EQ(parsed[i], parsed[0]) << i;
    EXPECT_FALSE(at_limit_outcome.starts_with("error: ")) << at_limit_outcome.substr(0, 300);
    ASSERT_EQ(past.size(), 2u);
    for (const std::string& outcome : past) {
      EXPECT_NE(outcome.find(nesting), std::string::npos) << outcome.substr(0, 300);
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher
