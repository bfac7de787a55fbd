// Property grouping of the fused MATCH ... RETURN count aggregate: RETURN g.a, g.b, count(*)
// counted per group node, then summed per distinct (g.a, g.b).
#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fused_return_support.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_key_hash.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

using datatypes::Value;
using storage::Direction;
using storage::InternedKey;
using storage::PeerCountMap;

constexpr std::uint64_t kCandidateStride = 2048;

struct PropertyGroup {
  std::vector<Value> key;
  std::uint32_t representative = 0;
  std::int64_t count = 0;
};

// The position of each group among the groups by its key: open addressing over the keys'
// hashes, which are kept, so that each key is hashed once and a growth rehashes no key; the
// keys themselves stay in their groups. Equal keys are equal value lists, as a map of the
// lists would find them.
class GroupPositions {
 public:
  // The position of the group of `key` among `groups`; none when no group has that key.
  std::optional<std::size_t> find(const std::vector<Value>& key, std::size_t hash,
                                  const std::vector<PropertyGroup>& groups) const {
    if (entries_.empty()) return std::nullopt;
    for (std::size_t at = hash & mask(); entries_[at].position != kEmpty; at = (at + 1) & mask()) {
      const Entry& entry = entries_[at];
      if (entry.hash == hash && groups[entry.position].key == key) return entry.position;
    }
    return std::nullopt;
  }
  // Records the group at `position`, whose key hashes to `hash` and is new.
  void add(std::size_t hash, std::size_t position) {
    if (2 * (size_ + 1) > entries_.size()) grow();
    place(hash, static_cast<std::uint32_t>(position));
    ++size_;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  struct Entry {
    std::size_t hash = 0;
    std::uint32_t position = kEmpty;
  };

  std::size_t mask() const { return entries_.size() - 1; }
  void place(std::size_t hash, std::uint32_t position) {
    std::size_t at = hash & mask();
    while (entries_[at].position != kEmpty) at = (at + 1) & mask();
    entries_[at] = Entry{hash, position};
  }
  void grow() {
    std::vector<Entry> former = std::move(entries_);
    entries_.assign(std::max<std::size_t>(64, 2 * former.size()), Entry{});
    for (const Entry& entry : former) {
      if (entry.position != kEmpty) place(entry.hash, entry.position);
    }
  }

  std::vector<Entry> entries_;  // a power of two of them, at most half taken
  std::size_t size_ = 0;
};

// The side a table of the group node's relationships counts at: per target for a group node
// the relationship points to.
Direction table_side(const GroupedPattern& pattern) {
  return pattern.group_is_target() ? Direction::Outgoing : Direction::Incoming;
}

bool memory_or_mapped(const storage::backend::GraphBackend& backend) {
  const auto& storage = backend.innermost().storage();
  return std::holds_alternative<std::shared_ptr<storage::MemoryGraph>>(storage) ||
         std::holds_alternative<std::shared_ptr<storage::mapped::MappedGraph>>(storage);
}

// Whether the connection type's metadata names exactly the peer's label on the peer's side, so
// that every relationship the table counts reaches a peer the pattern accepts.
bool peer_label_implied(const dir_graph::DirGraph& graph, const GroupedPattern& pattern) {
  if (!pattern.peer->node_type) return true;
  const auto found = graph.connection_type_metadata->find(*pattern.edge->connection_type);
  if (found == graph.connection_type_metadata->end()) return false;
  const auto& types = pattern.group_is_target() ? found->second.source_types : found->second.target_types;
  return types.size() == 1 && *types.begin() == *pattern.peer->node_type;
}

std::uint64_t group_side_estimate(const dir_graph::DirGraph& graph, const NodePattern& group) {
  std::uint64_t size = graph.backend.node_count();
  if (group.node_type) {
    if (const auto nodes = graph.type_indices.get(*group.node_type)) size = nodes->size();
  }
  return size > std::numeric_limits<std::uint64_t>::max() / 100 ? std::numeric_limits<std::uint64_t>::max()
                                                                  : size * 100;
}

bool peer_table_eligible(const dir_graph::DirGraph& graph, const GroupedPattern& pattern) {
  const NodePattern& peer = *pattern.peer;
  return !pattern.distinct_count && pattern.three_elements() &&
         group_side_estimate(graph, *pattern.group) >= graph.backend.edge_count() && memory_or_mapped(graph.backend) &&
         peer_table_relationship(*pattern.edge) &&
         pattern.edge->direction != core::pattern_matching::EdgeDirection::Both && peer.extra_labels.empty() &&
         !peer.alt_labels && !has_property_map(peer.properties) && peer_label_implied(graph, pattern);
}

// The counts of `table` by node slot: the candidates then read them in order, where the map
// would be probed at random once a candidate.
std::vector<std::uint64_t> counts_by_slot(const PeerCountMap& table, std::uint32_t slots) {
  std::vector<std::uint64_t> counts(slots, 0);
  for (const auto& [node, count] : table) {
    if (node < slots) counts[node] = count;
  }
  return counts;
}

// The per-type peer-count table's count of each node slot; none when the table does not
// serve the pattern.
std::expected<std::optional<std::vector<std::uint64_t>>, std::string> peer_table(const CypherExecutor& executor,
                                                                                 const GroupedPattern& pattern) {
  if (!peer_table_eligible(executor.graph, pattern)) return std::nullopt;
  const InternedKey key = InternedKey::from_name(*pattern.edge->connection_type);
  const Direction side = table_side(pattern);
  const std::uint32_t slots = executor.graph.backend.node_slot_bound();
  auto cached = executor.graph.backend.cached_edge_counts_grouped_by_peer(key, side, executor.deadline);
  if (!cached) return std::unexpected(std::move(cached.error()));
  if (*cached) return counts_by_slot(***cached, slots);
  auto counted = executor.graph.backend.count_edges_grouped_by_peer(key, side, executor.deadline);
  if (!counted) return std::unexpected(std::move(counted.error()));
  return counts_by_slot(*counted, slots);
}

// The group key of a node: its stored properties read directly, with the column store of a run
// of one type's nodes looked up once; on disk storage the items evaluated on a scratch row.
class KeyReader {
 public:
  KeyReader(const CypherExecutor& executor, const GroupedPattern& pattern, const ReturnShape& shape)
      : executor_(executor), graph_(executor.graph), pattern_(pattern), shape_(shape),
        on_disk_(graph_.backend.disk() != nullptr) {
    const std::optional<std::string>& label = pattern.group->node_type;
    for (std::size_t i = 0; i < shape.items.size(); ++i) {
      if (shape.aggregate[i]) continue;
      const auto& read = std::get<ast::Expression::PropertyAccess>(shape.items[i].expression.kind);
      std::string name(label ? graph_.resolve_alias(*label, read.property) : std::string_view(read.property));
      const InternedKey key = InternedKey::from_name(name);
      routes_.push_back({std::move(name), key, i});
    }
  }

  std::expected<std::vector<Value>, std::string> key_of(std::uint32_t node) {
    if (on_disk_) return evaluated(node);
    std::vector<Value> key;
    key.reserve(routes_.size());
    const std::optional<storage::NodeView> view = view_of(node);
    for (const Route& route : routes_) {
      if (!view) {
        key.push_back(Value::null());
      } else if (pattern_.group->node_type) {
        key.push_back(resolve_node_property_resolved(*view, route.name, route.key, graph_));
      } else {
        key.push_back(resolve_node_property(*view, route.name, graph_));
      }
    }
    return key;
  }

 private:
  struct Route {
    std::string name;  // alias-resolved against the group label, when it has one
    InternedKey key;
    std::size_t item = 0;
  };

  std::optional<storage::NodeView> view_of(std::uint32_t node) {
    const storage::StableGraph* table = graph_.backend.node_table();
    if (table == nullptr) return graph_.backend.node_view(node);
    const dir_graph::NodeData* record = table->node(node);
    if (record == nullptr) return std::nullopt;
    const std::optional<std::uint32_t> row = record->properties.columnar_row();
    if (!row) return storage::NodeView(*record, nullptr, 0);
    if (!store_type_ || *store_type_ != record->node_type) {
      store_type_ = record->node_type;
      store_ = graph_.backend.column_store(record->node_type);
    }
    return storage::NodeView(*record, store_, *row);
  }

  std::expected<std::vector<Value>, std::string> evaluated(std::uint32_t node) const {
    ResultRow scratch;
    scratch.nodes.insert(pattern_.group_variable, node);
    std::vector<Value> key;
    for (const Route& route : routes_) {
      auto value = executor_.evaluate_expression(shape_.items[route.item].expression, scratch);
      if (!value) return std::unexpected(std::move(value.error()));
      key.push_back(std::move(*value));
    }
    return key;
  }

  const CypherExecutor& executor_;
  const dir_graph::DirGraph& graph_;
  const GroupedPattern& pattern_;
  const ReturnShape& shape_;
  bool on_disk_;
  std::vector<Route> routes_;
  std::optional<InternedKey> store_type_;
  const storage::ColumnStore* store_ = nullptr;  // may be null: the type has no store
};

std::expected<std::vector<PropertyGroup>, std::string> collect_groups(const CypherExecutor& executor,
                                                                      const GroupedPattern& pattern,
                                                                      const ReturnShape& shape) {
  auto table = peer_table(executor, pattern);
  if (!table) return std::unexpected(std::move(table.error()));
  auto candidates = group_candidates(executor, *pattern.group, pattern.group_variable);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  KeyReader reader(executor, pattern, shape);
  const GroupNodeCounter counter(executor, pattern);
  std::vector<PropertyGroup> groups;
  const ValueKeyHash hash_of;
  GroupPositions positions;
  for (std::size_t i = 0; i < candidates->size(); ++i) {
    if (i % kCandidateStride == 0) {
      if (auto passed = check_interrupt(executor.interrupt_context()); !passed) {
        return std::unexpected(std::move(passed.error()));
      }
    }
    const std::uint32_t node = (*candidates)[i];
    std::int64_t count = 0;
    if (*table) {
      count = node < (*table)->size() ? static_cast<std::int64_t>((**table)[node]) : 0;
    } else {
      auto counted = counter.count(node);
      if (!counted) return std::unexpected(std::move(counted.error()));
      count = *counted;
    }
    if (count == 0) continue;
    auto key = reader.key_of(node);
    if (!key) return std::unexpected(std::move(key.error()));
    const std::size_t hash = hash_of(*key);
    const std::optional<std::size_t> found = positions.find(*key, hash, groups);
    if (!found) {
      positions.add(hash, groups.size());
      groups.push_back({std::move(*key), node, count});
    } else if (std::int64_t& sum = groups[*found].count; __builtin_add_overflow(sum, count, &sum)) {
      return std::unexpected(std::string("count overflow while merging property groups"));
    }
  }
  return groups;
}

// The value group `group` shows under RETURN item `item`: its count, or its key's value.
class GroupCells {
 public:
  explicit GroupCells(const ReturnShape& shape) : aggregate_(shape.aggregate) {
    std::size_t next_key = 0;
    for (const bool aggregate : aggregate_) key_of_item_.push_back(aggregate ? 0 : next_key++);
  }
  const Value& cell(const PropertyGroup& group, std::size_t item) {
    if (!aggregate_[item]) return group.key[key_of_item_[item]];
    count_ = Value::int64(group.count);
    return count_;
  }

 private:
  const std::vector<bool>& aggregate_;
  std::vector<std::size_t> key_of_item_;
  Value count_;  // the last count asked for
};

// Whether `group` could be kept by a full collector: it sorts strictly before the worst held,
// judged key by key without copying a key.
bool may_enter(const TopKCollector<std::size_t>& best, const ast::OrderedGroupCut& cut, GroupCells& cells,
               const PropertyGroup& group) {
  if (!best.full()) return true;
  for (std::size_t j = 0; j < cut.items.size(); ++j) {
    const std::weak_ordering order = best.compare_with_worst(j, cells.cell(group, cut.items[j]));
    if (order != 0) return order < 0;
  }
  return false;  // level with the worst, and later than it
}

// The first `cut.limit` groups under the cut's order, earlier groups first among equals, in
// that order.
void cut_in_order(std::vector<PropertyGroup>& groups, const ast::OrderedGroupCut& cut, const ReturnShape& shape) {
  TopKCollector<std::size_t> best(sort_key_specs(cut.order), cut.limit);
  GroupCells cells(shape);
  std::vector<Value> keys(cut.items.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (!may_enter(best, cut, cells, groups[g])) continue;
    for (std::size_t j = 0; j < cut.items.size(); ++j) keys[j] = cells.cell(groups[g], cut.items[j]);
    best.push(keys, g, g);
  }
  std::vector<PropertyGroup> kept;
  for (const auto& entry : std::move(best).into_sorted()) kept.push_back(std::move(groups[entry.second]));
  groups = std::move(kept);
}

void order_and_cut(std::vector<PropertyGroup>& groups, const GroupCuts& cuts, const ReturnShape& shape) {
  const std::optional<CountCut>& top_k = cuts.top_k;
  const std::optional<CountCut>& emit = cuts.emit;
  if (cuts.ordered != nullptr && !top_k) {
    cut_in_order(groups, *cuts.ordered, shape);
    return;
  }
  if (top_k) {
    std::ranges::sort(groups, [&](const PropertyGroup& a, const PropertyGroup& b) {
      if (a.count != b.count) return top_k->descending ? a.count > b.count : a.count < b.count;
      return a.representative < b.representative;
    });
    if (groups.size() > top_k->k) groups.resize(top_k->k);
    return;
  }
  if (!emit) return;
  std::vector<std::int64_t> counts;
  counts.reserve(groups.size());
  for (const PropertyGroup& group : groups) counts.push_back(group.count);
  const std::optional<std::int64_t> threshold = emit_threshold(std::move(counts), *emit);
  std::erase_if(groups, [&](const PropertyGroup& group) { return !reaches(group.count, threshold, *emit); });
}

}  // namespace

std::expected<std::vector<ResultRow>, std::string> property_group_rows(const CypherExecutor& executor,
                                                                       const GroupedPattern& pattern,
                                                                       const ReturnShape& shape, const GroupCuts& cuts) {
  auto groups = collect_groups(executor, pattern, shape);
  if (!groups) return std::unexpected(std::move(groups.error()));
  order_and_cut(*groups, cuts, shape);
  std::vector<ResultRow> rows;
  rows.reserve(groups->size());
  for (PropertyGroup& group : *groups) {
    ResultRow row;
    row.nodes.insert(pattern.group_variable, group.representative);
    std::size_t next_key = 0;
    for (std::size_t i = 0; i < shape.items.size(); ++i) {
      row.projected.insert(shape.columns[i],
                           shape.aggregate[i] ? Value::int64(group.count) : std::move(group.key[next_key++]));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
