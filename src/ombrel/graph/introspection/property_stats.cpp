#include "ombrel/graph/introspection/property_stats.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <ranges>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ombrel/datatypes/value_order.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/detail/prop_accum.hpp"

namespace ombrel::graph::introspection {

using datatypes::Value;
using detail::PropAccum;
using dir_graph::DirGraph;
using storage::ColumnStore;
using storage::InternedKey;
using storage::TypeNodesRef;

namespace {

constexpr InternedKey kTitleKey = InternedKey::from_name("title");
constexpr InternedKey kIdKey = InternedKey::from_name("id");

// How many nodes ahead of the one in hand a walk over a long list starts loading records.
constexpr std::size_t kPrefetchAhead = 32;
// A list of at most this many nodes has all the records it reads asked for before the first
// is read, so that the loads overlap.
constexpr std::size_t kLoadedAtOnce = 512;

using Accumulators = std::unordered_map<InternedKey, PropAccum, storage::InternedKeyHash>;

// The nodes at the ascending `positions` of `nodes`, found level by level.
std::vector<std::uint32_t> nodes_at(const TypeNodesRef& nodes, std::span<const std::size_t> positions) {
  if (const auto* slice = std::get_if<TypeNodesRef::Slice>(&nodes.form())) {
    std::vector<std::uint32_t> out(positions.size());
    std::ranges::transform(positions, out.begin(), [&](std::size_t position) { return slice->nodes[position]; });
    return out;
  }
  std::vector<std::size_t> part_sizes;
  if (const auto* levels = std::get_if<TypeNodesRef::Levels>(&nodes.form())) {
    for (const auto& level : levels->levels) part_sizes.push_back(level->size());
  } else {
    part_sizes.push_back(nodes.size());
  }
  std::vector<std::uint32_t> out;
  out.reserve(positions.size());
  std::uint32_t part = 0;
  std::size_t part_start = 0;
  for (const std::size_t position : positions) {
    while (position >= part_start + part_sizes[part]) part_start += part_sizes[part++];
    out.push_back(*storage::TypeNodesIter(&nodes, part, static_cast<std::uint32_t>(position - part_start)));
  }
  return out;
}

// Every node of the type in position order, or kSampledNodes evenly spaced ones of a larger
// sampled type: the type's list itself when it is one piece, otherwise copied into `copy`.
std::span<const std::uint32_t> nodes_to_read(const TypeNodesRef& nodes, bool sampled,
                                             std::vector<std::uint32_t>& copy) {
  const std::size_t n = nodes.size();
  if (!sampled || n <= kSampledNodes) {
    if (const auto* slice = std::get_if<TypeNodesRef::Slice>(&nodes.form())) return slice->nodes;
    copy = nodes.to_vec();
    return copy;
  }
  const std::size_t step = n / kSampledNodes;
  std::vector<std::size_t> positions(kSampledNodes);
  for (std::size_t i = 0; i < kSampledNodes; ++i) positions[i] = i * step;
  copy = nodes_at(nodes, positions);
  return copy;
}

Accumulators initial_accumulators(const DirGraph& graph, std::string_view node_type, bool sampled) {
  Accumulators accums;
  accums[kTitleKey];
  accums[kIdKey];
  if (!sampled) return accums;
  if (const auto schema = graph.type_schemas->find(node_type); schema != graph.type_schemas->end()) {
    for (const InternedKey key : schema->second->keys()) accums[key];
  }
  return accums;
}

// The type's store when it can be read column by column: no overflow blobs, no mapped base.
const ColumnStore* plain_store(const DirGraph& graph, std::string_view node_type) {
  const ColumnStore* store = graph.backend.column_store(InternedKey::from_name(node_type));
  if (store == nullptr || store->has_overflow() || store->base() != nullptr) return nullptr;
  return store;
}

// The views of many nodes: read in place from the node table where the storage keeps one, the
// type's store looked up once per run of records of one type; otherwise from the backend.
class NodeViews {
 public:
  explicit NodeViews(const storage::backend::GraphBackend& backend)
      : backend_(backend), table_(backend.node_table()) {}

  std::optional<storage::NodeView> view(std::uint32_t node) {
    if (table_ == nullptr) return backend_.node_view(node);
    const storage::NodeData* record = table_->node(node);
    if (record == nullptr) return std::nullopt;
    const auto row = record->properties.columnar_row();
    if (!row) return storage::NodeView(*record, nullptr, 0);
    if (!looked_up_ || store_type_ != record->node_type) {
      looked_up_ = true;
      store_type_ = record->node_type;
      store_ = backend_.column_store(record->node_type);
    }
    return storage::NodeView(*record, store_, *row);
  }
  // Starts loading the record of a node to be viewed soon, so that a walk over many records
  // waits for memory less often (the hardware streams only within a page).
  void prefetch(std::uint32_t node) const {
    if (table_ != nullptr && node < table_->node_slots().size()) __builtin_prefetch(&table_->node_slots()[node]);
  }

 private:
  const storage::backend::GraphBackend& backend_;
  const storage::StableGraph* table_;  // nullptr: views come from the backend
  bool looked_up_ = false;
  InternedKey store_type_;
  const ColumnStore* store_ = nullptr;  // the store of store_type_, once looked up
};

// The store rows of the walked nodes in node order: a run while each row follows the one
// before (as the rows of the nodes of one load do), then their list.
class WalkRows {
 public:
  explicit WalkRows(std::size_t expected) : expected_(expected) {}

  void push(std::uint32_t row) {
    if (list_.empty()) {
      if (run_.count == 0 || row == run_.first + run_.count) {
        if (run_.count++ == 0) run_.first = row;
        return;
      }
      list_.reserve(expected_);
      for (std::uint32_t i = 0; i < run_.count; ++i) list_.push_back(run_.first + i);
    }
    list_.push_back(row);
  }
  // The rows as a run, or as their list.
  std::variant<detail::RowRun, std::span<const std::uint32_t>> rows() const {
    if (list_.empty()) return run_;
    return std::span<const std::uint32_t>(list_);
  }

 private:
  std::size_t expected_;
  detail::RowRun run_;
  std::vector<std::uint32_t> list_;  // empty while the rows are a run
};

// What a first walk over the nodes to read finds.
struct NodeWalk {
  // The store row of each node, while every node is a columnar row of the plain store; none
  // once one node has no view or keeps its own property map.
  std::optional<WalkRows> rows;
  bool own_ids = false;     // some record holds its own id
  bool own_titles = false;  // some record holds its own title
};

NodeWalk walk_nodes(const DirGraph& graph, std::span<const std::uint32_t> nodes, const ColumnStore* store) {
  NodeWalk walk;
  if (store != nullptr) walk.rows.emplace(nodes.size());
  NodeViews views(graph.backend);
  const std::size_t ahead = nodes.size() <= kLoadedAtOnce ? nodes.size() : kPrefetchAhead;
  for (std::size_t i = 0; i < std::min(ahead, nodes.size()); ++i) views.prefetch(nodes[i]);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i + ahead < nodes.size()) views.prefetch(nodes[i + ahead]);
    const auto view = views.view(nodes[i]);
    if (!view) {
      walk.rows.reset();
      continue;
    }
    walk.own_ids |= !view->node().id.is_null();
    walk.own_titles |= !view->node().title.is_null();
    if (!walk.rows) continue;
    if (view->store() == store) {  // a view carries its type's store only for a columnar record
      walk.rows->push(view->row());
    } else {
      walk.rows.reset();
    }
  }
  return walk;
}

// What to fold of each node's view.
struct ViewReads {
  bool ids;
  bool titles;
  bool pairs;
};

void fold_node_by_node(const DirGraph& graph, std::span<const std::uint32_t> nodes, ViewReads reads,
                       Accumulators& accums) {
  if (!reads.ids && !reads.titles && !reads.pairs) return;
  PropAccum& ids = accums[kIdKey];
  PropAccum& titles = accums[kTitleKey];
  std::vector<storage::KeyValue> pairs;
  NodeViews views(graph.backend);
  for (const std::uint32_t node : nodes) {
    const auto view = views.view(node);
    if (!view) continue;
    if (reads.ids) ids.fold(*view->id());
    if (reads.titles) titles.fold(*view->title());
    if (!reads.pairs) continue;
    view->property_pairs_into(pairs);
    for (const auto& [key, value] : pairs) accums[key].fold(value);
  }
}

using Rows = std::variant<detail::RowRun, std::span<const std::uint32_t>>;

bool add_column(PropAccum& accum, const storage::column_store::TypedColumn& column, const Rows& rows) {
  return std::visit([&](const auto& r) { return accum.add_column(column, r); }, rows);
}

// Column after column over all rows; a column no accumulator asked for is kept only when
// some row holds a cell in it.
void fold_columns(const ColumnStore& store, const Rows& rows, Accumulators& accums) {
  const auto keys = store.schema()->keys();
  for (std::size_t slot = 0; slot < keys.size(); ++slot) {
    const auto* column = store.column(static_cast<std::uint16_t>(slot));
    if (column == nullptr) continue;
    if (const auto found = accums.find(keys[slot]); found != accums.end()) {
      add_column(found->second, *column, rows);
    } else if (PropAccum fresh; add_column(fresh, *column, rows)) {
      accums.emplace(keys[slot], std::move(fresh));
    }
  }
}

auto row_range(detail::RowRun run) { return std::views::iota(run.first, run.first + run.count); }
std::span<const std::uint32_t> row_range(std::span<const std::uint32_t> rows) { return rows; }

// The rows without the removed ones, kept in `live` when there are some.
Rows live_rows(const ColumnStore& store, const Rows& rows, std::vector<std::uint32_t>& live) {
  if (!store.has_removed_rows()) return rows;
  const auto removed = [&](std::uint32_t row) { return store.is_removed(row); };
  return std::visit(
      [&](const auto& some) -> Rows {
        const auto all = row_range(some);
        if (std::ranges::none_of(all, removed)) return rows;
        std::ranges::remove_copy_if(all, std::back_inserter(live), removed);
        return std::span<const std::uint32_t>(live);
      },
      rows);
}

// Every node a columnar row of `store`: ids and titles that no record holds come from their
// columns, read for all rows at once (a record holding its own has them read node by node, in
// node order), and the properties column by column over the live rows.
void fold_by_columns(const DirGraph& graph, std::span<const std::uint32_t> nodes, const ColumnStore& store,
                     const NodeWalk& walk, Accumulators& accums) {
  fold_node_by_node(graph, nodes, {walk.own_ids, walk.own_titles, false}, accums);
  const Rows all = walk.rows->rows();
  if (!walk.own_ids && store.id_column() != nullptr) add_column(accums[kIdKey], *store.id_column(), all);
  if (!walk.own_titles && store.title_column() != nullptr) add_column(accums[kTitleKey], *store.title_column(), all);
  std::vector<std::uint32_t> live;
  fold_columns(store, live_rows(store, all, live), accums);
}

std::uint64_t scaled(std::uint64_t count, double scale) {
  const double value = std::round(static_cast<double>(count) * scale);
  constexpr double kBeyond = 18446744073709551616.0;  // 2^64
  return value >= kBeyond ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(value);
}

// The named accumulators: "title", "id", then the others in byte order; keys the interner
// cannot name are dropped.
std::vector<std::pair<std::string, PropAccum*>> named_in_order(const DirGraph& graph, Accumulators& accums) {
  std::vector<std::pair<std::string, PropAccum*>> others;
  for (auto& [key, accum] : accums) {
    if (key == kTitleKey || key == kIdKey) continue;
    if (const auto name = graph.interner.try_resolve(key)) others.emplace_back(std::string(*name), &accum);
  }
  std::ranges::sort(others, {}, &std::pair<std::string, PropAccum*>::first);
  std::vector<std::pair<std::string, PropAccum*>> named{{"title", &accums[kTitleKey]}, {"id", &accums[kIdKey]}};
  named.insert(named.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  return named;
}

// The declared type of `property` in `declared` (may be null); nullptr when there is none.
const std::string* declared_type(const dir_graph::PropertyTypes* declared, const std::string& property) {
  if (declared == nullptr) return nullptr;
  const auto found = declared->find(property);
  return found != declared->end() ? &found->second : nullptr;
}

PropertyStatInfo stat_row(std::string name, PropAccum& accum, const dir_graph::PropertyTypes* declared,
                          double scale, bool sampled_down) {
  PropertyStatInfo row{std::move(name), "unknown", scaled(accum.non_null, scale), accum.distinct.size(), false, {}, {}};
  if (const std::string* type = declared_type(declared, row.name)) {
    row.type_name = *type;
  } else if (accum.type_name) {
    row.type_name = *accum.type_name;
  }
  row.approximate = sampled_down || row.unique >= detail::kMaxDistinct;
  std::ranges::sort(accum.distinct, [](const Value& a, const Value& b) { return datatypes::cmp(a, b) < 0; });
  if (row.unique >= detail::kMaxDistinct) {
    row.sample = std::move(accum.distinct.front());
  } else if (row.unique > 0) {
    row.values = std::move(accum.distinct);
  }
  return row;
}

}  // namespace

std::expected<std::vector<PropertyStatInfo>, std::string> compute_property_stats(const DirGraph& graph,
                                                                                std::string_view node_type,
                                                                                bool sampled) {
  const auto query = graph.backend.begin_query();
  const auto type_nodes = graph.type_indices.get(node_type);
  if (!type_nodes) return std::unexpected(fmt::format("Node type '{}' not found", node_type));
  const std::size_t n = type_nodes->size();
  std::vector<std::uint32_t> copied;
  const std::span<const std::uint32_t> nodes = nodes_to_read(*type_nodes, sampled, copied);
  const std::size_t m = nodes.size();

  Accumulators accums = initial_accumulators(graph, node_type, sampled);
  const ColumnStore* store = plain_store(graph, node_type);
  if (const NodeWalk walk = walk_nodes(graph, nodes, store); walk.rows) {
    fold_by_columns(graph, nodes, *store, walk, accums);
  } else {
    fold_node_by_node(graph, nodes, {true, true, true}, accums);
  }

  const double scale = m > 0 && m < n ? static_cast<double>(n) / static_cast<double>(m) : 1.0;
  const auto metadata = graph.node_type_metadata->find(node_type);
  const dir_graph::PropertyTypes* declared =
      metadata != graph.node_type_metadata->end() ? &metadata->second : nullptr;
  std::vector<PropertyStatInfo> result{{"type", "str", n, 1, false, std::vector{Value::string(node_type)}, {}}};
  for (auto& [name, accum] : named_in_order(graph, accums)) {
    result.push_back(stat_row(std::move(name), *accum, declared, scale, m < n));
  }
  return result;
}

}  // namespace ombrel::graph::introspection
