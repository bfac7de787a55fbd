/*
 * Pins down how schema records are written to JSON and read back, by gathering them in a local
 * Head struct with its own read_value and write_value. full_head() fills the records with present,
 * absent and nested members. The first test sends that value through the streaming writer, which
 * keeps field order, and through a json::Value tree, whose keys come out sorted, and compares what
 * is decoded with the original. The later tests cover the older connection form, the members that
 * may be missing, and the error text and position for malformed input.
 */
#include "ombrel/graph/schema/schema_json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/tables/tables_json.hpp"

namespace ombrel::graph::schema {
namespace {

using tables::PropertyShape;
using tables::ScalarShape;
using tables::TablePropertyMeta;

// The records as a metadata head holds them.
struct Head {
  std::optional<SchemaDefinition> schema_definition;
  std::unordered_map<std::string, ConnectionTypeInfo> connection_type_metadata;
  std::map<std::string, TablePropertyMeta> table_property_meta;
  std::map<std::string, PropertyShape> property_shapes;
  std::unordered_map<std::string, SpatialConfig> spatial_configs;
  std::unordered_map<std::string, TemporalConfig> temporal_node_configs;
  std::unordered_map<std::string, std::vector<TemporalConfig>> temporal_edge_configs;
  // An absent list and an empty one are different states: the first is omitted on writing, the
  // second is written as [].
  std::optional<std::vector<ConnectivityTriple>> type_connectivity;

  // Compares member by member, so the round-trip test notices a loss in any of the records. The
  // unordered maps compare by content, not by iteration order.
  friend bool operator==(const Head&, const Head&) = default;
};

// Each field is registered as defaulted, so a missing one leaves the value that a new Head has,
// and {} decodes to an empty Head.
json::Status read_value(json::Reader& in, Head& out) {
  return json::Fields("FileMetadata")
      .defaulted("schema_definition", out.schema_definition)
      .defaulted("connection_type_metadata", out.connection_type_metadata)
      .defaulted("table_property_meta", out.table_property_meta)
      .defaulted("property_shapes", out.property_shapes)
      .defaulted("spatial_configs", out.spatial_configs)
      .defaulted("temporal_node_configs", out.temporal_node_configs)
      .defaulted("temporal_edge_configs", out.temporal_edge_configs)
      .defaulted("type_connectivity", out.type_connectivity)
      .read(in);
}

// Members go out in call order, which the text expected for an empty Head depends on. A missing
// schema is written as null and an empty unordered map as {}.
void write_value(json::Writer& out, const Head& v) {
  out.begin_object();
  out.member("schema_definition", v.schema_definition);
  out.member("connection_type_metadata", v.connection_type_metadata);
  // Empty maps are skipped here and on the next line, so the key is absent from the text; the
  // reader's default restores the empty map.
  if (!v.table_property_meta.empty()) out.member("table_property_meta", v.table_property_meta);
  if (!v.property_shapes.empty()) out.member("property_shapes", v.property_shapes);
  out.member("spatial_configs", v.spatial_configs);
  out.member("temporal_node_configs", v.temporal_node_configs);
  out.member("temporal_edge_configs", v.temporal_edge_configs);
  out.member_if_present("type_connectivity", v.type_connectivity);
  out.end_object();
}

// Pairs a filled record with a bare one in several maps (Track with Genre, BY with EMPTY, Venue
// with Bare), so one round trip covers members that are set and members that are missing.
Head full_head() {
  Head head;
  SchemaDefinition schema;
  // The braces fill the struct by position: required fields, optional fields, types, primary key,
  // unique, layer, auto timestamp. Reordering the struct's members would change what this
  // initializer means.
  schema.node_schemas["Track"] = {{"path"}, {"bpm"}, {{"bpm", "Float"}, {"path", "String"}}, "path",
                                  std::vector<std::vector<std::string>>{{"path"}}, "core", true};
  schema.node_schemas["Genre"] = {{}, {}, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  schema.connection_schemas["BY"] = {"Track", "Artist", "many", {"role"}, {{"role", "String"}}, false};
  head.schema_definition = schema;
  head.connection_type_metadata["BY"] = {{"Track", "Album"}, {"Artist"}, {{"role", "String"}, {"order", "Int64"}}};
  head.connection_type_metadata["EMPTY"] = {};
  head.table_property_meta["Track.stems"] = {{"name", "gain"}, {{"gain", "Float"}, {"name", "String"}}, {{"gain"}}};
  // The literal is split after \x1f because a hex escape takes in the hex digits that follow it:
  // the c of cues would be read as part of the number. The f of flags needs the same split.
  head.property_shapes["Track\x1f" "cues"] = PropertyShape::list(PropertyShape::map(
      {{"at", {PropertyShape::scalar(ScalarShape::Float), true}},
       {"label", {PropertyShape::scalar(ScalarShape::String), false}}}));
  head.property_shapes["Track\x1f" "flags"] =
      PropertyShape::list(PropertyShape::list(PropertyShape::scalar(ScalarShape::Boolean)));
  head.spatial_configs["Venue"] = {std::pair<std::string, std::string>{"lat", "lon"}, "wkt", {{"door", {"dlat", "dlon"}}},
                                   {{"area", "area_wkt"}}};
  head.spatial_configs["Bare"] = {};
  head.temporal_node_configs["Track"] = {"from", "to"};
  head.temporal_edge_configs["BY"] = {{"since", "until"}, {"a", "b"}};
  // This count is 2^64 - 1, the largest 64-bit unsigned value, so a passage through a signed
  // integer or a double would change it and fail the equality check.
  head.type_connectivity = std::vector<ConnectivityTriple>{{"Track", "BY", "Artist", 18446744073709551615ULL}};
  return head;
}

// True when every object in `value` has its keys in ascending byte order.
bool keys_sorted(const json::Value& value) {
  // Recurses through arrays as well as objects, since an unsorted object may sit inside a list. A
  // scalar is neither, falls through both branches and counts as sorted.
  if (const auto* array = value.as_array()) {
    for (const auto& element : *array) {
      if (!keys_sorted(element)) return false;
    }
  }
  if (const auto* object = value.as_object()) {
    for (std::size_t i = 0; i < object->size(); ++i) {
      // The strict comparison also rejects two equal neighbours, so a repeated key fails. The
      // first key has no predecessor, hence the guard on i.
      if (i > 0 && !((*object)[i - 1].first < (*object)[i].first)) return false;
      if (!keys_sorted((*object)[i].second)) return false;
    }
  }
  return true;
}

std::vector<std::string> keys_of(const json::Value& object) {
  // The argument must be an object, as as_object() is dereferenced unchecked. Keys come back in
  // the order the Value holds them, which lets callers test the order of parsed text.
  std::vector<std::string> keys;
  for (const auto& [key, value] : *object.as_object()) keys.push_back(key);
  return keys;
}

TEST(SchemaJson, HeadRoundTripsInStreamAndTreeForm) {
  const Head head = full_head();
  // The stream text is pretty and the tree text compact, so the reader meets input both with and
  // without extra whitespace.
  const std::string stream = json::encode(head, json::Layout::kPretty);
  const auto from_stream = json::decode<Head>(stream);
  ASSERT_TRUE(from_stream) << from_stream.error().message();
  EXPECT_EQ(*from_stream, head);

  const json::Value tree = to_tree(head);
  EXPECT_TRUE(keys_sorted(tree));
  const std::string compact = tree.to_text(json::Layout::kCompact);
  const auto from_tree = json::decode<Head>(compact);
  ASSERT_TRUE(from_tree) << from_tree.error().message();
  EXPECT_EQ(*from_tree, head);
  EXPECT_NE(compact.find(R"("Track\u001fcues":{"List":{"Map":{"at":[{"Scalar":"Float"},true],)"
                         R"("label":[{"Scalar":"String"},false]}}})"),
            std::string::npos);
  // The tree puts property_types first because its keys are sorted; the stream form checked below
  // starts with source_types.
  EXPECT_NE(compact.find(R"("EMPTY":{"property_types":{},"source_types":[],"target_types":[]})"), std::string::npos);
  // Bare has no member set, and a spatial record leaves absent members out, so the object is
  // empty.
  EXPECT_NE(compact.find(R"("Bare":{})"), std::string::npos);

  // Stream form: keys in field order.
  const json::Value parsed = *json::Value::parse(stream);
  // Parsing keeps the order in which keys stand in the text, so keys_of() shows the order the
  // stream writer emitted.
  const json::Value& track = *parsed.find("schema_definition")->find("node_schemas")->find("Track");
  EXPECT_EQ(keys_of(track), (std::vector<std::string>{"required_fields", "optional_fields", "field_types",
                                                     "primary_key", "unique", "layer", "auto_timestamp"}));
  EXPECT_EQ(keys_of(*parsed.find("schema_definition")->find("connection_schemas")->find("BY")),
            (std::vector<std::string>{"source_type", "target_type", "cardinality", "required_properties",
                                      "property_types", "auto_timestamp"}));
  EXPECT_EQ(keys_of(parsed.find("type_connectivity")->as_array()->front()),
            (std::vector<std::string>{"src", "conn", "tgt", "count"}));
  EXPECT_EQ(keys_of(*parsed.find("spatial_configs")->find("Venue")),
            (std::vector<std::string>{"location", "geometry", "points", "shapes"}));
  EXPECT_EQ(keys_of(*parsed.find("connection_type_metadata")->find("BY")),
            (std::vector<std::string>{"source_types", "target_types", "property_types"}));

  const Head empty;
  // For an empty Head just table_property_meta, property_shapes and type_connectivity disappear;
  // the other members stay as null or {}.
  EXPECT_EQ(json::encode(empty, json::Layout::kCompact),
            R"({"schema_definition":null,"connection_type_metadata":{},"spatial_configs":{},)"
            R"("temporal_node_configs":{},"temporal_edge_configs":{}})");
  EXPECT_EQ(json::decode<Head>("{}"), empty);
}

// The older form names one type per end, the newer one gives a list. A list that is present wins,
// even when empty; a null or missing list falls back to the single name; with neither, the set is
// empty.
TEST(SchemaJson, ConnectionTypeInfoReadsTheOlderFormAndWritesSortedSets) {
  using Set = std::unordered_set<std::string>;
  struct Case {
    const char* text;
    Set sources;
  };
  // In the second row A is dropped in favour of B and C. The empty string counts as a name, the
  // unknown member extra is skipped with its nested content, and the last row gives the record by
  // position, with the single source name first.
  const Case cases[] = {
      {R"({"source_type":"Artist","target_type":"Album"})", {"Artist"}},
      {R"({"source_type":"A","source_types":["B","C"]})", {"B", "C"}},
      {R"({"source_type":"A","source_types":null})", {"A"}},
      {R"({"source_type":"A","source_types":[]})", {}},
      {R"({"property_types":{}})", {}},
      {R"({"source_type":"","extra":[1,{"x":2}]})", {""}},
      {R"(["A",null])", {"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto info = json::decode<ConnectionTypeInfo>(c.text);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->source_types, c.sources);
    EXPECT_TRUE(info->property_types.empty());
  }
  const auto legacy = json::decode<ConnectionTypeInfo>(R"({"source_type":"Artist","target_type":"Album"})");
  // The older form is accepted on reading but written back in the newer one.
  EXPECT_EQ(json::encode(*legacy, json::Layout::kCompact),
            R"({"source_types":["Artist"],"target_types":["Album"],"property_types":{}})");

  // Five names with b repeated leave four in the set. Output is in byte order, so uppercase Z
  // (0x5A) precedes the lowercase names and ab precedes abc.
  const auto repeated = json::decode<ConnectionTypeInfo>(R"({"source_types":["b","abc","Z","ab","b"]})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->source_types.size(), 4u);
  EXPECT_EQ(json::encode(*repeated, json::Layout::kCompact),
            R"({"source_types":["Z","ab","abc","b"],"target_types":[],"property_types":{}})");

  // A repeated key in a map replaces the earlier entry instead of merging with it, so the result
  // is {B} and not {A, B}. A repeated field of a record is refused, as the last test shows.
  const auto twice = json::decode<Head>(R"({"connection_type_metadata":{"BY":{"source_type":"A"},"BY":{"source_type":"B"}}})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->connection_type_metadata.at("BY").source_types, Set{"B"});
}

TEST(SchemaJson, DefaultsOfOptionalMembers) {
  // Just the three collections are given. The four members after them are optional on reading, yet
  // are written as explicit null.
  const auto node = json::decode<NodeSchemaDefinition>(R"({"required_fields":[],"optional_fields":[],"field_types":{}})");
  ASSERT_TRUE(node);
  EXPECT_EQ(*node, NodeSchemaDefinition{});
  EXPECT_EQ(json::encode(*node, json::Layout::kCompact),
            R"({"required_fields":[],"optional_fields":[],"field_types":{},"primary_key":null,"unique":null,)"
            R"("layer":null,"auto_timestamp":null})");
  // The array form may stop after the required members: three of seven elements are enough here.
  const auto positional = json::decode<NodeSchemaDefinition>(R"([["a"],[],{"a":"Int"}])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->required_fields, std::vector<std::string>{"a"});

  const auto connection = json::decode<ConnectionSchemaDefinition>(
      R"({"source_type":"A","target_type":"B","required_properties":[],"property_types":{}})");
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->cardinality, std::nullopt);

  // A spatial record omits unset members where a node schema writes null, so geometry alone shows
  // up.
  SpatialConfig geometry_only;
  geometry_only.geometry = "wkt";
  EXPECT_EQ(json::encode(geometry_only, json::Layout::kCompact), R"({"geometry":"wkt"})");
  EXPECT_EQ(json::decode<SpatialConfig>("{}"), SpatialConfig{});

  // Null and [] must stay apart: null reads as no list, while [] reads as a list with no rows and
  // is written again as [].
  EXPECT_EQ(json::decode<Head>(R"({"type_connectivity":null})")->type_connectivity, std::nullopt);
  const auto empty_rows = json::decode<Head>(R"({"type_connectivity":[]})");
  ASSERT_TRUE(empty_rows->type_connectivity);
  EXPECT_TRUE(empty_rows->type_connectivity->empty());
  EXPECT_NE(json::encode(*empty_rows, json::Layout::kCompact).find(R"("type_connectivity":[])"), std::string::npos);

  // The input leaves out the record's third member and writing adds nothing for it, so the text
  // comes back unchanged.
  const auto meta = json::decode<TablePropertyMeta>(R"({"columns":["a"],"dtypes":{"a":"Int"}})");
  ASSERT_TRUE(meta);
  EXPECT_EQ(json::encode(*meta, json::Layout::kCompact), R"({"columns":["a"],"dtypes":{"a":"Int"}})");
}

TEST(SchemaJson, MalformedHeadsAreRefusedWithPositions) {
  // A head whose shape sits under `lists` List wrappers: lists + 3 nested objects.
  const auto nested = [](int lists) {
    // The Scalar object and the two outer objects account for the three extra levels, so 125
    // wrappers make 128. The closing braces end the List wrappers first, then the two outer
    // objects.
    std::string text = R"({"property_shapes":{"T\u001fp":)";
    for (int i = 0; i < lists; ++i) text += R"({"List":)";
    text += R"({"Scalar":"Integer"})";
    return text + std::string(static_cast<std::size_t>(lists), '}') + "}}";
  };
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Columns count from 1 and point at the character where the fault became certain. For the
  // missing field that is the brace closing the T record, at 48; for the duplicate it is the quote
  // ending the second valid_from key, at 60; the short array form fails at its closing bracket, at
  // 83.
  const Case cases[] = {
      {"missing field", R"({"temporal_node_configs":{"T":{"valid_from":"a"}}})",
       "missing field `valid_to` at line 1 column 48"},
      {"duplicate field", R"({"temporal_node_configs":{"T":{"valid_from":"a","valid_from":"b"}}})",
       "duplicate field `valid_from` at line 1 column 60"},
      {"short array form", R"({"schema_definition":{"node_schemas":{},"connection_schemas":{"C":["A","B",null,[]]}}})",
       "invalid length 4, expected struct ConnectionSchemaDefinition with 6 elements at line 1 column 83"},
      {"short legacy array", R"({"connection_type_metadata":{"C":["A"]}})",
       "invalid length 1, expected struct Legacy with 5 elements at line 1 column 38"},
      {"record of another type", R"({"spatial_configs":{"V":"x"}})",
       "invalid type: string \"x\", expected struct SpatialConfig at line 1 column 27"},
      {"unknown shape variant", R"({"property_shapes":{"k":{"Set":{"Scalar":"String"}}}})",
       "unknown variant `Set`, expected one of `List`, `Map`, `Scalar` at line 1 column 30"},
      {"unknown scalar kind", R"({"property_shapes":{"k":{"Scalar":"integer"}}})",
       "unknown variant `integer`, expected one of `String`, `Integer`, `Float`, `Boolean`, `DateTime` at line 1 "
       "column 43"},
      {"bare shape", R"({"property_shapes":{"k":"List"}})",
       "invalid type: unit variant, expected newtype variant at line 1 column 30"},
      {"map entry without flag", R"({"property_shapes":{"k":{"Map":{"a":[{"Scalar":"String"}]}}}})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 57"},
      {"negative count", R"({"type_connectivity":[{"src":"a","conn":"b","tgt":"c","count":-1}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 64"},
      {"fractional count", R"({"type_connectivity":[["a","b","c",2.5]]})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 38"},
      {"nesting past the limit", nested(125), "recursion limit exceeded at line 1 column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto head = json::decode<Head>(c.text);
    ASSERT_FALSE(head);
    // Compares just the start of the message, so the nesting case can leave out its column number.
    // The assertion above comes first because error() may be used only on a failed result.
    EXPECT_EQ(head.error().message().substr(0, c.error.size()), c.error);
  }
  const auto at_limit = json::decode<Head>(nested(124));  // 127 levels are still read
  EXPECT_TRUE(at_limit) << at_limit.error().message();
}

}  // namespace
}  // namespace ombrel::graph::schema
