#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/type_rebuild.hpp"
#include "ombrel/graph/io/disk/unified_columns.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

// One set of nodes and edges laid out on every storage a graph can have, so that a reader can
// be checked to give the same answers from each.
namespace ombrel::graph::languages::cypher::executor::testing {

using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
using storage::KeyValue;
using storage::backend::GraphBackend;

enum class StoredAs { OwnMap, Columnar, MappedBase, Forked, Disk, Mapped };

inline const char* stored_as_name(StoredAs storage) {
  switch (storage) {
    case StoredAs::OwnMap: return "memory, own maps";
    case StoredAs::Columnar: return "memory, column stores";
    case StoredAs::MappedBase: return "memory, stores over a mapped base";
    case StoredAs::Forked: return "fork of own maps";
    case StoredAs::Disk: return "disk";
    case StoredAs::Mapped: return "mapped storage, own maps";
  }
  return "";
}

// A storage's name as a test's name may hold it: letters and digits, every other sign as "_".
inline std::string stored_as_test_name(StoredAs storage) {
  std::string name = stored_as_name(storage);
  std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

// The rows `query` reads from `graph`, each as its values' debug texts followed by a space, in
// the result's order; or the failure's message.
inline std::expected<std::vector<std::string>, std::string> debug_rows(const DirGraph& graph, std::string_view query,
                                                                      const session::ExecuteOptions& options) {
  auto outcome = session::execute_read(graph, std::string(query), options);
  if (!outcome) return std::unexpected(outcome.error().message());
  std::vector<std::string> lines;
  for (const auto& row : outcome->result.rows) {
    std::string line;
    for (const Value& value : row) line += datatypes::debug_string(value) + ' ';
    lines.push_back(std::move(line));
  }
  return lines;
}

// The rows of `query` as debug_rows gives them, with lazy results or not; `keep_with` keeps a
// WITH * that the planner would fold away, so that the clauses after it run on rows.
inline std::expected<std::vector<std::string>, std::string> rows_keeping_with(const DirGraph& graph,
                                                                             const std::string& query, bool lazy,
                                                                             bool keep_with) {
  const planner::DisabledPasses disabled = {"fold_pass_through_with"};
  session::ExecuteOptions options;
  options.lazy_results = lazy;
  if (keep_with) options.disabled_passes = &disabled;
  return debug_rows(graph, query, options);
}

inline constexpr StoredAs kEveryStorage[] = {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::MappedBase,
                                             StoredAs::Forked, StoredAs::Disk};
// Those and the mapped storage: every form a fixture graph can be stored in.
inline constexpr StoredAs kEveryStoredAs[] = {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::MappedBase,
                                              StoredAs::Forked, StoredAs::Disk,     StoredAs::Mapped};

struct FixtureNode {
  std::string type;
  Value id;
  Value title;
  std::vector<std::pair<std::string, Value>> properties;
};

struct FixtureEdge {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  std::string type;
  std::vector<std::pair<std::string, Value>> properties;
};

inline InternedKey fixture_key(std::string_view name) { return InternedKey::from_name(name); }

inline std::vector<KeyValue> keyed(const std::vector<std::pair<std::string, Value>>& properties) {
  std::vector<KeyValue> pairs;
  for (const auto& [name, value] : properties) pairs.emplace_back(fixture_key(name), value);
  return pairs;
}

// A graph holding `nodes` (index i is nodes[i]) and `edges`, stored as asked, with the
// declarations `configure` makes. Every type and property name is interned. Keeps the
// directories a mapped or disk storage lives in.
class StoredGraph {
 public:
  StoredGraph(StoredAs storage, const std::vector<FixtureNode>& nodes, const std::vector<FixtureEdge>& edges,
              const std::function<void(DirGraph&)>& configure)
      : nodes_(nodes) {
    switch (storage) {
      case StoredAs::OwnMap: fill_own_maps(graph_); break;
      case StoredAs::Columnar: fill_columns(graph_); break;
      case StoredAs::MappedBase: fill_over_mapped_base(); break;
      case StoredAs::Forked: fill_own_maps(graph_); break;
      case StoredAs::Disk: fill_disk(); break;
      case StoredAs::Mapped:
        graph_.backend = GraphBackend::mapped(storage::StableGraph());
        fill_own_maps(graph_);
        break;
    }
    for (const FixtureEdge& edge : edges) add_edge(edge);
    configure(graph_);
    if (storage == StoredAs::Forked) {
      auto fork = graph_.clone();
      EXPECT_TRUE(fork.has_value());
      graph_ = std::move(*fork);
      EXPECT_TRUE(std::holds_alternative<storage::forked::ForkedGraph>(graph_.backend.storage()));
    }
  }
  DirGraph& graph() { return graph_; }

 private:
  void intern_names(DirGraph& graph) const {
    for (const FixtureNode& node : nodes_) {
      EXPECT_TRUE(graph.interner.get_or_intern(node.type));
      for (const auto& [name, value] : node.properties) EXPECT_TRUE(graph.interner.get_or_intern(name));
    }
  }

  void fill_own_maps(DirGraph& graph) const {
    intern_names(graph);
    for (const FixtureNode& node : nodes_) {
      storage::PropertyStorage properties;
      properties.replace_all(keyed(node.properties));
      EXPECT_TRUE(graph.backend.add_node(
          dir_graph::NodeData{node.id, node.title, fixture_key(node.type), std::move(properties)}));
    }
  }

  // One store per type, a row per node in node order; gives each node's record.
  std::map<std::string, storage::SharedColumnStore> stores(const DirGraph& graph,
                                                          std::vector<dir_graph::NodeData>& records) const {
    std::map<std::string, storage::SharedColumnStore> stores;
    for (const FixtureNode& node : nodes_) {
      auto& store = stores[node.type];
      if (store == nullptr) {
        store = std::make_shared<storage::ColumnStore>(
            *storage::ColumnStore::create(std::make_shared<dir_graph::TypeSchema>(), {}, graph.interner));
      }
      // A Null first id would make the id column mixed, which the mapped file cannot hold;
      // without a column the id reads as Null all the same.
      if (!node.id.is_null() || store->id_column() != nullptr) store->push_id(node.id);
      store->push_title(node.title);
      const auto row = store->push_row(keyed(node.properties));
      EXPECT_TRUE(row.has_value());
      records.push_back(dir_graph::NodeData{Value::null(), Value::null(), fixture_key(node.type),
                                            storage::PropertyStorage(storage::PropertyStorage::Columnar{*row})});
    }
    return stores;
  }

  void fill_columns(DirGraph& graph) const {
    intern_names(graph);
    std::vector<dir_graph::NodeData> records;
    for (auto& [type, store] : stores(graph, records)) graph.backend.install_column_store(fixture_key(type), store);
    for (auto& record : records) EXPECT_TRUE(graph.backend.add_node(std::move(record)));
  }

  void fill_over_mapped_base() {
    DirGraph written;
    fill_columns(written);
    ASSERT_TRUE(io::disk::write_unified_column_file(dir_.path(), written));
    intern_names(graph_);
    ASSERT_TRUE(io::disk::load_disk_column_stores(dir_.path(), graph_));
    for (std::uint32_t node = 0; node < written.backend.node_count(); ++node) {
      const storage::ColumnStore* store = graph_.backend.column_store(fixture_key(nodes_[node].type));
      ASSERT_NE(store, nullptr);
      ASSERT_NE(store->base(), nullptr) << nodes_[node].type << " is read from the mapped file";
      EXPECT_TRUE(graph_.backend.add_node(*written.backend.owned_node_data(node)));
    }
  }

  void fill_disk() {
    intern_names(graph_);
    auto disk = storage::disk::DiskGraph::new_at_path(dir_ / "graph");
    ASSERT_TRUE(disk.has_value()) << disk.error().message();
    ASSERT_TRUE(disk->prepare_mutation());
    std::vector<dir_graph::NodeData> records;
    for (auto& [type, store] : stores(graph_, records)) disk->column_stores_mut()[fixture_key(type)] = store;
    for (auto& record : records) EXPECT_TRUE(disk->add_node(std::move(record)));
    graph_.backend = GraphBackend::disk(std::move(*disk));
  }

  void add_edge(const FixtureEdge& edge) {
    EXPECT_TRUE(graph_.interner.get_or_intern(edge.type));
    for (const auto& [name, value] : edge.properties) EXPECT_TRUE(graph_.interner.get_or_intern(name));
    EXPECT_TRUE(graph_.backend.add_edge(edge.source, edge.target,
                                        storage::EdgeData{fixture_key(edge.type),
                                                          dir_graph::EdgeProperties(keyed(edge.properties))}));
  }

  storage::testing::TempDir dir_;
  std::vector<FixtureNode> nodes_;
  DirGraph graph_;
};

// The type index built from the stored nodes: a `configure` step for readers that walk the
// nodes of one type.
inline void index_node_types(DirGraph& graph) { EXPECT_TRUE(dir_graph::rebuild_type_indices_and_schemas(graph)); }

}  // namespace ombrel::graph::languages::cypher::executor::testing
