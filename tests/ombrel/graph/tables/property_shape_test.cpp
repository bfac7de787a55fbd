/*
 * Checks declared property shapes and the text of validation errors. Shapes are built from
 * scalars, lists and maps, then check_at walks a value against them and returns the first mismatch
 * with a path, or nothing when the value fits. Further tests cover the rendered form of a shape,
 * which also appears inside the undeclared-key message, and the lookup of shapes stored in a graph
 * by type and property. The error tests compare whole strings, so spacing, field order and
 * punctuation are all fixed by them.
 */
#include "ombrel/graph/tables/property_shape.hpp"

#include <gtest/gtest.h>

#include "ombrel/datatypes/validation_error.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/property_shapes.hpp"

namespace ombrel::graph::tables::shape_test {
namespace {

using datatypes::PropMap;
using datatypes::Value;

PropertyShape scalar(ScalarShape kind) { return PropertyShape::scalar(kind); }
// tracks: a list of maps with a required title and optional tags holding a list of texts.
PropertyShape track_list() {
  // The boolean beside each key's shape marks it as required, which render shows as a trailing
  // "!".
  return PropertyShape::list(PropertyShape::map({{"title", {scalar(ScalarShape::String), true}},
                                                 {"tags", {PropertyShape::list(scalar(ScalarShape::String)), false}}}));
}
Value map(std::initializer_list<std::pair<std::string_view, Value>> pairs) { return Value::map(PropMap::from_borrowed(pairs)); }
Value list(std::vector<Value> items) { return Value::list(std::move(items)); }

TEST(PropertyShape, CheckAtReportsTheFirstMismatchWithItsPath) {
  const Value ok_track = map({{"title", Value::string("a")}});
  struct Case {
    const char* name;
    PropertyShape shape;
    Value value;
    std::optional<std::string> expected;
  };
  // Paths grow from the root name "p": a list adds an index counted from 0 and a map adds a dot
  // and the key, so the third track's title is p[2].title. Null fits a scalar, but a list or a map
  // refuses it. A required key holding null is reported as missing before its shape is looked at,
  // while an optional key holding null goes on to its shape and fails there if that is a list.
  const Case cases[] = {
      {"null fits a scalar", scalar(ScalarShape::Float), Value::null(), std::nullopt},
      {"null is not a list", PropertyShape::list(scalar(ScalarShape::String)), Value::null(), "p: expected a list, got Null"},
      {"null is not a map", PropertyShape::map({}), Value::null(), "p: expected a map, got Null"},
      {"integer takes a unique id", scalar(ScalarShape::Integer), Value::unique_id(4), std::nullopt},
      {"float refuses an Int64", scalar(ScalarShape::Float), Value::int64(3), "p: expected float, got Int64"},
      {"datetime takes a timestamp", scalar(ScalarShape::DateTime), Value::timestamp({}), std::nullopt},
      {"string refuses a boolean", scalar(ScalarShape::String), Value::boolean(true), "p: expected string, got Boolean"},
      {"empty list fits", track_list(), list({}), std::nullopt},
      {"third track lacks its title", track_list(),
       list({ok_track, ok_track, map({{"tags", list({})}})}), "p[2].title: required key is missing"},
      {"required key holding null counts as missing", track_list(), list({map({{"title", Value::null()}})}),
       "p[0].title: required key is missing"},
      {"optional key holding null is checked against its shape", track_list(),
       list({map({{"title", Value::string("a")}, {"tags", Value::null()}})}), "p[0].tags: expected a list, got Null"},
      {"inner element kind", track_list(),
       list({map({{"title", Value::string("a")}, {"tags", list({Value::int64(1)})}})}),
       "p[0].tags[0]: expected string, got Int64"},
      // The declared key's mismatch wins over the undeclared key that sorts before it.
      {"undeclared keys come after declared ones", track_list(),
       list({map({{"aaa", Value::int64(1)}, {"title", Value::int64(2)}})}), "p[0].title: expected string, got Int64"},
      {"undeclared key", track_list(), list({map({{"aaa", Value::int64(1)}, {"title", Value::string("t")}})}),
       "p[0].aaa: key is not in the declared shape (map{tags: list<string>, title: string!})"},
      {"keyless map refuses any key", PropertyShape::map({}), map({{"x", Value::null()}}),
       "p.x: key is not in the declared shape (map{})"},
      {"keyless map takes the empty map", PropertyShape::map({}), map({}), std::nullopt},
  };
  // An empty optional means the value fits, so one comparison covers both the accepted and the
  // refused cases.
  for (const Case& c : cases) EXPECT_EQ(c.shape.check_at("p", c.value), c.expected) << c.name;
}

TEST(PropertyShape, Renders) {
  EXPECT_EQ(scalar(ScalarShape::DateTime).render(), "datetime");
  // The keys are already in sorted order here. The "!" follows the shape and not the key, and the
  // optional key carries no mark.
  EXPECT_EQ(PropertyShape::map({{"name", {scalar(ScalarShape::String), true}},
                                {"tags", {PropertyShape::list(scalar(ScalarShape::String)), false}}})
                .render(),
            "map{name: string!, tags: list<string>}");
  // Lists nest without limit on the element kind, so the renderer has to recurse into the element
  // shape.
  EXPECT_EQ(PropertyShape::list(PropertyShape::list(scalar(ScalarShape::Boolean))).render(), "list<list<boolean>>");
}

TEST(PropertyShape, ShapesOfATypeAreItsOwnInPropertyOrder) {
  dir_graph::DirGraph graph;
  // "z" goes in before "a", so the order expected below cannot come from insertion order.
  graph.property_shapes[dir_graph::property_shape_key("Track", "z")] = scalar(ScalarShape::String);
  graph.property_shapes[dir_graph::property_shape_key("Track", "a")] = scalar(ScalarShape::Integer);
  // "Track2" begins with "Track", so a lookup by bare prefix would wrongly return this shape for
  // "Track" as well.
  graph.property_shapes[dir_graph::property_shape_key("Track2", "b")] = scalar(ScalarShape::Float);
  graph.property_shapes["Track"] = scalar(ScalarShape::Float);  // no separator: never matches
  const auto shapes = dir_graph::shapes_for_type(graph, "Track");
  // Two of the four stored entries belong to "Track": the "Track2" shape and the key without a
  // separator are left out.
  ASSERT_EQ(shapes.size(), 2u);
  // The returned name is the property alone, with the type and the separator removed.
  EXPECT_EQ(shapes[0].first, "a");
  EXPECT_EQ(shapes[1].first, "z");
  EXPECT_EQ(dir_graph::shape_for(graph, "Track2", "b"), scalar(ScalarShape::Float));
  // "b" is declared for "Track2", and a lookup under "Track" must not find it.
  EXPECT_FALSE(dir_graph::shape_for(graph, "Track", "b").has_value());
}

TEST(ValidationError, MessagesAndDebugFormsNameTheFieldsInOrder) {
  using V = datatypes::ValidationError;
  struct Case {
    V error;
    const char* message;
    const char* debug;
  };
  // Each error pairs its sentence with its one-line debug form. The sentence may order fields
  // differently: a missing field is named before its type and title, while the debug form keeps
  // node_type, node_title, field. The two spaces before "but" in the endpoint message are part of
  // the expected text.
  const Case cases[] = {
      {V{V::MissingRequiredField{"Track", "t1", "genre"}}, "Missing required field 'genre' on Track node 't1'",
       R"(MissingRequiredField { node_type: "Track", node_title: "t1", field: "genre" })"},
      {V{V::TypeMismatch{"Track", "t1", "bpm", "Float64", "String"}},
       "Type mismatch on Track node 't1': field 'bpm' expected Float64, got String",
       R"(TypeMismatch { node_type: "Track", node_title: "t1", field: "bpm", expected_type: "Float64", actual_type: "String" })"},
      {V{V::InvalidConnectionEndpoint{"ON", "A", "B", "C", "D"}}, "Invalid connection 'ON': expected A->B  but found C->D",
       R"(InvalidConnectionEndpoint { connection_type: "ON", expected_source: "A", expected_target: "B", actual_source: "C", actual_target: "D" })"},
      {V{V::MissingConnectionProperty{"ON", "a", "b", "w"}},
       "Missing required property 'w' on ON connection from 'a' to 'b'",
       R"(MissingConnectionProperty { connection_type: "ON", source_title: "a", target_title: "b", property: "w" })"},
      {V{V::UndefinedNodeType{"Ghost", 4}}, "Node type 'Ghost' (4 nodes) exists in graph but not defined in schema",
       R"(UndefinedNodeType { node_type: "Ghost", count: 4 })"},
      {V{V::UndefinedConnectionType{"X", 2}},
       "Connection type 'X' (2 connections) exists in graph but not defined in schema",
       R"(UndefinedConnectionType { connection_type: "X", count: 2 })"},
  };
  for (const Case& c : cases) {
    // Both are whole-string comparisons, so a changed space or quote fails here.
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(ValidationError, PrettyDebugFormPutsOneFieldALine) {
  using V = datatypes::ValidationError;
  struct Case {
    V error;
    const char* pretty;
  };
  // The pretty form indents by four spaces and puts a comma after the last field too, which the
  // one-line form does not. Text is quoted with inner quotes escaped, so say "hi" gains a
  // backslash before each of its quotes, and counts stay bare.
  const Case cases[] = {
      {V{V::MissingRequiredField{"Track", "say \"hi\"", "genre"}},
       "MissingRequiredField {\n    node_type: \"Track\",\n    node_title: \"say \\\"hi\\\"\",\n    field: \"genre\",\n}"},
      {V{V::UndefinedConnectionType{"X", 2}}, "UndefinedConnectionType {\n    connection_type: \"X\",\n    count: 2,\n}"},
      {V{V::InvalidConnectionEndpoint{"ON", "A", "B", "C", "D"}},
       "InvalidConnectionEndpoint {\n    connection_type: \"ON\",\n    expected_source: \"A\",\n"
       "    expected_target: \"B\",\n    actual_source: \"C\",\n    actual_target: \"D\",\n}"},
  };
  // The argument true selects the multi-line form, and the default used in the test above gives
  // the one-line form.
  for (const Case& c : cases) EXPECT_EQ(c.error.debug(true), c.pretty);
}

}  // namespace
}  // namespace ombrel::graph::tables::shape_test
