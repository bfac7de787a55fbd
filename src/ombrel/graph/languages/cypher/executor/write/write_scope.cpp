/*
 * Gates writes against the graph's optional set of allowed node types. Without a set, the enforce
 * and reject functions succeed before reading anything from storage. With one, a node check
 * compares the given type name directly, while a relationship check first turns stored ids into
 * type names through the backend and the interner. A refusal comes back as a message listing the
 * allowed set and stops nothing by itself, so the caller has to test it before writing.
 */
#include "ombrel/graph/languages/cypher/executor/write/write_scope.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace ombrel::graph::languages::cypher::executor::write_scope {
namespace {

// The name of an interned key; empty for one the interner lacks.
std::string key_name(const dir_graph::DirGraph& graph, storage::InternedKey key) {
  const auto name = graph.interner.try_resolve(key);
  return name ? std::string(*name) : std::string();
}

std::string stored_edge_type(const dir_graph::DirGraph& graph, std::uint32_t edge) {
  // The disk record read here lives only as long as the query scope.
  const auto scope = graph.backend.begin_query();
  const dir_graph::EdgeData* data = graph.backend.edge_weight(edge);
  // key_name copies the name into an owned string, so the result outlives both the scope and the
  // record. A missing record and an unresolvable key both give an empty string.
  return data != nullptr ? key_name(graph, data->conn_type) : std::string();
}

}  // namespace

std::expected<void, std::string> enforce_write_scope(const dir_graph::DirGraph& graph, std::string_view node_type) {
  if (!graph.write_scope || graph.write_scope->contains(node_type)) return {};
  return std::unexpected(fmt::format("write scope violation: node type '{}' is not in the allowed write set ({})",
                                     node_type, allowed_write_set(*graph.write_scope)));
}

std::expected<void, std::string> enforce_edge_write_scope(const dir_graph::DirGraph& graph,
                                                          std::string_view relationship_type, std::uint32_t source,
                                                          std::uint32_t target) {
  if (!graph.write_scope) return {};
  // Both types are read up front because the refusal names both. With only Person allowed, Person
  // to City passes and City to Country is refused.
  const std::string source_type = stored_node_type(graph, source);
  const std::string target_type = stored_node_type(graph, target);
  if (graph.write_scope->contains(source_type) || graph.write_scope->contains(target_type)) return {};
  return std::unexpected(fmt::format(
      "write scope violation: relationship '{}' connects '{}' to '{}' and neither endpoint type is in the allowed "
      "write set ({})",
      relationship_type, source_type, target_type, allowed_write_set(*graph.write_scope)));
}

std::expected<void, std::string> enforce_bound_edge_write_scope(const dir_graph::DirGraph& graph,
                                                                const EdgeBinding& binding) {
  // Tested here as well as in the callee, so that an unrestricted graph skips reading the stored
  // relationship.
  if (!graph.write_scope) return {};
  return enforce_edge_write_scope(graph, stored_edge_type(graph, binding.edge), binding.source, binding.target);
}

std::string stored_node_type(const dir_graph::DirGraph& graph, std::uint32_t node) {
  // Must stay open until the name has been copied out of the view.
  const auto scope = graph.backend.begin_query();
  const auto view = graph.backend.node_view(node);
  return view ? key_name(graph, view->node().node_type) : std::string();
}

std::string allowed_write_set(const dir_graph::TextSet& scope) {
  std::vector<std::string_view> names(scope.begin(), scope.end());
  // Sorting keeps the message the same whatever order the set iterates in.
  std::ranges::sort(names);
  return fmt::format("{}", fmt::join(names, ", "));
}

std::expected<void, std::string> reject_graph_wide_write(const dir_graph::DirGraph& graph, std::string_view what) {
  if (!graph.write_scope) return {};
  return std::unexpected(
      fmt::format("write scope violation: {} reaches beyond the node types a write scope can allow, so it is refused "
                  "while one is set (allowed write set: {})",
                  what, allowed_write_set(*graph.write_scope)));
}

}  // namespace ombrel::graph::languages::cypher::executor::write_scope
