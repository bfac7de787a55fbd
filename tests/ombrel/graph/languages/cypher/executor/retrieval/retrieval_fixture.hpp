#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"
#include "ombrel/graph/session/execute.hpp"

// Graphs of typed nodes and the outcome of one read over them as comparable lines, for the
// tests of the retrieval fast paths.
namespace ombrel::graph::languages::cypher::executor::testing {

// Adds a node of `type` whose title is `title`, listed in the type index; gives its index.
inline std::uint32_t add_typed_node(dir_graph::DirGraph& graph, std::string_view type, datatypes::Value title,
                                    std::vector<std::pair<std::string, datatypes::Value>> properties = {}) {
  const auto key = storage::InternedKey::from_name(type);
  EXPECT_TRUE(graph.interner.try_register(key, type));
  storage::PropertyStorage stored;
  std::vector<storage::KeyValue> pairs;
  for (auto& [name, value] : properties) {
    EXPECT_TRUE(graph.interner.get_or_intern(name));
    pairs.emplace_back(storage::InternedKey::from_name(name), std::move(value));
  }
  stored.replace_all(std::move(pairs));
  auto node = graph.backend.add_node(dir_graph::NodeData{
      datatypes::Value::int64(graph.backend.node_count()), std::move(title), key, std::move(stored)});
  EXPECT_TRUE(node);
  graph.type_indices.push_to_type(type, *node);
  return *node;
}

// What a read gave: its rows (one line of debug forms each), retrieval records and warnings.
struct ReadLines {
  std::vector<std::string> rows;
  std::vector<RetrievalDiagnostics> retrieval;
  std::vector<std::string> warnings;
};

// `query` run by execute_read with `params`, the planner passes `disabled` left out; the
// failure's message when it fails.
inline std::expected<ReadLines, std::string> read_lines(const dir_graph::DirGraph& graph, std::string_view query,
                                                        const QueryParams& params,
                                                        const planner::DisabledPasses& disabled = {}) {
  session::ExecuteOptions options;
  options.params = params;
  options.disabled_passes = &disabled;
  auto outcome = session::execute_read(graph, query, options);
  if (!outcome) return std::unexpected(outcome.error().message());
  ReadLines lines;
  for (const auto& row : outcome->result.rows) {
    std::string line;
    for (const datatypes::Value& value : row) line += datatypes::debug_string(value) + " ";
    lines.rows.push_back(std::move(line));
  }
  if (const auto& diagnostics = outcome->result.diagnostics) {
    lines.retrieval = diagnostics->retrieval;
    lines.warnings = diagnostics->warnings;
  }
  return lines;
}

}  // namespace ombrel::graph::languages::cypher::executor::testing
