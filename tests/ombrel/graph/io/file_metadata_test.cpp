/*
 * Exercises the metadata head of a graph file in both directions: JSON text decoded into a
 * FileMetadata, and a FileMetadata written out as text. Decoding goes through one helper that
 * passes the label "v6", which then appears in the expected error texts. The writer tests build a
 * record in memory, check the text, then read it back to show that what was left out returns as
 * its absent value. Expected texts are compared byte for byte, so key order and spacing are part
 * of what they pin.
 */
#include "ombrel/graph/io/file_metadata.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/json/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::io {
namespace {

// The result is built from the text's own pointer and length, so the text has to stay alive while
// the bytes are in use.
Bytes span_of(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

std::expected<FileMetadata, IoError> decode(std::string_view text) { return decode_metadata_json(span_of(text), "v6"); }

// The keys of every object in `text`, checked to be in ascending byte order at every depth.
bool keys_sorted_everywhere(const common::json::Value& value) {
  // A scalar is neither an object nor an array, so it falls through both branches and counts as
  // sorted.
  if (const auto* object = value.as_object()) {
    const auto& members = *object;
    for (std::size_t i = 1; i < members.size(); ++i) {
      // The comparison is strict, so a repeated key fails just as a misplaced one does. Objects
      // with no key or one key pass without any comparison.
      if (!(members[i - 1].first < members[i].first)) return false;
    }
    for (const auto& [key, child] : members) {
      if (!keys_sorted_everywhere(child)) return false;
    }
  }
  if (const auto* array = value.as_array()) {
    for (const auto& child : *array) {
      if (!keys_sorted_everywhere(child)) return false;
    }
  }
  return true;
}

TEST(FileMetadata, AnEmptyHeadTakesTheAbsentValues) {
  auto m = decode("{}");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->core_data_version, 0u);
  EXPECT_EQ(m->library_version, "");
  EXPECT_FALSE(m->storage_mode.has_value());
  EXPECT_FALSE(m->cdc_handoff.has_value());
  // A missing threshold takes the default 0.3, while the explicit null below gives no value. The
  // two must stay apart, because the writer puts null for a threshold it cannot express, and
  // reading that as 0.3 would change the setting.
  EXPECT_EQ(m->auto_vacuum_threshold, 0.3);
  EXPECT_EQ(m->timeseries_data_version, 2u);
  EXPECT_EQ(m->ontology.version, 0u);
  auto null_threshold = decode(R"({"auto_vacuum_threshold":null})");
  ASSERT_TRUE(null_threshold.has_value());
  EXPECT_FALSE(null_threshold->auto_vacuum_threshold.has_value());
  // The array form gives the fields by position: 3 goes to core_data_version, "0.17.1" to
  // library_version and null to the third field. Fields beyond the end of the array keep their
  // absent values, as the threshold shows.
  auto array = decode(R"([3, "0.17.1", null])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->core_data_version, 3u);
  EXPECT_EQ(array->library_version, "0.17.1");
  EXPECT_EQ(array->auto_vacuum_threshold, 0.3);
  // Whitespace after the closing brace is accepted, whereas other text there is refused in the
  // next test.
  auto padded = decode("{}  \n ");
  EXPECT_TRUE(padded.has_value());
  // An unknown key is skipped together with its nested value, and reading goes on with the key
  // behind it.
  auto unknown = decode(R"({"comment":{"any":[1,2]},"checkpoint_lsn":7})");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->checkpoint_lsn, 7u);
}

TEST(FileMetadata, MalformedHeadsAreRefusedWithTheReadersDetail) {
  struct Case {
    std::string head;
    std::string start;
  };
  // The heads break one rule each: a key given twice, a section without a required field, text
  // after the closing brace, null for a field that does not take it, and a constraint kind outside
  // the known names.
  const std::vector<Case> cases = {
      {R"({"storage_mode":"mapped","storage_mode":"disk"})", "failed to parse v6 metadata: duplicate field `storage_mode`"},
      {R"({"column_sections":[{"type_name":"T","compressed_size":1,"columns":{}}]})",
       "failed to parse v6 metadata: missing field `row_count`"},
      {"{} x", "failed to parse v6 metadata: trailing characters"},
      {R"({"checkpoint_lsn":null})", "failed to parse v6 metadata: invalid type: null"},
      {R"({"constraint_names":{"c":{"kind":"node_key","node_type":"T","properties":[]}}})",
       "failed to parse v6 metadata: unknown variant `node_key`"},
  };
  for (const Case& c : cases) {
    auto m = decode(c.head);
    ASSERT_FALSE(m.has_value()) << c.head;
    EXPECT_TRUE(has_kind(m.error(), IoKind::InvalidData));
    // Just the start is compared, so the detail that follows it can vary without breaking a case.
    EXPECT_EQ(m.error().message().substr(0, c.start.size()), c.start) << m.error().message();
  }
}

TEST(FileMetadata, TooManyColumnSectionsAreRefused) {
  std::string head = R"({"column_sections":[)";
  // The loop includes kMaxColumnSections itself and so writes one section more than the limit. The
  // sections use the positional form (name, two numbers, empty columns), and the first goes in
  // without a leading comma, so the count is what gets refused and not the syntax.
  for (std::size_t i = 0; i <= kMaxColumnSections; ++i) head += i == 0 ? R"(["",0,0,{}])" : R"(,["",0,0,{}])";
  head += "]}";
  auto m = decode(head);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "v6 metadata declares too many column sections");
}

TEST(FileMetadata, TheWriterLeavesOutEmptyKeysAndKeepsTheAlwaysWrittenOnes) {
  FileMetadata m;
  // JSON has no NaN. The writer puts null in its place, and reading gives an empty optional back,
  // not a NaN.
  m.auto_vacuum_threshold = std::nan("");
  m.ontology.version = 3;  // no classes: not written
  const std::string pretty = pretty_metadata_json(m);
  for (const char* absent : {"unique_constraint_keys", "constraint_names", "user_schema_version", "checkpoint_lsn",
                             "text_index_compressed_size", "ontology", "section_digests", "storage_mode",
                             "edge_type_counts", "type_connectivity", "cdc_handoff", "managed_labels"}) {
    // The quotes are part of the search, so a key cannot be found by accident inside a longer
    // name.
    EXPECT_EQ(pretty.find(std::string("\"") + absent + "\""), std::string::npos) << absent;
  }
  for (const char* present : {"property_index_keys", "composite_index_keys", "range_index_keys", "node_type_metadata",
                              "parent_types", "timeseries_configs", "column_sections", "embeddings_compressed_size",
                              "vector_index_compressed_size"}) {
    EXPECT_NE(pretty.find(std::string("\"") + present + "\""), std::string::npos) << present;
  }
  EXPECT_NE(pretty.find("\"auto_vacuum_threshold\": null"), std::string::npos);
  // With a start position of 0, rfind can match at the very beginning or not at all, which makes
  // this a prefix check. The pretty form leads with core_data_version, unlike the sorted portable
  // form.
  EXPECT_EQ(pretty.rfind("{\n  \"core_data_version\": 0,\n  \"library_version\": \"\",\n  \"schema_definition\": null", 0),
            0u);
  auto back = read_metadata_record(pretty);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->auto_vacuum_threshold.has_value());
  // The version 3 set above was dropped along with the empty ontology, so it reads back as 0.
  EXPECT_EQ(back->ontology.version, 0u);
}

TEST(FileMetadata, ThePortableFormSortsKeysAtEveryDepthAndRoundTrips) {
  dir_graph::DirGraph graph;
  (*graph.node_type_metadata)["Track"] = {{"title", "String"}, {"bpm", "Int64"}};
  graph.timeseries_configs["Track"] = schema::TimeseriesConfig{"day", {"plays"}, {}, std::nullopt};
  graph.checkpoint_lsn = 9;
  graph.cdc_handoff = cdc::CdcHandoff{2, 5};
  graph.ddl_not_null_constraints.insert({"Track", "title"});
  FileMetadata m = FileMetadata::from_graph(graph);
  // from_graph fills in the data version and library version, where a default FileMetadata writes
  // 0 and an empty string.
  EXPECT_EQ(m.core_data_version, 3u);
  EXPECT_EQ(m.library_version, "0.17.1");
  EXPECT_FALSE(m.storage_mode.has_value());
  m.constraint_names["by_rel"] = {constraints::ConstraintKind::NotNull, constraints::EntityKind::Relationship, "BY",
                                  {"since"}};
  m.constraint_names["uniq"] = {constraints::ConstraintKind::Unique, constraints::EntityKind::Node, "Track", {"id"}};
  m.ddl_property_type_constraints["Track"]["bpm"] = constraints::DeclaredType::Integer;
  m.ontology.classes["Work"] = {};
  m.managed_labels["Work"] = ontology::ManagedLabelState::Open;
  m.section_digests = {{"topology", 1}, {"columns:Track", 2}};
  const std::string head = portable_metadata_json(m);
  // This holds as long as none of the names and values set above contains a space.
  EXPECT_EQ(head.find(' '), std::string::npos);
  auto tree = common::json::Value::parse(head);
  ASSERT_TRUE(tree.has_value());
  EXPECT_TRUE(keys_sorted_everywhere(*tree));
  // In the expected prefix by_rel carries an "entity" key and uniq does not: Node is the value
  // that is left out, and the reader has to restore it, which is checked below.
  EXPECT_EQ(head.rfind(R"({"auto_vacuum_threshold":0.3,"cdc_handoff":{"epoch":2,"last_seq":5},"checkpoint_lsn":9,"column_sections":[],)"
                       R"("composite_index_keys":[],"connection_type_metadata":{},"constraint_names":{"by_rel":)"
                       R"({"entity":"Relationship","kind":"NotNull","node_type":"BY","properties":["since"]},)"
                       R"("uniq":{"kind":"Unique","node_type":"Track","properties":["id"]}},"core_data_version":3,)",
                       0),
            0u)
      << head;
  auto back = decode(head);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->constraint_names, m.constraint_names);
  EXPECT_EQ(back->constraint_names["uniq"].entity, constraints::EntityKind::Node);
  EXPECT_EQ(back->ddl_property_type_constraints, m.ddl_property_type_constraints);
  EXPECT_EQ(back->node_type_metadata, m.node_type_metadata);
  EXPECT_EQ(back->timeseries_configs, m.timeseries_configs);
  EXPECT_EQ(back->ddl_not_null_constraints, m.ddl_not_null_constraints);
  EXPECT_EQ(back->managed_labels, m.managed_labels);
  EXPECT_EQ(back->ontology.classes.size(), 1u);
  EXPECT_EQ(back->section_digests, m.section_digests);
  EXPECT_EQ(back->cdc_handoff, m.cdc_handoff);
  // Writing the decoded record again must give the same bytes. That also covers written fields
  // that have no comparison of their own above.
  EXPECT_EQ(portable_metadata_json(*back), head);
}

}  // namespace
}  // namespace ombrel::graph::io
