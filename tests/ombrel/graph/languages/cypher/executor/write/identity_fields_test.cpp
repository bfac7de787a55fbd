/*
 * Checks how the identity fields of a MERGE are brought to their canonical names and values.
 * IdentityAliases picks a type's own names for id and title out of two per-type maps, and
 * canonical_name turns such a name back into id or title. merge_expected_props then applies this
 * to a written property list while evaluating its values.
 */
#include "ombrel/graph/languages/cypher/executor/write/identity_fields.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::TextMap;

TEST(IdentityAliases, TypesTakeTheirOwnDeclarations) {
  const TextMap<std::string> ids = {{"Product", "code"}, {"Both", "key"}};
  const TextMap<std::string> titles = {{"Both", "key"}, {"Story", "headline"}};
  struct Case {
    const char* type;
    std::optional<std::string> id_alias;
    std::optional<std::string> title_alias;
  };
  // The cases cover a type with only an id alias, one with only a title alias, one whose two
  // aliases are the same field, and one that declares nothing.
  const Case cases[] = {
      {"Product", "code", std::nullopt},
      {"Story", std::nullopt, "headline"},
      {"Both", "key", "key"},
      {"Missing", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const auto aliases = IdentityAliases::for_type(ids, titles, c.type);
    EXPECT_EQ(aliases.id_alias, c.id_alias);
    EXPECT_EQ(aliases.title_alias, c.title_alias);
  }
  const auto none = IdentityAliases::for_type({}, {}, "Product");
  EXPECT_FALSE(none.id_alias || none.title_alias);
}

// Names are compared exactly, so Headline stays as it is, and a name that is no alias passes
// through unchanged. When one field is both aliases, id wins: key becomes id.
TEST(IdentityAliases, CanonicalNamesComeFromTheAliasesIdFirst) {
  const IdentityAliases story{.id_alias = std::nullopt, .title_alias = "headline"};
  const IdentityAliases both{.id_alias = "key", .title_alias = "key"};
  EXPECT_EQ(story.canonical_name("headline"), "title");
  EXPECT_EQ(story.canonical_name("title"), "title");
  EXPECT_EQ(story.canonical_name("id"), "id");
  EXPECT_EQ(story.canonical_name("Headline"), "Headline");
  EXPECT_EQ(both.canonical_name("key"), "id");
  EXPECT_EQ(IdentityAliases{}.canonical_name("name"), "name");
}

// The properties of the first MERGE clause of `text`.
ast::PropertyList merge_properties(const std::string& text) {
  const ast::CypherQuery query = cypher::testing::parsed_query(text);
  // Each std::get throws on another form, so the text must start with a MERGE whose pattern starts
  // with a node.
  const auto& merge = std::get<ast::MergeClause>(query.clauses.front().form);
  const auto& node = std::get<ast::CreateNodePattern>(merge.pattern.elements.front().kind);
  return node.properties;
}

// The same reference is given twice to show the difference: under code, the id alias, it stays a
// node reference, while under owner it becomes Ann, the title of node 0. The alias label turns
// into title, and 1 + 1 arrives evaluated as 2.
TEST(MergeExpectedProps, CanonicalNamesWithTitlesInPlaceOfReferencesButTheId) {
  testing::StoredGraph stored(testing::StoredAs::OwnMap,
                                    {{"Person", Value::int64(1), Value::string("Ann"), {}}}, {},
                                    [](dir_graph::DirGraph&) {});
  // Node 0 is the single Person stored above.
  const QueryParams params = {{"ref", Value::node_ref(0)}};
  const auto executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  const IdentityAliases product{.id_alias = "code", .title_alias = "label"};
  const auto properties = merge_properties("MERGE (p:Product {code: $ref, label: 'x', owner: $ref, n: 1 + 1})");

  const auto expected = merge_expected_props(properties, product, executor, ResultRow{});
  ASSERT_TRUE(expected.has_value()) << expected.error();
  ASSERT_EQ(expected->size(), 4u);
  // Entries keep the order in which the pattern writes them.
  const std::vector<std::string> names = {"id", "title", "owner", "n"};
  const std::vector<Value> values = {Value::node_ref(0), Value::string("x"), Value::string("Ann"), Value::int64(2)};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ((*expected)[i].first, names[i]);
    // The debug text includes the kind of value, so a reference left in place of the title would
    // not pass for it.
    EXPECT_EQ(datatypes::debug_string((*expected)[i].second), datatypes::debug_string(values[i]));
  }
}

// The first property evaluates, the second names a parameter that was not given. The caller gets
// the error, which mentions the parameter, and no partial list.
TEST(MergeExpectedProps, AnEvaluationErrorEndsTheList) {
  testing::StoredGraph stored(testing::StoredAs::OwnMap, {}, {}, [](dir_graph::DirGraph&) {});
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  const auto expected =
      merge_expected_props(merge_properties("MERGE (p:P {a: 1, b: $missing})"), IdentityAliases{}, executor, {});
  ASSERT_FALSE(expected.has_value());
  EXPECT_NE(expected.error().find("missing"), std::string::npos) << expected.error();
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
