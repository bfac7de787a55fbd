/*
 * Runs property matchers against graph nodes under four storage kinds, and then the same value and
 * text tests without a graph. A shared fixture supplies nodes that hold the same properties in
 * different layouts, so one table of expectations has to hold for each node. An unknown or
 * undetermined comparison ends as "no match" rather than as an error. The last test covers the
 * helpers that pick out the equalities whose value is known before any row exists.
 */
#include "ombrel/graph/core/pattern_matching/property_matching.hpp"

#include <gtest/gtest.h>

#include "matcher_fixture.hpp"
#include "ombrel/datatypes/membership.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using testing::MatcherGraph;
using dir_graph::DirGraph;
using dir_graph::NodeData;
using testing::StorageKind;
namespace m = matcher;

MembershipSet set_of(std::vector<Value> values) { return MembershipSet(std::move(values)); }

// The row ceiling and disk guard of the executor stay at their defaults; the caller opens its own
// query guard instead.
PatternExecutor executor_over(const DirGraph& graph, const QueryParams& params) {
  return PatternExecutor{.graph = graph, .prebound = empty_bindings(), .params = params};
}

// Each row becomes a map with one matcher. Numbers compare across kinds, so Int64 5 equals Float64
// 5.0, but a number never equals or orders against a string. A stored Null and a missing property
// both fail, even against an IN list that holds null.
TEST(PropertyMatching, Cases) {
  struct Case {
    const char* name;
    const char* property;
    PropertyMatcher matcher;
    bool matches;
  };
  // Some rows are meaningful only in pairs. "nul" is stored as Null while "gone" is absent, and
  // both must give the same answers. EqualsVar{"text"} fails although a parameter called text is
  // bound, so row variables are not looked up among the parameters. In the case-mapped rows only
  // the stored text is mapped: lowered "Heading" starts with "head" but not with "Head".
  const Case cases[] = {
      {"Int64 1 equals Float64 1.0", "f", m::Equals{Value::int64(1)}, true},
      {"Float64 5.0 equals Int64 5", "i", m::Equals{Value::float64(5.0)}, true},
      {"the String 5 is not the Int64 5", "i", m::Equals{Value::string("5")}, false},
      {"the Int64 5 is not the String 5", "s", m::Equals{Value::int64(5)}, false},
      {"a string equals itself", "s", m::Equals{Value::string("5")}, true},
      {"a wrapped one-element list equals its text", "w", m::Equals{Value::string("x")}, true},
      {"a string in the overflow data or a base column", "o", m::Equals{Value::string("ov")}, true},
      {"another string", "o", m::Equals{Value::string("o")}, false},
      {"Equals Null matches nothing", "nul", m::Equals{Value::null()}, false},
      {"a stored Null is in no list, not even one holding null", "nul", m::In{set_of({Value::null(), Value::string("")})}, false},
      {"a stored Null is not less than anything", "nul", m::LessThan{Value::int64(100)}, false},
      {"a stored Null starts with nothing", "nul", m::StartsWith{""}, false},
      {"a missing value equals nothing", "gone", m::Equals{Value::int64(5)}, false},
      {"a missing value is in no list holding null", "gone", m::In{set_of({Value::null()})}, false},
      {"a missing value is not less than anything", "gone", m::LessThan{Value::int64(100)}, false},
      {"IN finds the number across kinds", "i", m::In{set_of({Value::null(), Value::float64(5.0)})}, true},
      {"IN without the number", "i", m::In{set_of({Value::int64(6)})}, false},
      {"an empty prefix matches a string", "s", m::StartsWith{""}, true},
      {"an empty prefix does not match a number", "i", m::StartsWith{""}, false},
      {"contains", "o", m::Contains{"v"}, true},
      {"ends with", "w", m::EndsWith{"\"]"}, true},
      {"ends with is exact", "o", m::EndsWith{"V"}, false},
      {"range inclusive at the lower end", "i", m::Range{Value::int64(5), true, Value::int64(9), false}, true},
      {"range exclusive at the lower end", "i", m::Range{Value::int64(5), false, Value::int64(9), true}, false},
      {"range inclusive at the upper end", "i", m::Range{Value::float64(1.5), false, Value::int64(5), true}, true},
      {"range exclusive at the upper end", "i", m::Range{Value::int64(1), true, Value::int64(5), false}, false},
      {"greater or equal across kinds", "f", m::GreaterOrEqual{Value::int64(1)}, true},
      {"greater than at the value", "f", m::GreaterThan{Value::int64(1)}, false},
      {"less or equal", "i", m::LessOrEqual{Value::int64(5)}, true},
      {"a number and a string do not compare", "s", m::LessThan{Value::int64(9)}, false},
      {"a Null bound orders nothing", "i", m::GreaterThan{Value::null()}, false},
      {"a title alias reads the title", "heading", m::Equals{Value::string("Heading")}, true},
      {"a title alias compared as a prefix", "heading", m::StartsWith{"Head"}, true},
      {"the id", "id", m::Equals{Value::float64(7.0)}, true},
      {"name reads the title when there is no such property", "name", m::Equals{Value::string("Heading")}, true},
      {"type reads the type name", "type", m::StartsWith{""}, true},
      {"a lowered prefix", "heading", m::CaseMappedText{m::TextCase::Lower, m::TextTest::StartsWith, "head"}, true},
      {"a lowered prefix is compared as written", "heading",
       m::CaseMappedText{m::TextCase::Lower, m::TextTest::StartsWith, "Head"}, false},
      {"an upper-cased text contains", "o", m::CaseMappedText{m::TextCase::Upper, m::TextTest::Contains, "V"}, true},
      {"an upper-cased suffix", "o", m::CaseMappedText{m::TextCase::Upper, m::TextTest::EndsWith, "OV"}, true},
      {"a lowered suffix", "o", m::CaseMappedText{m::TextCase::Lower, m::TextTest::EndsWith, "v"}, true},
      {"a number maps to no text", "i", m::CaseMappedText{m::TextCase::Lower, m::TextTest::StartsWith, "5"}, false},
      {"a stored Null maps to no text", "nul", m::CaseMappedText{m::TextCase::Lower, m::TextTest::Contains, ""}, false},
      {"a missing value maps to no text", "gone", m::CaseMappedText{m::TextCase::Upper, m::TextTest::StartsWith, ""},
       false},
      {"a bound parameter", "s", m::EqualsParam{"text"}, true},
      {"an unbound parameter", "s", m::EqualsParam{"unbound"}, false},
      {"a row variable never matches here", "s", m::EqualsVar{"text"}, false},
      {"another node's property never matches here", "s", m::EqualsNodeProp{"n", "s"}, false},
  };
  // The parameter holds the text of a one-element list, yet it must equal property "s", which also
  // equals the plain text 5. Unwrapping therefore applies to the operand as well as to the stored
  // value, which the "w" row covers.
  const QueryParams params{{"text", Value::string("[\"5\"]")}};
  for (const StorageKind kind : {StorageKind::Memory, StorageKind::Mapped, StorageKind::Forked, StorageKind::Disk}) {
    MatcherGraph fixture(kind);
    const PatternExecutor executor = executor_over(fixture.graph(), params);
    // Kept in a named variable so that the query stays open until the last check for this storage
    // kind; a discarded temporary would end at once.
    const auto guard = fixture.graph().backend.begin_query();
    for (const auto& [cell, node] : fixture.cells) {
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::storage_name(kind) + std::string(", ") + cell + ": " + c.name);
        EXPECT_EQ(executor.node_matches_properties(node, {{c.property, c.matcher}}), c.matches);
      }
      SCOPED_TRACE(testing::storage_name(kind) + std::string(", ") + cell);
      EXPECT_TRUE(executor.node_matches_properties(node, {})) << "an empty map holds for an existing node";
      // Property "s" passes, but "i" is 5 and fails against 6. Accepting the node on the first
      // matcher that holds would wrongly give true.
      EXPECT_FALSE(executor.node_matches_properties(node, {{"s", m::Equals{Value::string("5")}},
                                                            {"i", m::Equals{Value::int64(6)}}}))
          << "every matcher must hold";
    }
    SCOPED_TRACE(testing::storage_name(kind));
    // With an empty map no matcher can fail, so the three false results from here on come from the
    // node lookup alone. The last index lies beyond the nodes and must be answered, not read.
    EXPECT_FALSE(executor.node_matches_properties(fixture.vacant, {})) << "a vacant slot";
    EXPECT_FALSE(executor.node_matches_properties(fixture.nameless, {})) << "a type the interner cannot name";
    EXPECT_FALSE(executor.node_matches_properties(fixture.nameless + 100, {})) << "past the last node";
  }
}

TEST(PropertyMatching, ValueTestsOutsideTheGraph) {
  const QueryParams params{{"list", Value::list({Value::int64(1), Value::null()})}};
  // The first elements are equal, but null against null is unknown, which leaves the whole list
  // comparison unknown. A matcher has only true and false to return, so this becomes false even
  // though both lists look the same.
  EXPECT_FALSE(value_matches(params, Value::list({Value::int64(1), Value::null()}), m::EqualsParam{"list"}))
      << "an undetermined list equality is no match";
  // List elements follow the same number rule as single values: 1.0 equals 1.
  EXPECT_TRUE(value_matches(params, Value::list({Value::float64(1.0)}), m::Equals{Value::list({Value::int64(1)})}));
  EXPECT_FALSE(value_matches({}, Value::string("x"), m::EqualsParam{"p"})) << "no parameters at all";
  EXPECT_TRUE(str_starts_with("abc", "") && str_ends_with("abc", "") && str_ends_with("abc", "bc"));
  EXPECT_FALSE(str_starts_with("ab", "abc"));
  EXPECT_TRUE(str_field_test(m::Contains{""}, ""));
  EXPECT_FALSE(str_field_test(m::Equals{Value::string("A")}, "a")) << "case-sensitive";
  // Upper-casing turns ß into SS, so the text grows from six characters to seven. A mapping that
  // replaces characters one for one could not pass.
  EXPECT_TRUE(str_field_test(m::CaseMappedText{m::TextCase::Upper, m::TextTest::StartsWith, "STRASSE"}, "Straße"))
      << "one character can map to several";
  // É and Ü lie outside ASCII, so a byte-wise lowering would leave them as they are and miss "é
  // ü".
  EXPECT_TRUE(str_field_test(m::CaseMappedText{m::TextCase::Lower, m::TextTest::Contains, "é ü"}, "THÉ ÜNION"));
  // The lowered text ends in "n"; the operand "N" is compared as written and therefore fails.
  EXPECT_FALSE(str_field_test(m::CaseMappedText{m::TextCase::Lower, m::TextTest::EndsWith, "N"}, "THÉ ÜNION"));
}

// Entry "a" drops out because its parameter has no value, "c" because it is no equality, and "e"
// because a row variable can't be resolved from parameters. That leaves "b" and "d", in the key
// order of the map.
TEST(PropertyMatching, EqualityViewsKeepEqualsAndBoundParametersInMapOrder) {
  const QueryParams params{{"bound", Value::int64(3)}};
  const PropertyMatchers matchers{{"a", m::EqualsParam{"unbound"}},
                                  {"b", m::Equals{Value::string("x")}},
                                  {"c", m::GreaterThan{Value::int64(1)}},
                                  {"d", m::EqualsParam{"bound"}},
                                  {"e", m::EqualsVar{"v"}}};
  const auto pairs = equality_pairs(params, matchers);
  // Has to be fatal, because the lines below index the first two pairs.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].name, "b");
  EXPECT_EQ(pairs[0].value.get(), Value::string("x"));
  EXPECT_EQ(pairs[1].name, "d");
  EXPECT_EQ(pairs[1].value.get(), Value::int64(3));
  // The names are string views and own no text, so whatever they point into must outlive the
  // result.
  EXPECT_EQ(bound_equality_names(params, matchers), (std::vector<std::string_view>{"b", "d"}));
}

}  // namespace
}  // namespace ombrel::graph::core::pattern_matching
