/*
 * Turns a column name and its cells into a column spec of one fixed type, and hands a set of such
 * columns to the graph's table loader. A test thus states its tracks column by column, with an
 * empty optional for a cell that has no value.
 */
#pragma once
// Track nodes loaded the way the graph build loads them: keyed by "content_hash", titled by
// "title", one row per node.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cadentia/graph/node_tables.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace cadentia::playlist::testing {

using ombrel::graph::dir_graph::DirGraph;
using TextCells = std::vector<std::optional<std::string>>;

inline graph::ColumnSpec text_column(std::string name, TextCells cells) {
  return {std::move(name), graph::ColumnType::String, std::move(cells)};
}
inline graph::ColumnSpec int_column(std::string name, std::vector<std::optional<std::int64_t>> cells) {
  return {std::move(name), graph::ColumnType::Int64, std::move(cells)};
}
inline graph::ColumnSpec float_column(std::string name, std::vector<std::optional<double>> cells) {
  return {std::move(name), graph::ColumnType::Float64, std::move(cells)};
}

// A fatal assertion returns from this helper alone, so after a failed load the calling test still
// runs on.
inline void load_tracks(DirGraph& graph, std::vector<graph::ColumnSpec> columns) {
  const auto loaded = graph::add_table(graph, std::move(columns), "Track", "content_hash", "title");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
}

}  // namespace cadentia::playlist::testing
