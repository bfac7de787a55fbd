#include "ombrel/graph/dir_graph/id_index.hpp"

#include <atomic>
#include <cstdio>
#include <variant>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/node_view.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using schema::IdPair;
using schema::Value;

// Reports of repeated ids so far in this process.
std::atomic<std::uint64_t> WARN_COUNT{0};
constexpr std::uint64_t kWarnings = 5;

// Calls visit(node) for each node of the list in order, over the nodes in place when they lie
// in one piece.
template <class Visit>
void for_each_node(const storage::TypeNodesRef& nodes, Visit visit) {
  if (const auto piece = nodes.in_one_piece()) {
    for (const std::uint32_t node : *piece) visit(node);
  } else {
    for (const std::uint32_t node : nodes) visit(node);
  }
}

// The column store of a node type, looked up once for a run of nodes of one type.
class StoreOfType {
 public:
  explicit StoreOfType(const storage::ColumnStoreMap& stores) : stores_(stores) {}
  const storage::ColumnStore* get(InternedKey type) {
    if (!found_ || type_ != type) {
      store_ = storage::find_store(stores_, type);
      type_ = type;
      found_ = true;
    }
    return store_;
  }

 private:
  const storage::ColumnStoreMap& stores_;
  bool found_ = false;  // store_ is type_'s
  InternedKey type_;
  const storage::ColumnStore* store_ = nullptr;  // may be null: the type has no store
};

template <class Sink>
void offer_view_id(const storage::NodeView& view, std::uint32_t node, Sink& sink) {
  const storage::StrField id = view.id_str();
  if (const auto* text = std::get_if<storage::StrBorrowed>(&id)) {
    sink.text(text->text, node);
  } else {
    sink.value(*view.id(), node);
  }
}

// Straight from the id column by slot row, without building node views: the ids
// DiskGraph::get_node_id gives.
template <class Sink>
void read_disk_ids(const storage::disk::DiskGraph& disk, const storage::TypeNodesRef& nodes, Sink& sink) {
  StoreOfType stores(disk.column_stores());
  for_each_node(nodes, [&](std::uint32_t node) {
    const storage::disk::DiskNodeSlot slot = disk.node_slot(node);
    if (!slot.alive()) return;
    const storage::ColumnStore* store = stores.get(InternedKey{slot.node_type});
    if (store == nullptr) return;
    const storage::StrField id = storage::column_id_str(*store, slot.row);
    if (const auto* text = std::get_if<storage::StrBorrowed>(&id)) {
      sink.text(text->text, node);
    } else if (std::holds_alternative<storage::StrNotString>(id)) {
      if (const auto value = disk.get_node_id(node)) sink.value(*value, node);
    }
  });
}

// The views TableStorage::node_view makes, with the store looked up once per run of a type.
template <class Sink>
void read_table_ids(const storage::StableGraph& table, const storage::ColumnStoreMap& column_stores,
                    const storage::TypeNodesRef& nodes, Sink& sink) {
  StoreOfType stores(column_stores);
  for_each_node(nodes, [&](std::uint32_t node) {
    const NodeData* record = table.node(node);
    if (record == nullptr) return;
    const std::optional<std::uint32_t> row = record->properties.columnar_row();
    const storage::ColumnStore* store = row.has_value() ? stores.get(record->node_type) : nullptr;
    offer_view_id(storage::NodeView(*record, store, row.value_or(0)), node, sink);
  });
}

// Calls sink.text(id, node) or sink.value(id, node) for each node of the type with an id, in the
// type's list order: the id's text where it is a String, else its value. The build and the
// scan both read ids here, so a scan sees exactly the ids an index would hold.
template <class Sink>
void read_type_ids(const DirGraph& graph, const storage::TypeNodesRef& nodes, std::string_view node_type,
                   Sink& sink) {
  const storage::disk::DiskGraph* disk = graph.backend.disk();
  if (disk != nullptr && storage::find_store(disk->column_stores(), InternedKey::from_name(node_type)) != nullptr) {
    read_disk_ids(*disk, nodes, sink);
    return;
  }
  if (const storage::StableGraph* table = graph.backend.node_table()) {
    read_table_ids(*table, graph.backend.column_stores(), nodes, sink);
    return;
  }
  const auto scope = graph.backend.begin_query();
  for_each_node(nodes, [&](std::uint32_t node) {
    if (const auto view = graph.backend.node_view(node)) offer_view_id(*view, node, sink);
  });
}

// Collects (id, node) pairs for a new index.
struct PairSink {
  std::vector<IdPair> pairs;
  void text(std::string_view id, std::uint32_t node) { pairs.emplace_back(Value::string(id), node); }
  void value(const Value& id, std::uint32_t node) { pairs.emplace_back(id, node); }
};

// Offers every id to a scan for one.
struct ScanSink {
  schema::IdScan scan;
  void text(std::string_view id, std::uint32_t node) { scan.offer_text(id, node); }
  void value(const Value& id, std::uint32_t node) { scan.offer(id, node); }
};

// The node of `id` in the type as its index would give it, read from the type's nodes.
std::optional<std::uint32_t> scan_for_id(const DirGraph& graph, std::string_view node_type, const Value& id) {
  const auto nodes = graph.type_indices.get(node_type);
  if (!nodes.has_value()) return std::nullopt;
  ScanSink sink{schema::IdScan(id)};
  read_type_ids(graph, *nodes, node_type, sink);
  return sink.scan.found();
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
  PairSink sink;
  sink.pairs.reserve(nodes->size());
  read_type_ids(graph, *nodes, node_type, sink);
  const std::size_t collected = sink.pairs.size();
  schema::TypeIdIndex index = schema::TypeIdIndex::from_pairs(std::move(sink.pairs));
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
  // A scan costs a fraction of a build, so a process that looks up a few ids builds nothing.
  if (graph.id_indices.take_unindexed_lookup(node_type, kLookupsBeforeIdIndex)) {
    return scan_for_id(graph, node_type, id);
  }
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
