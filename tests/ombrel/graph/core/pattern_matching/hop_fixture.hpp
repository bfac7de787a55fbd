/*
 * Builds small graphs for hop tests so that the same calls work on memory, mapped or disk storage.
 * HopGraph picks the backend when constructed, then takes nodes, then edges between the returned
 * node numbers, then seal(). Nodes get their properties from a row counter kept for each type, and
 * the two free functions make patterns whose remaining fields a test sets itself.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../storage/backend/backend_fixture.hpp"
#include "../../storage/temp_dir.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"

namespace ombrel::graph::core::pattern_matching::testing {

using datatypes::Value;
using dir_graph::DirGraph;
using storage::backend::GraphBackend;

enum class HopStorage { Memory, Mapped, Disk };

// The storage's name in parameterised test names.
inline std::string hop_storage_label(HopStorage kind) {
  switch (kind) {
    case HopStorage::Memory: return "Memory";
    case HopStorage::Mapped: return "Mapped";
    case HopStorage::Disk: return "DiskUnderARecording";
  }
  return "";
}

// A graph built node by node and edge by edge on one storage. Node k of a type holds n = k
// (its own map in memory, a column row on disk). On disk the edges are queued and built into
// the CSR by seal(), which every test calls before reading.
class HopGraph {
 public:
  explicit HopGraph(HopStorage kind) : kind_(kind) {
    // Memory has no branch because it keeps the backend that graph_ starts with.
    if (kind == HopStorage::Mapped) graph_.backend = GraphBackend::mapped(storage::StableGraph());
    if (kind == HopStorage::Disk) {
      auto disk = storage::disk::DiskGraph::new_at_path(dir_ / "graph");
      EXPECT_TRUE(disk) << (disk ? "" : disk.error().message());
      EXPECT_TRUE(disk->prepare_mutation());
      // Set before the graph is moved into the backend. From then on it is reached through
      // disk_mut(), past the recording wrapper.
      disk->set_deferred_bulk(true);
      graph_.backend = GraphBackend::recording(GraphBackend::disk(std::move(*disk)), false, false);
    }
  }

  std::uint32_t node(std::string_view type) {
    const InternedKey type_key = *graph_.interner.get_or_intern(type);
    const InternedKey n_key = *graph_.interner.get_or_intern("n");
    // Starts at 0 for a new type and grows by one for each node. On disk it is also the row the
    // node points at, so each node must push exactly one id, title and row before the counter
    // moves. After eight P nodes the first Q still gets row 0 and n = 0.
    std::uint32_t& row = rows_[std::string(type)];
    const Value n = Value::int64(row);
    std::optional<std::uint32_t> added;
    if (kind_ == HopStorage::Disk) {
      auto& store = graph_.backend.disk_mut()->column_stores_mut()[type_key];
      if (store == nullptr) store = storage::backend::testing::track_store(graph_.interner, 0);
      storage::ColumnStore& writable = storage::make_private(store);
      writable.push_id(Value::string(std::string(type) + std::to_string(row)));
      writable.push_title(Value::null());
      EXPECT_TRUE(writable.push_row(std::vector<storage::KeyValue>{{n_key, n}}));
      added = graph_.backend.add_node(storage::backend::testing::columnar_node(type, row)).value();
    } else {
      added = graph_.backend.add_node(storage::backend::testing::map_node(type, Value::int64(row), Value::null(), {{n_key, n}})).value();
    }
    ++row;
    // The list of nodes by type sits on the graph, not in the backend, so it is filled here beside
    // add_node.
    graph_.type_indices.push_to_type(type, *added);
    return *added;
  }

  // A failed add marks the test as failed and returns 0, so the caller runs on with that number.
  std::uint32_t edge(std::uint32_t source, std::uint32_t target, std::string_view type,
                     std::vector<std::pair<std::string, Value>> properties = {}) {
    const InternedKey key = *graph_.interner.get_or_intern(type);
    std::vector<storage::KeyValue> pairs;
    for (auto& [name, value] : properties) pairs.emplace_back(*graph_.interner.get_or_intern(name), std::move(value));
    const auto added = graph_.backend.add_edge(source, target, dir_graph::EdgeData{key, dir_graph::EdgeProperties(std::move(pairs))});
    EXPECT_TRUE(added);
    return added.value_or(0);
  }

  // Builds the CSR of a disk graph from its queued edges; nothing on other storages.
  void seal() {
    if (kind_ != HopStorage::Disk) return;
    EXPECT_TRUE(graph_.backend.disk_mut()->build_csr_from_pending());
  }

  DirGraph& graph() { return graph_; }
  HopStorage kind() const { return kind_; }

 private:
  HopStorage kind_;
  // Declared before graph_ and so destroyed after it: the disk graph is gone before its directory
  // is.
  storage::testing::TempDir dir_;
  DirGraph graph_;
  std::map<std::string, std::uint32_t> rows_;
};

// A field left empty sets no condition, so hop_node() accepts nodes of either type.
inline NodePattern hop_node(std::optional<std::string> variable = std::nullopt,
                            std::optional<std::string> label = std::nullopt) {
  NodePattern node;
  node.variable = std::move(variable);
  node.node_type = std::move(label);
  return node;
}

inline EdgePattern hop_edge(std::optional<std::string> type, EdgeDirection direction,
                            std::optional<std::string> variable = std::nullopt) {
  EdgePattern edge;
  edge.variable = std::move(variable);
  edge.connection_type = std::move(type);
  edge.direction = direction;
  return edge;
}

}  // namespace ombrel::graph::core::pattern_matching::testing
