/*
 * Keeps each index as a stack of layers that copies of the index can share: writes go only to the
 * newest layer, and only while no other copy holds it. An entry is either a value or an empty
 * optional, a tombstone that hides the key in older layers. Reads go from newest to oldest and the
 * first entry met decides. Merging folds layers together so that the stack stays short. On top of
 * this, CompositeIndex keeps value-to-nodes and node-to-value maps in step, and range reads an
 * ordered stack between two bounds.
 */
#include "ombrel/graph/dir_graph/index_layer.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <random>
#include <set>
#include <type_traits>
#include <unordered_set>

#include "ombrel/datatypes/value_hash.hpp"

namespace ombrel::graph::dir_graph {

namespace {

// Picks the hash-table path at compile time; OrderedLayer is searched by comparison and has no
// hash function to share.
template <class Layer>
constexpr bool kHashed = !std::is_same_v<Layer, OrderedLayer>;

// Steps a shared counter from a random start and mixes the result. The step is odd and the mixing
// is reversible, so no seed repeats within 2^64 calls, from whichever threads they come.
std::uint64_t next_seed() {
  static std::atomic<std::uint64_t> counter{std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32)};
  // fetch_add returns the value before the step, so the step is added again to get this call's own
  // number.
  std::uint64_t z = counter.fetch_add(0x9e3779b97f4a7c15ULL) + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The probe of one key for every layer of a list: its hash computed once for hash layers.
template <class Layer>
auto probe_of(const std::vector<std::shared_ptr<Layer>>& layers, const typename Layer::key_type& key) {
  if constexpr (kHashed<Layer>) {
    // Needs a non-empty list. The probe points at the caller's key, which must outlive it.
    return HashedKey<typename Layer::key_type>{&key, layers.back()->hash_function()(key)};
  } else {
    return std::cref(key);
  }
}

template <class Layer, class Probe>
auto find_in(const Layer& layer, const Probe& probe) {
  if constexpr (kHashed<Layer>) {
    return layer.find(probe);
  } else {
    return layer.find(probe.get());
  }
}

template <class K>
struct HashedHash {
  std::size_t operator()(const HashedKey<K>& k) const { return k.hash; }
};
template <class K>
struct HashedEqual {
  // Different keys can share a hash, so equality is decided by the keys themselves.
  bool operator()(const HashedKey<K>& a, const HashedKey<K>& b) const { return *a.key == *b.key; }
};
struct PointeeLess {
  bool operator()(const Value* a, const Value* b) const { return datatypes::cmp(*a, *b) < 0; }
};

// The keys met so far in a walk over the layers of a list.
template <class Layer>
class SeenKeys {
 public:
  using Key = typename Layer::key_type;
  explicit SeenKeys(const std::vector<std::shared_ptr<Layer>>& layers) : hash_(layers.front()->hash_function()) {}
  bool insert(const Key& key) { return keys_.insert(HashedKey<Key>{&key, hash_(key)}).second; }

 private:
  typename Layer::hasher hash_;
  // Holds pointers to keys inside the layers, so the layers must stay unchanged while the walk
  // runs.
  std::unordered_set<HashedKey<Key>, HashedHash<Key>, HashedEqual<Key>> keys_;
};
// Ordered layers have no hash, so keys count as the same here when datatypes::cmp gives 0, the
// comparison range also uses.
template <>
class SeenKeys<OrderedLayer> {
 public:
  explicit SeenKeys(const std::vector<std::shared_ptr<OrderedLayer>>&) {}
  bool insert(const Value& key) { return keys_.insert(&key).second; }

 private:
  std::set<const Value*, PointeeLess> keys_;
};

}  // namespace

// Each default-made hasher draws its own seed, so two of them hash the same key differently.
// Layers that are probed with one hash must therefore take their hasher from one another, as
// new_layer arranges.
template <class K>
SeededHash<K>::SeededHash() : seed_(next_seed()) {}

template <>
std::size_t SeededHash<Value>::operator()(const Value& key) const {
  datatypes::FastHasher h;
  h.write_u64(seed_);
  datatypes::hash_value(h, key);
  return h.finish();
}
template <>
std::size_t SeededHash<CompositeValue>::operator()(const CompositeValue& key) const {
  datatypes::FastHasher h;
  h.write_u64(seed_);
  datatypes::hash_values(h, key);
  return h.finish();
}
template <>
std::size_t SeededHash<std::uint32_t>::operator()(const std::uint32_t& key) const {
  datatypes::FastHasher h;
  h.write_u64(seed_);
  h.write_u32(key);
  return h.finish();
}

// The built layer brings its own hash function, and later layers of the list take theirs from it.
template <class Layer>
Layers<Layer>::Layers(Layer built) {
  layers_.push_back(std::make_shared<Layer>(std::move(built)));
}

// True when this list is the layer's sole holder, which is what permits writing to it or moving
// out of it. A layer shared with a copy must stay as it is, since the copy still reads it.
template <class Layer>
bool Layers<Layer>::owned(const std::shared_ptr<Layer>& layer) {
  // Layers have no weak holders; the fence orders our writes after former holders' releases.
  if (layer.use_count() != 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

template <class Layer>
Layer Layers<Layer>::new_layer() const {
  if constexpr (kHashed<Layer>) {
    // Every layer of a list hashes alike, so that one hash probes them all.
    if (!layers_.empty()) return Layer(0, layers_.front()->hash_function());
  }
  return Layer();
}

template <class Layer>
const typename Layers<Layer>::Mapped* Layers<Layer>::get(const Key& key) const {
  if (layers_.empty()) return nullptr;
  const auto probe = probe_of(layers_, key);
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    if ((*layer)->empty()) continue;
    const auto found = find_in(**layer, probe);
    // A tombstone ends the search with null; going on would bring back the removed value from an
    // older layer.
    if (found != (*layer)->end()) return found->second ? &*found->second : nullptr;
  }
  return nullptr;
}

template <class Layer>
std::vector<std::pair<const typename Layers<Layer>::Key*, const typename Layers<Layer>::Mapped*>>
Layers<Layer>::iter() const {
  std::vector<std::pair<const Key*, const Mapped*>> out;
  if (layers_.empty()) return out;
  if (layers_.size() == 1) {
    out.reserve(layers_[0]->size());
    for (const auto& [key, entry] : *layers_[0]) {
      // With one layer nothing can be hidden, so tombstones are skipped without tracking the keys
      // seen.
      if (entry) out.emplace_back(&key, &*entry);
    }
    return out;
  }
  // A key seen in a newer layer hides its entries in older ones.
  auto first_sight = [seen = SeenKeys<Layer>(layers_)](const Key& key) mutable { return seen.insert(key); };
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    for (const auto& [key, entry] : **layer) {
      // first_sight must run before the entry is tested: a tombstone has to be recorded as seen
      // too, or the older value it hides would be listed.
      if (first_sight(key) && entry) out.emplace_back(&key, &*entry);
    }
  }
  return out;
}

template <class Layer>
bool Layers<Layer>::is_flat() const {
  return layers_.size() == 1 && owned(layers_[0]);
}

// Returns a layer that may be written: the newest if owned, else a new empty one on top. At
// kMaxLayers the stack is flattened instead, which bounds how many layers a read visits.
// Flattening can replace layers, so pointers from get must not be used after this call.
template <class Layer>
Layer& Layers<Layer>::writable_tail() {
  if (!layers_.empty()) {
    if (owned(layers_.back())) return *layers_.back();
    if (layers_.size() >= kMaxLayers) {
      flatten();
      assert(layers_.size() == 1 && "just ensured a level");
      return *layers_.back();
    }
  }
  layers_.push_back(std::make_shared<Layer>(new_layer()));
  return *layers_.back();
}

template <class Layer>
typename Layers<Layer>::Mapped& Layers<Layer>::entry_or_default(const Key& key) {
  if (is_flat()) {
    auto& entry = (*layers_[0])[key];
    if (!entry) entry.emplace();
    return *entry;
  }
  return materialize(key);
}

// Brings the key's current value into the writable layer, so that a change there leaves shared
// layers as they were.
template <class Layer>
typename Layers<Layer>::Mapped& Layers<Layer>::materialize(const Key& key) {
  std::optional<Mapped> seed;
  // An entry already in an owned newest layer is edited in place and needs no copy; this holds for
  // a tombstone as well.
  const bool tail_holds = !layers_.empty() && owned(layers_.back()) &&
                          find_in(*layers_.back(), probe_of(layers_, key)) != layers_.back()->end();
  if (!tail_holds) {
    // Copied before writable_tail, which may flatten and so destroy the layer that current points
    // into.
    if (const Mapped* current = get(key)) seed = *current;
  }
  Layer& tail = writable_tail();
  auto [entry, inserted] = tail.try_emplace(key);
  // If writable_tail flattened, the merged layer already holds the key, nothing is inserted and
  // the seed goes unused. A key with no value starts from a default Mapped.
  if (inserted) entry->second = seed ? std::move(seed) : std::optional<Mapped>(std::in_place);
  // Reached with an empty entry when the key was removed earlier in this layer; the tombstone
  // becomes a fresh default value.
  if (!entry->second) entry->second.emplace();
  return *entry->second;
}

template <class Layer>
typename Layers<Layer>::Mapped* Layers<Layer>::get_mut(const Key& key) {
  if (is_flat()) {
    const auto found = layers_[0]->find(key);
    return found != layers_[0]->end() && found->second ? &*found->second : nullptr;
  }
  // Checked first so that asking for an absent key neither adds a layer nor creates an entry.
  if (get(key) == nullptr) return nullptr;
  return &materialize(key);
}

template <class Layer>
std::optional<typename Layers<Layer>::Mapped> Layers<Layer>::remove(const Key& key) {
  if (is_flat()) {
    const auto found = layers_[0]->find(key);
    if (found == layers_[0]->end()) return std::nullopt;
    std::optional<Mapped> removed = std::move(found->second);
    // With a single layer there is nothing older to hide, so the entry is erased outright.
    layers_[0]->erase(found);
    return removed;
  }
  const Mapped* current = get(key);
  if (current == nullptr) return std::nullopt;
  Mapped copy = *current;
  // The value may lie in an older layer, so a tombstone is written over it. The copy above is
  // taken first because this call may flatten.
  writable_tail().insert_or_assign(key, std::optional<Mapped>());
  return copy;
}

// Takes the layers from `from` up off the list and folds them into one, oldest first, so that
// newer entries and tombstones overwrite older ones. The caller pushes the result back.
template <class Layer>
Layer Layers<Layer>::merge_from(std::size_t from, bool drop_tombstones) {
  std::vector<std::shared_ptr<Layer>> taken(layers_.begin() + static_cast<std::ptrdiff_t>(from), layers_.end());
  // Drops the list's own references, leaving `taken` as the only holder of unshared layers.
  // Without this, owned would see a count of at least two and every layer would be copied rather
  // than moved.
  layers_.resize(from);
  Layer merged = owned(taken[0]) ? std::move(*taken[0]) : *taken[0];
  taken[0].reset();
  for (std::size_t i = 1; i < taken.size(); ++i) {
    if (owned(taken[i])) {
      for (auto& [key, entry] : *taken[i]) merged.insert_or_assign(key, std::move(entry));
    } else {
      for (const auto& [key, entry] : *taken[i]) merged.insert_or_assign(key, entry);
    }
    taken[i].reset();
  }
  // Tombstones may go only when no layer lies below the merged ones; otherwise they still hide
  // entries there.
  if (drop_tombstones) std::erase_if(merged, [](const auto& item) { return !item.second.has_value(); });
  return merged;
}

// Leaves a non-empty list with exactly one layer that it alone holds, copying a single shared
// layer if need be.
template <class Layer>
void Layers<Layer>::flatten() {
  if (layers_.size() >= 2) {
    Layer merged = merge_from(0, true);
    layers_.push_back(std::make_shared<Layer>(std::move(merged)));
  } else if (layers_.size() == 1 && !owned(layers_[0])) {
    layers_[0] = std::make_shared<Layer>(*layers_[0]);
  }
}

// Merges from the oldest owned layer up and leaves the shared layers below it alone. With [shared,
// owned, owned], j is 1 and the result is [shared, merged], tombstones kept because the shared
// layer is still underneath.
template <class Layer>
void Layers<Layer>::try_compact() {
  if (layers_.size() < 2) return;
  std::size_t j = 0;
  while (j < layers_.size() && !owned(layers_[j])) ++j;
  // At most one layer would take part, so there is nothing to merge.
  if (j + 1 >= layers_.size()) return;
  Layer merged = merge_from(j, j == 0);
  layers_.push_back(std::make_shared<Layer>(std::move(merged)));
}

// The member templates are defined in this source file, so each layer type used elsewhere has to
// be instantiated here.
template class Layers<HashLayer<Value, NodeList>>;
template class Layers<HashLayer<CompositeValue, NodeList>>;
template class Layers<HashLayer<std::uint32_t, CompositeValue>>;
template class Layers<OrderedLayer>;
template class SeededHash<Value>;
template class SeededHash<CompositeValue>;
template class SeededHash<std::uint32_t>;

// Lists the node last under the value and records the value for the node. A node listed under
// another value must be evicted first, since node_keys remembers one value per node.
void CompositeIndex::append(const CompositeValue& value, std::uint32_t node) {
  entries.entry_or_default(value).push_back(node);
  node_keys.entry_or_default(node) = value;
}

// Takes the node out of both maps and returns its value and first position, which insert_at can
// use to put it back. Evicting 7 from [4, 7, 9] gives position 1 and leaves [4, 9]; insert_at with
// 1 restores [4, 7, 9].
std::optional<std::pair<CompositeValue, std::size_t>> CompositeIndex::evict(std::uint32_t node) {
  const CompositeValue* listed = node_keys.get(node);
  if (listed == nullptr) return std::nullopt;
  // Copied because the next line removes the entry that listed points to.
  CompositeValue value = *listed;
  node_keys.remove(node);
  NodeList* list = entries.get_mut(value);
  if (list == nullptr) return std::nullopt;
  const auto first = std::find(list->begin(), list->end(), node);
  const std::size_t position = static_cast<std::size_t>(first - list->begin());
  // Worked out before the erase, which invalidates the iterator.
  const bool held = first != list->end();
  std::erase(*list, node);
  // A value with no nodes left loses its key, so lookups do not find an empty list.
  if (list->empty()) entries.remove(value);
  if (!held) return std::nullopt;
  return std::pair{std::move(value), position};
}

// Gives the value and position evict would return, without changing the index.
std::optional<std::pair<CompositeValue, std::size_t>> CompositeIndex::listing(std::uint32_t node) const {
  const CompositeValue* listed = node_keys.get(node);
  if (listed == nullptr) return std::nullopt;
  const NodeList* list = entries.get(*listed);
  if (list == nullptr) return std::nullopt;
  const auto first = std::find(list->begin(), list->end(), node);
  if (first == list->end()) return std::nullopt;
  return std::pair{*listed, static_cast<std::size_t>(first - list->begin())};
}

void CompositeIndex::insert_at(const CompositeValue& value, std::uint32_t node, std::size_t position) {
  NodeList& list = entries.entry_or_default(value);
  // A node still at its position was never evicted: the eviction was recorded before it was made.
  if (position >= list.size() || list[position] != node) {
    // A position past the end is clamped: 5 in a list of 2 nodes inserts at the end.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(position, list.size())), node);
  }
  node_keys.entry_or_default(node) = value;
}

// Reverses append by removing the node's last occurrence, as append adds at the back. With
// drop_key the whole value entry is removed.
void CompositeIndex::undo_append(const CompositeValue& value, std::uint32_t node, bool drop_key) {
  if (NodeList* list = entries.get_mut(value)) {
    if (const auto last = std::find(list->rbegin(), list->rend(), node); last != list->rend()) {
      // erase needs a forward iterator, and a reverse iterator's base lies one past its element,
      // hence the step before base().
      list->erase(std::next(last).base());
    }
    if (drop_key) entries.remove(value);
  }
  // Cleared only while it still names this value, so that a record of the node under another value
  // survives.
  if (const CompositeValue* listed = node_keys.get(node); listed != nullptr && *listed == value) node_keys.remove(node);
}

void CompositeIndex::flatten() {
  entries.flatten();
  node_keys.flatten();
}

void CompositeIndex::try_compact() {
  entries.try_compact();
  node_keys.try_compact();
}

namespace {

const Value* bound_value(const RangeBound& bound) {
  if (const auto* in = std::get_if<Inclusive>(&bound)) return &in->value;
  if (const auto* ex = std::get_if<Exclusive>(&bound)) return &ex->value;
  return nullptr;
}

// The first entry of `layer` at or past the lower bound, and the end past the upper one.
std::pair<OrderedLayer::const_iterator, OrderedLayer::const_iterator> bounded(const OrderedLayer& layer,
                                                                              const RangeBound& lower,
                                                                              const RangeBound& upper) {
  // An unbounded side keeps begin or end. Over keys 1, 3, 5, a lower bound of 3 starts at 3 if
  // inclusive and at 5 if exclusive; an upper bound of 3 stops before 5 if inclusive and before 3
  // if exclusive.
  auto first = layer.begin();
  if (const auto* in = std::get_if<Inclusive>(&lower)) first = layer.lower_bound(in->value);
  if (const auto* ex = std::get_if<Exclusive>(&lower)) first = layer.upper_bound(ex->value);
  auto last = layer.end();
  if (const auto* in = std::get_if<Inclusive>(&upper)) last = layer.upper_bound(in->value);
  if (const auto* ex = std::get_if<Exclusive>(&upper)) last = layer.lower_bound(ex->value);
  return {first, last};
}

}  // namespace

// False when the lower bound is above the upper, or when they are equal and either is exclusive.
// For such bounds the start from bounded could lie past its end, and a walk between them would
// never meet the end.
bool range_bounds_valid(const RangeBound& lower, const RangeBound& upper) {
  const Value* lo = bound_value(lower);
  const Value* hi = bound_value(upper);
  if (lo == nullptr || hi == nullptr) return true;
  const auto order = datatypes::cmp(*lo, *hi);
  if (order > 0) return false;
  return order < 0 || (std::holds_alternative<Inclusive>(lower) && std::holds_alternative<Inclusive>(upper));
}

// Lists the keys between the bounds in ascending order with their node lists. The pointers lead
// into the index's layers and last only while those stay unchanged.
std::vector<std::pair<const Value*, const NodeList*>> range(const LayeredRangeIndex& index, const RangeBound& lower,
                                                            const RangeBound& upper) {
  std::vector<std::pair<const Value*, const NodeList*>> out;
  if (!range_bounds_valid(lower, upper)) return out;
  const auto& layers = index.layers();
  if (layers.size() == 1) {
    const auto [first, last] = bounded(*layers[0], lower, upper);
    for (auto it = first; it != last; ++it) {
      if (it->second) out.emplace_back(&it->first, &*it->second);
    }
    return out;
  }
  std::map<const Value*, const NodeList*, bool (*)(const Value*, const Value*)> merged(
      [](const Value* a, const Value* b) { return datatypes::cmp(*a, *b) < 0; });
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
    const auto [first, last] = bounded(**layer, lower, upper);
    // Going from newest to oldest, emplace keeps the first entry for a key, so the newest wins. A
    // tombstone goes in as null to block older lists and is left out below.
    for (auto it = first; it != last; ++it) merged.emplace(&it->first, it->second ? &*it->second : nullptr);
  }
  for (const auto& [key, list] : merged) {
    if (list != nullptr) out.emplace_back(key, list);
  }
  return out;
}

}  // namespace ombrel::graph::dir_graph
