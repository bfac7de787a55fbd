#pragma once
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_params.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

// Small graphs for the rule procedures: typed nodes listed in the type index and typed edges,
// in memory or on disk, with the disk edges built into the CSR.
namespace ombrel::graph::languages::cypher::executor::rule_procedures::testing {

using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
using storage::backend::GraphBackend;

enum class RuleStorage { Memory, Disk };
inline constexpr RuleStorage kRuleStorages[] = {RuleStorage::Memory, RuleStorage::Disk};
inline const char* rule_storage_name(RuleStorage storage) { return storage == RuleStorage::Memory ? "memory" : "disk"; }

// One edge between node positions.
struct RuleEdge {
  std::uint32_t source;
  std::uint32_t target;
  std::string_view type;
};

// A graph of one node per entry of `types` (position i is node index nodes[i]) and `edges`.
class RuleGraph {
 public:
  RuleGraph(RuleStorage storage, const std::vector<std::string_view>& types, const std::vector<RuleEdge>& edges) {
    if (storage == RuleStorage::Disk) {
      auto disk = storage::disk::DiskGraph::new_at_path(dir_ / "graph");
      EXPECT_TRUE(disk.has_value()) << (disk ? "" : disk.error().message());
      EXPECT_TRUE(disk->prepare_mutation());
      graph_.backend = GraphBackend::disk(std::move(*disk));
    }
    for (const std::string_view type : types) {
      EXPECT_TRUE(graph_.interner.get_or_intern(type));
      auto node = graph_.backend.add_node(record_of(type, storage == RuleStorage::Disk));
      EXPECT_TRUE(node.has_value());
      nodes_.push_back(node.value_or(0));
      graph_.type_indices.push_to_type(type, nodes_.back());
    }
    for (const RuleEdge& edge : edges) {
      EXPECT_TRUE(graph_.interner.get_or_intern(edge.type));
      EXPECT_TRUE(graph_.backend.add_edge(nodes_[edge.source], nodes_[edge.target],
                                          storage::EdgeData{InternedKey::from_name(edge.type), {}}));
    }
    if (storage::disk::DiskGraph* disk = graph_.backend.disk_mut()) {
      EXPECT_TRUE(disk->build_csr_from_pending());
      disk->set_deferred_bulk(false);
    }
  }
  DirGraph& graph() { return graph_; }
  std::uint32_t node(std::uint32_t position) const { return nodes_[position]; }
  // The position of node index `node`.
  std::uint32_t position(std::uint32_t node) const {
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i] == node) return i;
    }
    ADD_FAILURE() << "node " << node << " is not in the fixture";
    return 0;
  }

 private:
  // Disk nodes are columnar, as the disk storage keeps them; memory nodes hold their id.
  storage::NodeData record_of(std::string_view type, bool disk) const {
    if (disk) {
      return storage::NodeData{Value::null(), Value::null(), InternedKey::from_name(type),
                               storage::PropertyStorage(storage::PropertyStorage::Columnar{0})};
    }
    return storage::NodeData{Value::int64(static_cast<std::int64_t>(nodes_.size())), Value::null(),
                             InternedKey::from_name(type), {}};
  }

  storage::testing::TempDir dir_;
  DirGraph graph_;
  std::vector<std::uint32_t> nodes_;
};

// Parameters from (key, value) pairs.
inline CallParams rule_params_of(std::vector<std::pair<std::string, Value>> pairs) {
  CallParams params;
  for (auto& [key, value] : pairs) params.insert(key, std::move(value));
  return params;
}

// YIELD items from (column, alias) pairs; an empty alias means none.
inline std::vector<ast::YieldItem> yields_of(std::vector<std::pair<std::string, std::string>> items) {
  std::vector<ast::YieldItem> yields;
  for (auto& [column, alias] : items) {
    yields.push_back(ast::YieldItem{column, alias.empty() ? std::nullopt : std::optional<std::string>(alias)});
  }
  return yields;
}

// A row's node bindings as (name, node position) pairs.
using BoundPositions = std::vector<std::pair<std::string, std::uint32_t>>;
inline std::vector<BoundPositions> bound_positions(const RuleGraph& fixture, const std::vector<ResultRow>& rows) {
  std::vector<BoundPositions> out;
  for (const ResultRow& row : rows) {
    EXPECT_TRUE(row.relationships.entries.empty() && row.paths.entries.empty() && row.projected.entries.empty());
    BoundPositions bound;
    for (const auto& [name, node] : row.nodes.entries) bound.emplace_back(name, fixture.position(node));
    out.push_back(std::move(bound));
  }
  return out;
}

// A stop condition a rule guard polls, and the text a walk it stops fails with.
struct RuleStop {
  const char* name;
  InterruptContext interrupt;
  std::string_view expected;
};
// A deadline one second past, and `cancelled` (which must be set) as the cancel flag.
inline std::array<RuleStop, 2> rule_stops(const std::atomic<bool>& cancelled) {
  return {{{"past the deadline", {std::chrono::steady_clock::now() - std::chrono::seconds(1), nullptr},
            kQueryTimeoutMessage},
           {"cancelled", {std::nullopt, &cancelled}, kQueryCancelledMessage}}};
}

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures::testing
