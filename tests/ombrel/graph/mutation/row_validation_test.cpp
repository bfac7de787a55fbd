/*
 * Checks the validation a bulk node load performs before writing. Most cases start from a graph of
 * two Persons, declare one rule, load a small table and compare the error text. A refused load
 * must leave the nodes as they were, which the tests see by comparing a text picture taken before
 * and after. Further tests follow the graph's record of the last constraint violation, and the
 * replacement of node references in list and map cells by the titles of the nodes they point to.
 */
#include "ombrel/graph/mutation/row_validation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/property_shapes.hpp"
#include "ombrel/graph/dir_graph/write_planning.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"

namespace ombrel::graph::mutation::row_validation_test {
namespace {

using constraints::DeclaredType;
using datatypes::ColumnData;
using datatypes::ColumnType;
using datatypes::DataFrame;
using datatypes::PropMap;
using datatypes::Value;
using dir_graph::DirGraph;
using Ints = std::vector<std::optional<std::int64_t>>;
using Texts = std::vector<std::optional<std::string>>;
using Flags = std::vector<std::optional<bool>>;
using Maps = std::vector<std::optional<PropMap>>;
using Lists = std::vector<std::optional<std::vector<Value>>>;

// Takes the columns by value so that their data can be moved into the table. A column the table
// rejects fails the test that built it.
DataFrame frame(std::vector<std::tuple<std::string, ColumnType, ColumnData>> columns) {
  DataFrame table;
  for (auto& [name, type, data] : columns) EXPECT_TRUE(table.add_column(name, type, std::move(data)));
  return table;
}

// Every node with its id, title and properties, for comparing a graph before and after.
std::string picture(const DirGraph& graph) {
  // A single string covers added nodes, changed ids or titles and changed properties in one
  // comparison, and a failed comparison prints both pictures.
  std::string text;
  for (const std::uint32_t node : graph.backend.node_indices()) {
    const auto view = graph.backend.node_view(node);
    text += fmt::format("{} {} {}:", node, datatypes::to_string(graph.backend.get_node_id(node).value_or(Value::null())),
                        datatypes::to_string(graph.backend.get_node_title(node).value_or(Value::null())));
    // Properties are identified by the number of their interned key, which is enough for comparing
    // pictures of the same graph.
    for (const auto& [key, value] : view->property_pairs()) text += fmt::format(" {}={}", key.value, datatypes::to_string(value));
    text += "\n";
  }
  return text;
}

// The index is built from the nodes present now, so values they hold count as taken. It has to be
// called after those nodes are loaded, and building must succeed.
void declare_unique(DirGraph& graph, std::string_view type, std::vector<std::string> properties) {
  auto built = dir_graph::build_unique_index(graph, type, properties);
  ASSERT_TRUE(built);
  graph.unique_indices[{std::string(type), properties}] = std::move(built->index);
}

// Creates the definition and the type's entry when missing and returns a reference to the stored
// entry. Calling it again for the same type reaches the same entry, so a case can set several
// fields in separate calls.
schema::NodeSchemaDefinition& node_schema(DirGraph& graph, const std::string& type) {
  if (!graph.schema_definition) graph.schema_definition.emplace();
  return graph.schema_definition->node_schemas[type];
}

// A graph holding Person 1 (email a@x) and Person 2 (email b@x).
DirGraph people() {
  // No title field is named in this load, so each Person's title is its id, which the reference
  // tests below rely on.
  DirGraph graph;
  EXPECT_TRUE(add_nodes(graph,
                        frame({{"id", ColumnType::Int64, Ints{1, 2}},
                               {"email", ColumnType::String, Texts{"a@x", "b@x"}},
                               {"genre", ColumnType::String, Texts{"g", "g"}}}),
                        "Person", "id", std::nullopt, std::nullopt));
  return graph;
}

// Shared by the cases that fail for a missing genre: an empty cell, no such column, and a
// provisional marker that is text instead of a Boolean.
const char* kNotNullGenre =
    "a node with label 'Person' must have the property 'genre' \u2014 the NOT NULL constraint on Person.genre rejects "
    "the write. Supply a non-null 'genre', or drop the requirement from the node type's schema.";

// Persons 10.. with distinct emails e0@x.., then repeats of e150@x (row 250) and e10@x (row 300).
DataFrame many_emails_with_repeats() {
  Ints ids;
  Texts emails;
  // Row 250 repeats a value first seen in row 150, and row 300 one first seen in row 10. The error
  // must name e150@x, because the row that repeats first decides and not the value that appeared
  // first.
  for (std::int64_t i = 0; i < 320; ++i) {
    ids.push_back(10 + i);
    emails.push_back(fmt::format("e{}@x", i == 250 ? 150 : i == 300 ? 10 : i));
  }
  return frame({{"id", ColumnType::Int64, std::move(ids)}, {"email", ColumnType::String, std::move(emails)}});
}

TEST(RowValidation, RefusesTheFirstFailingRowAndWritesNothing) {
  struct Case {
    const char* name;
    // Runs on the graph that already holds the two Persons, so a unique constraint declared here
    // knows the emails a@x and b@x.
    std::function<void(DirGraph&)> declare;
    DataFrame table;
    std::optional<std::string> error;  // none: the load passes
  };
  // Both existing Persons have a genre, so the rule concerns only the rows being loaded.
  const auto require_genre = [](DirGraph& g) { node_schema(g, "Person").required_fields = {"genre"}; };
  // The node with id 2 holds b@x. A row with id 5 and that email is refused, while a row with id 2
  // and the same email passes, as the node only keeps its own value.
  const auto unique_email = [](DirGraph& g) { declare_unique(g, "Person", {"email"}); };
  // In several cases an early row passes and a later one fails. A null age meets the declared type
  // before the 3 in the next row breaks it, and a null email claims nothing between two rows with
  // c@x. A row without an id is left out of validation altogether, so its email does not clash
  // with the same email in a later row. Under a constraint on two properties the pair has to
  // repeat, so c@x with "b" is accepted between the two rows with "a".
  const Case cases[] = {
      {"duplicate primary key", [](DirGraph& g) { node_schema(g, "Person").primary_key = "id"; },
       frame({{"id", ColumnType::Int64, Ints{7, 8, 7}}}),
       "duplicate primary key: node type 'Person' declares a primary key but the input has more than one row with id "
       "7. Deduplicate the input before add_nodes, or drop the primary-key declaration."},
      {"required property absent", require_genre,
       frame({{"id", ColumnType::Int64, Ints{5}}, {"genre", ColumnType::String, Texts{std::nullopt}}}), kNotNullGenre},
      {"required property without a column", require_genre, frame({{"id", ColumnType::Int64, Ints{5}}}), kNotNullGenre},
      {"provisional true exempts", require_genre,
       frame({{"id", ColumnType::Int64, Ints{5}}, {"_provisional", ColumnType::Boolean, Flags{true}}}), std::nullopt},
      {"provisional text does not exempt", require_genre,
       frame({{"id", ColumnType::Int64, Ints{5}}, {"_provisional", ColumnType::String, Texts{"true"}}}), kNotNullGenre},
      {"required type never fails", [](DirGraph& g) { node_schema(g, "Person").required_fields = {"type"}; },
       frame({{"id", ColumnType::Int64, Ints{5}}}), std::nullopt},
      {"required title reads the id when it is the title",
       [](DirGraph& g) { node_schema(g, "Person").required_fields = {"title", "id"}; },
       frame({{"id", ColumnType::Int64, Ints{5}}}), std::nullopt},
      {"required primary key is a node key",
       [](DirGraph& g) {
         // The property is both required and the primary key, and that combination makes the
         // message speak of a NODE KEY instead of a NOT NULL constraint.
         node_schema(g, "Person").required_fields = {"code"};
         node_schema(g, "Person").primary_key = "code";
       },
       frame({{"id", ColumnType::Int64, Ints{5}}}),
       "a node with label 'Person' must have the property 'code' \u2014 the NODE KEY constraint on Person.code rejects "
       "the write. Supply a non-null 'code', or drop the requirement from the node type's schema."},
      {"declared type", [](DirGraph& g) { g.ddl_property_type_constraints["Person"]["age"] = DeclaredType::Float; },
       frame({{"id", ColumnType::Int64, Ints{5, 6}}, {"age", ColumnType::Int64, Ints{std::nullopt, 3}}}),
       dir_graph::type_violation(DeclaredType::Float, "Person", "age", datatypes::Kind::Int64)->message()},
      {"unique value another node holds", unique_email,
       frame({{"id", ColumnType::Int64, Ints{5}}, {"email", ColumnType::String, Texts{"b@x"}}}),
       "a node with label 'Person' and property 'email' = 'b@x' already exists \u2014 the UNIQUE constraint on "
       "Person.email rejects the duplicate. Use MERGE to upsert an existing node instead of CREATE."},
      {"two rows sharing a new unique value fail on the second", unique_email,
       frame({{"id", ColumnType::Int64, Ints{5, 6, 7}}, {"email", ColumnType::String, Texts{"c@x", std::nullopt, "c@x"}}}),
       "a node with label 'Person' and property 'email' = 'c@x' already exists \u2014 the UNIQUE constraint on "
       "Person.email rejects the duplicate. Use MERGE to upsert an existing node instead of CREATE."},
      {"the earliest repeating row among many values fails", unique_email, many_emails_with_repeats(),
       "a node with label 'Person' and property 'email' = 'e150@x' already exists \u2014 the UNIQUE constraint on "
       "Person.email rejects the duplicate. Use MERGE to upsert an existing node instead of CREATE."},
      {"a repeat under a constraint no node holds a value of", [](DirGraph& g) { declare_unique(g, "Person", {"code"}); },
       frame({{"id", ColumnType::Int64, Ints{5, 6, 7, 8}}, {"code", ColumnType::String, Texts{"k1", "k2", "k3", "k2"}}}),
       "a node with label 'Person' and property 'code' = 'k2' already exists \u2014 the UNIQUE constraint on "
       "Person.code rejects the duplicate. Use MERGE to upsert an existing node instead of CREATE."},
      {"a row without an id claims nothing", unique_email,
       frame({{"id", ColumnType::Int64, Ints{std::nullopt, 6}}, {"email", ColumnType::String, Texts{"c@x", "c@x"}}}),
       std::nullopt},
      {"pairs under a two-property constraint", [](DirGraph& g) { declare_unique(g, "Person", {"email", "genre"}); },
       frame({{"id", ColumnType::Int64, Ints{5, 6, 7}},
              {"email", ColumnType::String, Texts{"c@x", "c@x", "c@x"}},
              {"genre", ColumnType::String, Texts{"a", "b", "a"}}}),
       "a node with label 'Person' and properties 'email' = 'c@x', 'genre' = 'a' already exists \u2014 the UNIQUE "
       "constraint on Person.(email, genre) rejects the duplicate. Use MERGE to upsert an existing node instead of "
       "CREATE."},
      {"a node keeping its own unique value", unique_email,
       frame({{"id", ColumnType::Int64, Ints{2}}, {"email", ColumnType::String, Texts{"b@x"}}}), std::nullopt},
      {"rows without an id are not validated", require_genre, frame({{"id", ColumnType::Int64, Ints{std::nullopt}}}),
       std::nullopt},
      {"shape error in row 0",
       [](DirGraph& g) {
         // The shape asks for a list of maps that each have a text title. Element 0 has one and
         // elements 1 and 2 do not, so the error names tracks[1], the first that fails.
         g.property_shapes[dir_graph::property_shape_key("Person", "tracks")] = tables::PropertyShape::list(
             tables::PropertyShape::map({{"title", {tables::PropertyShape::scalar(tables::ScalarShape::String), true}}}));
       },
       frame({{"id", ColumnType::Int64, Ints{5}},
              {"tracks", ColumnType::List,
               Lists{std::vector<Value>{Value::map(PropMap::from_borrowed({{"title", Value::string("a")}})),
                                        Value::map(PropMap{}), Value::map(PropMap{})}}}}),
       "add_nodes row 0: tracks[1].title: required key is missing"},
      {"shape of another type", [](DirGraph& g) {
         // The shape is registered for "Other", so loading a Person with a meta map that does not
         // fit it must pass.
         g.property_shapes[dir_graph::property_shape_key("Other", "meta")] = tables::PropertyShape::map({});
       },
       frame({{"id", ColumnType::Int64, Ints{5}}, {"meta", ColumnType::Map, Maps{PropMap::from_borrowed({{"k", Value::int64(1)}})}}}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Every case gets a new graph, so neither its rule nor its rows can affect the next one.
    DirGraph graph = people();
    c.declare(graph);
    // Taken after the rule is declared, so the only step between the two pictures is the load.
    const std::string before = picture(graph);
    // The cases are const and the load takes its table by move, so a copy is handed over.
    DataFrame table = c.table;
    const auto report = add_nodes(graph, std::move(table), "Person", "id", std::nullopt, std::nullopt);
    if (!c.error.has_value()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // successful report.
      EXPECT_TRUE(report.has_value()) << c.name << ": " << report.error();
      continue;
    }
    ASSERT_FALSE(report.has_value()) << c.name;
    EXPECT_EQ(report.error(), *c.error) << c.name;
    // Validation covers the whole table before the first write. Rows that precede the failing one
    // must not have been stored either.
    EXPECT_EQ(picture(graph), before) << c.name;
  }
}

// Follows last_violation through three loads in turn: a constraint refusal sets it, a passing load
// clears it, and a shape refusal leaves it empty. The order matters, since the last check starts
// from the cleared state.
TEST(RowValidation, ConstraintRefusalsAreRecordedAsTheLastViolation) {
  DirGraph graph = people();
  node_schema(graph, "Person").required_fields = {"genre"};
  // The row has no genre column, which breaks the rule declared above.
  const auto refused = add_nodes(graph, frame({{"id", ColumnType::Int64, Ints{5}}}), "Person", "id", std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(graph.last_violation.has_value());
  // The recorded message is the same text the caller receives.
  EXPECT_EQ(graph.last_violation->message, refused.error());
  // A passing load clears it.
  ASSERT_TRUE(add_nodes(graph, frame({{"id", ColumnType::Int64, Ints{5}}, {"genre", ColumnType::String, Texts{"g"}}}),
                        "Person", "id", std::nullopt, std::nullopt));
  EXPECT_FALSE(graph.last_violation.has_value());
  // A shape refusal is not a constraint violation.
  graph.property_shapes[dir_graph::property_shape_key("Person", "meta")] = tables::PropertyShape::map({});
  // A map shape without keys does not accept the key "k", so this load is refused. The row has no
  // genre either, yet the absence of a recorded violation shows that the shape refusal is the one
  // reported.
  ASSERT_FALSE(add_nodes(graph, frame({{"id", ColumnType::Int64, Ints{6}}, {"meta", ColumnType::Map, Maps{PropMap::from_borrowed({{"k", Value::int64(1)}})}}}),
                         "Person", "id", std::nullopt, std::nullopt));
  EXPECT_FALSE(graph.last_violation.has_value());
}

TEST(AddNodesReferences, ListAndMapCellsStoreTitlesOfReferencedNodes) {
  DirGraph graph = people();
  // Node 0 gets a title that differs from its id, so the result tells which of the two was stored.
  // Node 1 keeps its id 2 as its title.
  graph.backend.set_node_title(0, Value::string("Ann"));
  // References are replaced inside the list while the plain value 9 stays as it is. The second row
  // has no list and an empty map, so cells with nothing to replace go through the same load.
  Lists lists{std::vector<Value>{Value::node_ref(0), Value::int64(9)}, std::nullopt};
  Maps maps{PropMap::from_borrowed({{"who", Value::node_ref(1)}}), PropMap{}};
  ASSERT_TRUE(add_nodes(graph,
                        frame({{"id", ColumnType::Int64, Ints{10, 11}}, {"friends", ColumnType::List, lists},
                               {"meta", ColumnType::Map, maps}}),
                        "Fan", "id", std::nullopt, std::nullopt));
  // The node is found by its id, so the test does not depend on the index the load gave it.
  const auto fan = graph.id_indices.lookup("Fan", Value::int64(10));
  ASSERT_TRUE(fan);
  const auto key = [](std::string_view name) { return storage::InternedKey::from_name(name); };
  EXPECT_EQ(datatypes::to_string(*graph.backend.get_node_property(*fan, key("friends"))),
            datatypes::to_string(Value::list({Value::string("Ann"), Value::int64(9)})));
  // The reference to node 1 becomes the integer 2 and not a text, because that node's title is its
  // id.
  EXPECT_EQ(datatypes::to_string(*graph.backend.get_node_property(*fan, key("meta"))),
            datatypes::to_string(Value::map(PropMap::from_borrowed({{"who", Value::int64(2)}}))));
}

// The id is a list containing a reference, and no title field is named, so the title is derived
// from the id. The title gets "Ann" in place of the reference, while the stored id keeps the
// reference itself.
TEST(AddNodesReferences, AListIdIsItsOwnTitleWithReferencesResolved) {
  DirGraph graph = people();
  graph.backend.set_node_title(0, Value::string("Ann"));
  Lists ids{std::vector<Value>{Value::node_ref(0)}};
  ASSERT_TRUE(add_nodes(graph, frame({{"id", ColumnType::List, ids}}), "Tag", "id", std::nullopt, std::nullopt));
  const auto tag = *graph.type_indices.get("Tag");
  // Exactly one Tag must exist before the first entry is read, since front() needs a non-empty
  // list.
  ASSERT_EQ(tag.size(), 1u);
  const std::uint32_t node = tag.to_vec().front();
  EXPECT_EQ(datatypes::to_string(*graph.backend.get_node_title(node)), datatypes::to_string(Value::list({Value::string("Ann")})));
  EXPECT_EQ(datatypes::to_string(*graph.backend.get_node_id(node)), datatypes::to_string(Value::list({Value::node_ref(0)})))
      << "ids are used as given";
}

}  // namespace
}  // namespace ombrel::graph::mutation::row_validation_test
