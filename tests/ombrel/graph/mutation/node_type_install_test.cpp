/*
 * Checks how a node type's metadata and property schema are installed ahead of its rows. Metadata
 * installation merges the column types into what is known, reports type conflicts as notes and
 * records aliases for unusual id and title fields. Schema installation extends the type's ordered
 * key list and returns the automatic stamps that apply to it. The tests repeat an install on the
 * same type to see what is kept and what is replaced.
 */
#include "ombrel/graph/mutation/node_type_install.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::ColumnType;
using datatypes::DataFrame;
using storage::InternedKey;

// The tables have columns but no rows, as only names and types matter here.
DataFrame table(std::vector<std::pair<std::string, ColumnType>> columns) { return DataFrame(columns); }

TEST(NodeTypeInstall, MetadataNotesMismatchesAndRecordsAliases) {
  dir_graph::DirGraph graph;
  dir_graph::upsert_node_type_metadata(graph, "Track", {{"year", "Float64"}});
  std::vector<std::string> notes;
  // The id field stands in for the title and the flag is false, meaning no title field was named,
  // so only an id alias may be recorded.
  install_node_type_metadata(graph, "Track",
                             table({{"track_id", ColumnType::String}, {"year", ColumnType::Int64}}), "track_id",
                             "track_id", false, notes);
  EXPECT_EQ(notes, std::vector<std::string>{
                       "Type mismatch for property 'year': existing schema has 'Float64', but data has 'Int64'"});
  // The conflict is only noted: the incoming Int64 replaces the earlier Float64.
  EXPECT_EQ(graph.node_type_metadata->at("Track"),
            (dir_graph::PropertyTypes{{"track_id", "String"}, {"year", "Int64"}}));
  EXPECT_EQ(graph.id_field_aliases->at("Track"), "track_id");
  EXPECT_FALSE(graph.title_field_aliases->contains("Track")) << "no title field was named";

  notes.clear();
  // Fields already called "id" and "title" need no alias, even with the title named.
  install_node_type_metadata(graph, "Album", table({{"id", ColumnType::UniqueId}, {"title", ColumnType::String}}),
                             "id", "title", true, notes);
  EXPECT_TRUE(notes.empty());
  EXPECT_FALSE(graph.id_field_aliases->contains("Album"));
  EXPECT_FALSE(graph.title_field_aliases->contains("Album"));
  install_node_type_metadata(graph, "Album", table({{"id", ColumnType::UniqueId}, {"name", ColumnType::String}}),
                             "id", "name", true, notes);
  EXPECT_EQ(graph.title_field_aliases->at("Album"), "name");
}

TEST(NodeTypeInstall, SchemaKeysFollowTheExistingOnesAndStampsJoinThem) {
  dir_graph::DirGraph graph;
  EXPECT_TRUE(install_type_schema(graph, "T", {{"b", 1}, {"a", 2}}).empty());
  // "a" is known already and keeps its place, so only "c" is appended and the order becomes b, a,
  // c. The numbers passed with the names do not reorder them.
  install_type_schema(graph, "T", {{"a", 1}, {"c", 2}});
  const auto keys = graph.type_schemas->at("T")->keys();
  EXPECT_EQ(std::vector<InternedKey>(keys.begin(), keys.end()),
            (std::vector<InternedKey>{InternedKey::from_name("b"), InternedKey::from_name("a"),
                                      InternedKey::from_name("c")}));
  // Installing a key also registers its name, so the key can be turned back into text.
  EXPECT_EQ(graph.interner.try_resolve(InternedKey::from_name("c")), std::optional<std::string_view>("c"));

  graph.schema_definition.emplace();
  graph.schema_definition->node_schemas["S"].auto_timestamp = true;
  graph.modified_by = "me";
  // One column plus the two stamps gives three keys. The modified_by stamp carries the graph's
  // current value "me".
  const auto stamps = install_type_schema(graph, "S", {{"x", 1}});
  // The size is asserted first because the next lines index into the vector.
  ASSERT_EQ(stamps.size(), 2u);
  EXPECT_EQ(stamps[0].first, InternedKey::from_name("updated_at"));
  EXPECT_EQ(stamps[1], (Stamp{InternedKey::from_name("modified_by"), datatypes::Value::string("me")}));
  EXPECT_EQ(graph.type_schemas->at("S")->size(), 3u);
}

}  // namespace
}  // namespace ombrel::graph::mutation
