#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

// The agent-facing description of a graph: one XML-like text telling an AI agent what the
// graph holds and how to query it.
namespace ombrel::graph::introspection::describe {

// A part of the description that was not asked for.
struct Off {};
// The overview form of a part.
struct Overview {};
// The listed entries of a part (connection types or reference topics), in the caller's order.
struct Topics {
  std::vector<std::string> names;
};
using CypherDetail = std::variant<Off, Overview, Topics>;

// The caller form every usage hint is written in: the host-language method, the command line
// or the MCP tool.
enum class HintStyle : std::uint8_t { Api = 0, Cli = 1, Mcp = 2 };

// How much of the schema a full description lists, by the number of core node types.
enum class GraphScale : std::uint8_t { Small = 0, Medium = 1, Large = 2, Extreme = 3 };

struct DescribeOptions {
  // The type-focused description of these node types, when not empty and nothing focused is asked.
  std::optional<std::vector<std::string>> types;
  // Focused: the type search with this pattern.
  std::optional<std::string> type_search;
  // Focused: the connections overview, or the detail of the listed connection types.
  CypherDetail connections;
  // Focused: the Cypher reference overview or topics.
  CypherDetail cypher;
  // Focused: the method-chaining API reference overview or topics.
  CypherDetail fluent;
  // Endpoint pairs shown per connection type in the connection detail; unset means 50.
  std::optional<std::uint64_t> max_pairs;
  // Characters of a displayed text value; unset shows values whole.
  std::optional<std::size_t> value_len_limit;
  HintStyle hint_style = HintStyle::Mcp;
};

// The description `options` ask for, or an error message; nothing of a partly written text is
// returned. Holds one query scope of the storage for the whole call. Only reads the graph, but
// a type search on a Large or Extreme graph first fills its empty connectivity cache.
[[nodiscard]] std::expected<std::string, std::string> compute_description(const dir_graph::DirGraph& graph,
                                                                          const DescribeOptions& options);

// Small below 16 core node types, Medium below 201, Large up to 5000, Extreme above. Core
// types are those of the type index that are no supporting type (key of parent_types).
GraphScale graph_scale(const dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::introspection::describe
