#include "ombrel/graph/dir_graph/id_index.hpp"

#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using schema::IdPair;
using schema::Value;

// Reports of repeated ids so far in this process.
std::atomic<std::uint64_t> WARN_COUNT{0};
constexpr std::uint64_t kWarnings = 5;

// The node's id: the stored one of a columnar node whose record holds Null, else the record's.
std::optional<Value> node_id(const DirGraph& graph, std::uint32_t node) {
  const auto view = graph.backend.node_view(node);
  if (!view.has_value()) return std::nullopt;
  return view->id().into_owned();
}

}  // namespace

void warn_on_duplicate_ids(std::size_t count, std::string_view node_type) {
  const std::uint64_t before = WARN_COUNT.fetch_add(1);
  if (before < kWarnings) {
    fmt::print(stderr,
               "warning: {} duplicate id(s) on type '{}' \u2014 `MATCH (n {{id: \u2026}})` returns only one node per "
               "id. ids must be unique; use MERGE or dedupe the input.\n",
               count, node_type);
  } else if (before == kWarnings) {
    fmt::print(stderr, "warning: further duplicate-id warnings suppressed.\n");
  }
}

std::optional<std::vector<std::uint32_t>> appended_tail(const DirGraph& graph, std::string_view node_type,
                                                        std::size_t n) {
  const auto nodes = graph.type_indices.get(node_type);
  if (!nodes.has_value() || n == 0 || nodes->size() < n) return std::nullopt;
  std::vector<std::uint32_t> tail;
  tail.reserve(n);
  std::size_t position = 0;
  const std::size_t first = nodes->size() - n;
  for (const std::uint32_t node : *nodes) {
    if (position++ >= first) tail.push_back(node);
  }
  if (tail.size() != n) return std::nullopt;
  return tail;
}

schema::TypeIdIndex compute_id_index(const DirGraph& graph, std::string_view node_type) {
  const auto nodes = graph.type_indices.get(node_type);
  if (!nodes.has_value()) return {};
  std::vector<IdPair> pairs;
  pairs.reserve(nodes->size());
  const storage::disk::DiskGraph* disk = graph.backend.disk();
  if (disk != nullptr && storage::find_store(disk->column_stores(), InternedKey::from_name(node_type)) != nullptr) {
    // Straight from the id column by slot row, without building node views.
    for (const std::uint32_t node : *nodes) {
      if (auto id = disk->get_node_id(node)) pairs.emplace_back(std::move(*id), node);
    }
  } else {
    const auto scope = graph.backend.begin_query();
    for (const std::uint32_t node : *nodes) {
      if (auto id = node_id(graph, node)) pairs.emplace_back(std::move(*id), node);
    }
  }
  const std::size_t collected = pairs.size();
  schema::TypeIdIndex index = schema::TypeIdIndex::from_pairs(std::move(pairs));
  if (index.size() < collected) warn_on_duplicate_ids(collected - index.size(), node_type);
  return index;
}

void build_id_index(DirGraph& graph, std::string_view node_type) {
  if (graph.id_indices.contains_key(node_type)) return;
  graph.id_indices.install(node_type, compute_id_index(graph, node_type));
}

std::optional<std::uint32_t> lookup_by_id_normalized(const DirGraph& graph, std::string_view node_type,
                                                     const Value& id) {
  if (graph.id_indices.contains_key(node_type)) return graph.id_indices.lookup(node_type, id);
  return graph.id_indices.install_if_absent(node_type, compute_id_index(graph, node_type), id);
}

bool fold_appended_ids_into_index(DirGraph& graph, std::string_view node_type, std::size_t n) {
  if (!graph.id_indices.contains_key(node_type)) return false;
  if (n == 0) return true;
  const auto tail = appended_tail(graph, node_type, n);
  if (!tail.has_value()) return false;
  const InternedKey type_key = InternedKey::from_name(node_type);
  std::vector<IdPair> pairs;
  pairs.reserve(n);
  {
    const auto scope = graph.backend.begin_query();
    for (const std::uint32_t node : *tail) {
      const auto view = graph.backend.node_view(node);
      if (!view.has_value() || view->node().node_type != type_key) return false;
      pairs.emplace_back(view->id().into_owned(), node);
    }
  }
  std::size_t duplicates = 0;
  storage::TypeEntry& entry = graph.id_indices.entry_or_default(node_type);
  for (auto& [id, node] : pairs) {
    if (entry.get(id).has_value()) ++duplicates;
    entry.insert(std::move(id), node);
  }
  if (duplicates > 0) warn_on_duplicate_ids(duplicates, node_type);
  return true;
}

}  // namespace ombrel::graph::dir_graph
