/*
 * Builds small graphs in memory for the projection tests. The column helpers pair a name with
 * typed, optional cells, load_nodes turns such columns into a table and loads a node per row, and
 * load_edges adds the relationships that edge describes. Tests load the nodes before the edges
 * that name them, and use node_of where they need a node's index. A fatal assertion in a loader
 * returns from the loader alone, so the calling test runs on with the failure recorded.
 */
#pragma once
// Small graphs for the projection, written through the engine's bulk node and edge loads.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ombrel/datatypes/data_frame.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"

namespace cadentia::curation::testing {

using ombrel::datatypes::ColumnData;
using ombrel::datatypes::ColumnType;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using Texts = std::vector<std::optional<std::string>>;
using Ints = std::vector<std::optional<std::int64_t>>;
using Floats = std::vector<std::optional<double>>;
using Flags = std::vector<std::optional<bool>>;

// The type must match the kind of cells held, which the four helpers below ensure by setting both
// together. A nullopt cell stands for a row without a value.
struct Column {
  std::string name;
  ColumnType type;
  ColumnData cells;
};

inline Column texts(std::string name, Texts cells) { return {std::move(name), ColumnType::String, std::move(cells)}; }
inline Column ints(std::string name, Ints cells) { return {std::move(name), ColumnType::Int64, std::move(cells)}; }
inline Column floats(std::string name, Floats cells) {
  return {std::move(name), ColumnType::Float64, std::move(cells)};
}
inline Column flags(std::string name, Flags cells) { return {std::move(name), ColumnType::Boolean, std::move(cells)}; }

// Nodes of `type`, one per row, keyed by the column named "id".
inline void load_nodes(DirGraph& graph, std::string_view type, std::vector<Column> columns) {
  ombrel::datatypes::DataFrame table;
  for (auto& c : columns) ASSERT_TRUE(table.add_column(c.name, c.type, std::move(c.cells)));
  const auto loaded = ombrel::graph::mutation::add_nodes(graph, std::move(table), type, "id", std::nullopt, std::nullopt);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
}

// A relationship between two nodes named by type and id.
inline ombrel::graph::mutation::EdgeSpec edge(std::string source_type, Value source, std::string type,
                                              std::string target_type, Value target) {
  return {std::move(source_type), std::move(target_type), std::move(type), std::move(source), std::move(target), {}};
}

inline void load_edges(DirGraph& graph, std::vector<ombrel::graph::mutation::EdgeSpec> specs) {
  const auto loaded = ombrel::graph::mutation::add_edges_from_specs(graph, std::move(specs));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // A load can succeed and still count skipped edges, so a misspelt id in a test would otherwise
  // go unnoticed.
  ASSERT_EQ(loaded->skipped, 0u);
}

// Finds nodes by string id. A missing id is recorded as a failure, but the 0 returned may be the
// index of another node.
inline std::uint32_t node_of(const DirGraph& graph, std::string_view type, std::string_view id) {
  const auto node = graph.id_indices.lookup(type, Value::string(id));
  EXPECT_TRUE(node.has_value()) << id;
  return node.value_or(0);
}

}  // namespace cadentia::curation::testing
