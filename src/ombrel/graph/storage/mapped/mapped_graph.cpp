/*
 * Answers edge and property queries over the graph tables through indexes that are built on first
 * use and then shared. An ensure call looks in its cache, builds the index by scanning the slots
 * if it is missing, and hands out a shared pointer to an immutable result. Edge counts and source
 * lists for a connection type read the type index instead of scanning the graph. Cached entries
 * stay as built until an invalidate call clears them, so changes made through the mutable tables
 * must be paired with one.
 */
#include "ombrel/graph/storage/mapped/mapped_graph.hpp"

#include <algorithm>
#include <mutex>

namespace ombrel::graph::storage::mapped {

namespace {

// An entry from the cache, else built outside the lock; the first insertion wins.
template <class Map, class Key, class Build>
typename Map::mapped_type cached(std::shared_mutex& mutex, Map& map, const Key& key, Build build) {
  {
    // This lock ends with the block, since a shared lock cannot be upgraded and the build may be a
    // long scan that should not hold up other readers.
    std::shared_lock lock(mutex);
    const auto found = map.find(key);
    if (found != map.end()) return found->second;
  }
  typename Map::mapped_type built = build();
  std::unique_lock lock(mutex);
  // Two threads may build the same entry at once. try_emplace keeps the one already present, so
  // both callers end up with the same index and the later build is dropped.
  return map.try_emplace(key, std::move(built)).first->second;
}

bool is_id_alias(std::string_view name) { return name == "id" || name == "nid" || name == "qid"; }
bool is_title_alias(std::string_view name) { return name == "name" || name == "title" || name == "label"; }

const Value* string_or_null(const Value& value) { return value.is(datatypes::Kind::String) ? &value : nullptr; }

// The text a map-held node contributes to a property block; nullptr when none.
const Value* indexed_text(const NodeData& node, InternedKey key, std::string_view property) {
  // The caller must have ruled out a null map. The node's own property wins if it is a string;
  // otherwise an alias falls back to the title or id. With property "name", a stored number and
  // the title "Ada", the result is "Ada".
  const PropertyMap* map = node.properties.map();
  const auto found = map->find(key);
  if (found != map->end() && string_or_null(found->second)) return &found->second;
  if (is_title_alias(property) && string_or_null(node.title)) return &node.title;
  if (is_id_alias(property) && string_or_null(node.id)) return &node.id;
  return nullptr;
}

std::size_t first_not_less(const std::vector<std::string>& keys, std::string_view text) {
  return static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), text) - keys.begin());
}

}  // namespace

// Binary search works because the keys are sorted. The leading 0 in offsets means there is one
// more offset than keys, so offsets[k + 1] exists for the last key too. The span points into this
// object and must not outlive it.
std::span<const std::uint32_t> EdgeCsr::edges_of(std::uint32_t node) const {
  const auto found = std::lower_bound(keys.begin(), keys.end(), node);
  if (found == keys.end() || *found != node) return {};
  const auto k = static_cast<std::size_t>(found - keys.begin());
  return std::span<const std::uint32_t>(edges).subspan(offsets[k], offsets[k + 1] - offsets[k]);
}

// The map {7: [1, 4], 2: [3]} becomes keys [2, 7], offsets [0, 1, 3] and edges [3, 1, 4]; node 7
// then has the edges from position 1 up to 3. The order inside each list is kept, so lists must
// arrive ascending for the result to be so.
EdgeCsr flatten_to_csr(std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> map) {
  EdgeCsr csr;
  csr.keys.reserve(std::max<std::size_t>(map.size(), 4));
  for (const auto& entry : map) csr.keys.push_back(entry.first);
  std::sort(csr.keys.begin(), csr.keys.end());
  for (const std::uint32_t key : csr.keys) {
    const std::vector<std::uint32_t> list = std::move(map[key]);
    csr.edges.insert(csr.edges.end(), list.begin(), list.end());
    csr.offsets.push_back(static_cast<std::uint32_t>(csr.edges.size()));
  }
  return csr;
}

std::vector<std::uint32_t> MappedPropertyIndex::lookup_eq(std::string_view text) const {
  std::vector<std::uint32_t> found;
  // Equal texts lie next to each other, so the scan starts at the first and stops at the first
  // different key. Nodes sharing a text come out in ascending order.
  for (std::size_t i = first_not_less(keys, text); i < keys.size() && keys[i] == text; ++i) found.push_back(nodes[i]);
  return found;
}

std::vector<std::uint32_t> MappedPropertyIndex::lookup_prefix(std::string_view prefix) const {
  std::vector<std::uint32_t> found;
  found.reserve(16);
  // Strings with a common prefix form one run that begins at the first key not less than the
  // prefix. For keys "ab", "abc", "b" and prefix "ab", it takes two and stops at "b". An empty
  // prefix matches every entry.
  for (std::size_t i = first_not_less(keys, prefix); i < keys.size() && keys[i].starts_with(prefix); ++i) {
    found.push_back(nodes[i]);
  }
  return found;
}

std::size_t MappedGraph::PropertyKeyHash::operator()(const PropertyKey& key) const {
  // The second hash is mixed with shifted copies of the first, so swapping the two strings
  // normally gives a different hash, which a plain xor would not.
  const std::size_t a = std::hash<std::string>{}(key.first);
  return a ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

void MappedGraph::invalidate_type_index() {
  // Clearing drops the cache's own references; a reader still holding a shared pointer keeps its
  // index alive.
  std::unique_lock lock(type_mutex_);
  type_index_.clear();
}

void MappedGraph::invalidate_property_index() {
  {
    // The two caches are cleared one after the other, and their locks are never held together
    // here.
    std::unique_lock lock(property_mutex_);
    property_index_.clear();
  }
  std::unique_lock lock(global_mutex_);
  global_property_index_.clear();
}

std::optional<EdgeData> MappedGraph::remove_edge(std::uint32_t edge) {
  invalidate_type_index();
  return tables_.remove_edge(edge);
}

MappedTypeIndex MappedGraph::build_type_index(InternedKey conn_type) const {
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> by_source;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> by_target;
  MappedTypeIndex index;
  const auto& slots = tables_.graph().edge_slots();
  for (std::uint32_t e = 0; e < slots.size(); ++e) {
    // Freed slots stay in the array and must be skipped. Slots are visited in ascending order,
    // which gives the edge lists their order. A self-loop is entered under the same node in both
    // directions.
    if (!slots[e].live() || slots[e].data.conn_type != conn_type) continue;
    by_source[slots[e].source].push_back(e);
    by_target[slots[e].target].push_back(e);
    ++index.target_counts[slots[e].target];
    ++index.source_counts[slots[e].source];
  }
  index.outgoing = flatten_to_csr(std::move(by_source));
  index.incoming = flatten_to_csr(std::move(by_target));
  return index;
}

std::shared_ptr<const MappedTypeIndex> MappedGraph::ensure_type_index(InternedKey conn_type) const {
  return cached(type_mutex_, type_index_, conn_type.value,
                [&] { return std::make_shared<const MappedTypeIndex>(build_type_index(conn_type)); });
}

std::shared_ptr<const MappedPropertyIndex> MappedGraph::ensure_property_index(std::string_view node_type,
                                                                              std::string_view property) const {
  return cached(property_mutex_, property_index_, PropertyKey{std::string(node_type), std::string(property)}, [&] {
    return std::make_shared<const MappedPropertyIndex>(build_property_index_block(node_type, property));
  });
}

std::shared_ptr<const MappedPropertyIndex> MappedGraph::ensure_global_property_index(std::string_view property) const {
  return cached(global_mutex_, global_property_index_, std::string(property), [&] {
    return std::make_shared<const MappedPropertyIndex>(build_property_index_block(std::nullopt, property));
  });
}

MappedPropertyIndex MappedGraph::build_property_index_block(std::optional<std::string_view> node_type,
                                                            std::string_view property) const {
  const std::optional<InternedKey> type_key =
      node_type.has_value() ? std::optional(InternedKey::from_name(*node_type)) : std::nullopt;
  const ColumnStoreMap& stores = tables_.column_stores();
  // Text is gathered from map-held nodes alone. A store for the requested type, or any store at
  // all for a global index, gives an empty index.
  if (type_key.has_value() ? stores.contains(*type_key) : !stores.empty()) return {};
  const InternedKey key = InternedKey::from_name(property);
  std::vector<std::pair<std::string_view, std::uint32_t>> pairs;
  const auto& slots = tables_.graph().node_slots();
  for (std::uint32_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].data.has_value()) continue;
    const NodeData& node = *slots[i].data;
    if (type_key.has_value() && node.node_type != *type_key) continue;
    // One matching node without a map empties the whole result, so a partial index is never
    // returned.
    if (node.properties.map() == nullptr) return {};
    if (const Value* text = indexed_text(node, key, property)) pairs.emplace_back(text->as_string(), i);
  }
  // The pairs borrow their text from the nodes, so sorting moves no strings; the text is copied
  // into the index afterwards. Sorting by text and then node is what both lookups rely on.
  std::sort(pairs.begin(), pairs.end());
  MappedPropertyIndex index;
  index.keys.reserve(pairs.size());
  index.nodes.reserve(pairs.size());
  for (const auto& [text, node] : pairs) {
    index.keys.emplace_back(text);
    index.nodes.push_back(node);
  }
  return index;
}

std::vector<std::uint32_t> MappedGraph::sources_for_conn_type_bounded(InternedKey conn_type,
                                                                      std::optional<std::size_t> bound) const {
  // The keys are copied because the index is shared and the list may be cut. For sources [2, 5, 9]
  // and a bound of 2 the result is [2, 5]; a bound of 0 gives none.
  std::vector<std::uint32_t> sources = ensure_type_index(conn_type)->outgoing.keys;
  if (bound.has_value() && sources.size() > *bound) sources.resize(*bound);
  return sources;
}

CountResult MappedGraph::count_edges_filtered_impl(std::uint32_t node, Direction direction,
                                                   std::optional<InternedKey> conn_type,
                                                   std::optional<InternedKey> peer_type, const Deadline& deadline,
                                                   bool skip_self_loops) const {
  // Indexes exist per connection type, so a count over all types is left to the tables.
  if (!conn_type.has_value()) {
    return tables_.count_edges_filtered_impl(node, direction, conn_type, peer_type, deadline, skip_self_loops);
  }
  const auto index = ensure_type_index(*conn_type);
  const bool outgoing = direction == Direction::Outgoing;
  const std::span<const std::uint32_t> slice = (outgoing ? index->outgoing : index->incoming).edges_of(node);
  const StableGraph& graph = tables_.graph();
  std::uint64_t counted = 0;
  for (std::uint64_t i = 0; i < slice.size(); ++i) {
    // A timeout discards the count so far and returns an error, never a partial number.
    if (deadline_passed(deadline, i)) return std::unexpected(std::string(kQueryTimedOut));
    // With no filter on the peer, every indexed edge counts and its slot need not be read.
    if (!peer_type.has_value() && !skip_self_loops) {
      ++counted;
      continue;
    }
    const StableGraph::EdgeSlot* slot = graph.edge_slot(slice[i]);
    if (slot == nullptr) continue;
    // The peer is the endpoint opposite to `node`, so a self-loop shows up as a peer equal to
    // `node` in either direction.
    const std::uint32_t peer = outgoing ? slot->target : slot->source;
    if (skip_self_loops && peer == node) continue;
    if (peer_type.has_value()) {
      const NodeData* record = graph.node(peer);
      if (record == nullptr || record->node_type != *peer_type) continue;
    }
    ++counted;
  }
  return counted;
}

}  // namespace ombrel::graph::storage::mapped
