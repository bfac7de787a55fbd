#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_order.hpp"

namespace ombrel::graph::dir_graph {

using datatypes::Value;
// The nodes listed under one key, in append order.
using NodeList = std::vector<std::uint32_t>;
// The key of a composite or unique index: one value per property, in the index's order.
using CompositeValue = std::vector<Value>;

// A key together with its hash, so that one hash serves a probe of every layer.
template <class K>
struct HashedKey {
  const K* key;
  std::size_t hash;
};

// The hash of one index: a fast hash seeded at random per index, shared by its layers.
template <class K>
class SeededHash {
 public:
  using is_transparent = void;
  SeededHash();
  std::size_t operator()(const K& key) const;
  std::size_t operator()(const HashedKey<K>& probe) const { return probe.hash; }

 private:
  std::uint64_t seed_;
};

template <class K>
struct KeyEqual {
  using is_transparent = void;
  bool operator()(const K& a, const K& b) const { return a == b; }
  bool operator()(const HashedKey<K>& a, const K& b) const { return *a.key == b; }
  bool operator()(const K& a, const HashedKey<K>& b) const { return a == *b.key; }
};

// A layer's entry: the key's mapped data, or none for a tombstone (the key was removed in this
// layer, hiding older layers' entries).
template <class K, class M>
using HashLayer = std::unordered_map<K, std::optional<M>, SeededHash<K>, KeyEqual<K>>;
using OrderedLayer = std::map<Value, std::optional<NodeList>, datatypes::CmpLess>;

// A map kept as a list of shared layers, oldest first, read newest first. Copies share every
// layer; a shared layer is never written: writes go to a tail layer this copy alone holds,
// added when needed. A list never holds more than kMaxLayers layers: a write that meets a
// shared tail at that many flattens instead. No lock: shared readers, or one writer.
template <class Layer>
class Layers {
 public:
  using Key = typename Layer::key_type;
  using Mapped = typename Layer::mapped_type::value_type;
  static constexpr std::size_t kMaxLayers = 32;

  Layers() = default;
  // One layer holding `built` (no tombstones).
  explicit Layers(Layer built);

  // The effective entry of `key`: none when absent or tombstoned. Valid until the next write.
  const Mapped* get(const Key& key) const;
  // Every live key once with its data: newest layer first, otherwise in no order.
  std::vector<std::pair<const Key*, const Mapped*>> iter() const;
  // One layer, held by this list alone: written in place, removals delete.
  bool is_flat() const;
  std::size_t layer_count() const { return layers_.size(); }
  const std::vector<std::shared_ptr<Layer>>& layers() const { return layers_; }

  // The key's data in the tail for change, created empty when absent.
  Mapped& entry_or_default(const Key& key);
  // The key's effective data copied up into the tail (as entry_or_default, without the fast
  // path of a flat list).
  Mapped& materialize(const Key& key);
  // The key's data for change; none, with nothing changed, when absent.
  Mapped* get_mut(const Key& key);
  // Removes the key: deleted in a flat list, tombstoned otherwise. Gives its former data (a
  // copy when layered); none, with nothing changed, when absent.
  std::optional<Mapped> remove(const Key& key);
  // The tail layer for change (adds a layer or flattens when the tail is shared).
  Layer& writable_tail();
  // Leaves at most one layer, held by this list alone, without tombstones.
  void flatten();
  // Merges the newest layers that no other copy holds into one.
  void try_compact();

 private:
  static bool owned(const std::shared_ptr<Layer>& layer);
  Layer new_layer() const;
  // Merges layers_[from..] into one map, newest entries winning; drops tombstones when asked.
  Layer merge_from(std::size_t from, bool drop_tombstones);

  std::vector<std::shared_ptr<Layer>> layers_;
};

// Single-property equality index: value → nodes.
using ValueIndex = Layers<HashLayer<Value, NodeList>>;
// Composite equality index: composite value → nodes.
using CompositeEntries = Layers<HashLayer<CompositeValue, NodeList>>;
// Beside a composite index: node → the composite value it is listed under.
using NodeKeyMap = Layers<HashLayer<std::uint32_t, CompositeValue>>;
// Range index: value → nodes, ordered by the value order of ordered indexes.
using LayeredRangeIndex = Layers<OrderedLayer>;

// A composite index with the key each node is listed under, so that a write finds a node's
// old entry without scanning the index.
struct CompositeIndex {
  CompositeEntries entries;
  NodeKeyMap node_keys;

  // Appends `node` under `value` and notes it as the node's key.
  void append(const CompositeValue& value, std::uint32_t node);
  // Takes `node` out of its entry (the entry goes when it empties); gives the value it was
  // listed under and its first position there, or none when it was not listed.
  std::optional<std::pair<CompositeValue, std::size_t>> evict(std::uint32_t node);
  // The value `node` is listed under and its first position there; none when it is not listed.
  std::optional<std::pair<CompositeValue, std::size_t>> listing(std::uint32_t node) const;
  // Inserts `node` under `value` at `position` (the end when the list is shorter), unless it is
  // already there; notes `value` as the node's key.
  void insert_at(const CompositeValue& value, std::uint32_t node, std::size_t position);
  // Removes the last occurrence of `node` under `value`, the entry too when `drop_key`.
  void undo_append(const CompositeValue& value, std::uint32_t node, bool drop_key);
  void flatten();
  void try_compact();
};

// One side of a range: unbounded, or a value included or excluded.
struct Unbounded {};
struct Inclusive {
  Value value;
};
struct Exclusive {
  Value value;
};
using RangeBound = std::variant<Unbounded, Inclusive, Exclusive>;

// Whether a range with these bounds can hold anything: the lower value not above the upper,
// and equal values not excluded on either side. Callers test before asking for a range.
bool range_bounds_valid(const RangeBound& lower, const RangeBound& upper);
// Every live key within the bounds once, ascending, with its nodes. Valid until the next
// write. Nothing when the bounds are not valid.
std::vector<std::pair<const Value*, const NodeList*>> range(const LayeredRangeIndex& index, const RangeBound& lower,
                                                            const RangeBound& upper);

}  // namespace ombrel::graph::dir_graph
