/*
 * Checks how apply_to_with carries a metadata record over to a graph: which connectivity rows end
 * up in the cache and which values of the graph the record replaces. The first test runs a table
 * of cases, each on a fresh graph; the second starts from a graph with values already set and
 * looks at which survive.
 */
#include "ombrel/graph/io/apply_metadata.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "ombrel/graph/dir_graph/graph_fixture.hpp"

namespace ombrel::graph::io {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using Rows = std::vector<schema::ConnectivityTriple>;

// Gives rows a fixed order, so the comparison does not depend on the order in which they were
// derived. The count is not part of the key.
Rows sorted(Rows rows) {
  std::ranges::sort(rows, {}, [](const auto& r) { return std::tie(r.src, r.conn, r.tgt); });
  return rows;
}

// Builds a record with one connection type R, from A or B to C. A missing stored list is distinct
// from an empty one, and the cases below rely on that.
FileMetadata with_connections(std::optional<Rows> stored, bool counts) {
  FileMetadata m;
  schema::ConnectionTypeInfo info;
  info.source_types = {"A", "B"};
  info.target_types = {"C"};
  m.connection_type_metadata = {{"R", info}};
  if (counts) m.edge_type_counts = std::map<std::string, std::uint64_t>{{"R", 7}};
  m.type_connectivity = std::move(stored);
  return m;
}

TEST(ApplyMetadata, ConnectivityIsKeptDroppedOrDerived) {
  const Rows zero = {{"A", "R", "C", 0}};
  // Each source and target pair gets the whole count of its type: the 7 of R is not split between
  // A and B.
  const Rows derived = {{"A", "R", "C", 7}, {"B", "R", "C", 7}};
  struct Case {
    std::optional<Rows> stored;
    bool counts;
    bool edges;
    bool derive;
    std::optional<Rows> expected;
  };
  const Case cases[] = {
      {Rows{}, true, true, true, Rows{}},            // an empty list is kept, not derived again
      {zero, true, false, true, zero},               // all zero without edges: trusted
      {zero, true, true, true, derived},             // all zero with edges: dropped and derived
      {zero, true, true, false, std::nullopt},       // dropped, nothing derived
      {std::nullopt, false, true, true, std::nullopt},  // no counts: nothing to derive from
      {std::nullopt, true, true, true, derived},
  };
  for (const auto& c : cases) {
    DirGraph g;
    // The one edge runs from A to A, so expected rows that end in C with a count of 7 must come
    // from the record, not from the graph's edges. It has to exist before the record is applied,
    // since its presence decides whether all-zero rows are kept.
    if (c.edges) {
      const auto a = dir_graph::testing::add_node(g, "A", Value::int64(1));
      dir_graph::testing::add_edge(g, a, a, "R");
    }
    apply_to_with(with_connections(c.stored, c.counts), g, c.derive);
    auto got = g.type_connectivity_cache.get();
    if (got) got = sorted(*got);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ApplyMetadata, RecordReplacesDeclarationsAndKeepsCountsWhenItHasNone) {
  DirGraph g;
  g.schema_definition = schema::SchemaDefinition{};
  // The record applied below carries no edge counts, so this cached entry has to survive, while
  // the schema definition set above is cleared.
  g.edge_type_counts_cache.set(std::make_shared<const dir_graph::EdgeTypeCounts>(dir_graph::EdgeTypeCounts{{"X", 1}}));
  FileMetadata m;
  m.property_index_keys = {{"T", "p"}};
  m.id_field_aliases = {{"T", "code"}};
  m.auto_vacuum_threshold.reset();
  m.checkpoint_lsn = 9;
  apply_to_with(std::move(m), g, true);
  EXPECT_FALSE(g.schema_definition.has_value());
  EXPECT_EQ(g.property_index_keys, (std::vector<dir_graph::TypeProperty>{{"T", "p"}}));
  EXPECT_EQ(g.id_field_aliases->at("T"), "code");
  EXPECT_FALSE(g.auto_vacuum_threshold.has_value());
  EXPECT_EQ(g.checkpoint_lsn, 9u);
  EXPECT_EQ((*g.edge_type_counts_cache.get())->at("X"), 1u);
}

}  // namespace
}  // namespace ombrel::graph::io
