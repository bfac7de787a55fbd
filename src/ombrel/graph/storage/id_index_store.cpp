/*
 * Answers which node an id of a given type maps to, from in-memory entries first and from a loaded
 * base second. An entry is one flat index or a chain of deltas over shared parents; lookups go
 * from the newest delta down, while flattening applies the deltas from the oldest up. Copying a
 * store adds a layer on both sides, and compaction folds layers again once their parents are no
 * longer shared. An overlay entry hides the base's block for its type completely, so it has to
 * hold all ids of that type.
 */
#include "ombrel/graph/storage/id_index_store.hpp"

#include <algorithm>
#include <mutex>

#include "ombrel/graph/storage/detail/shared_elsewhere.hpp"
#include "ombrel/graph/storage/disk/id_index_file.hpp"

namespace ombrel::graph::storage {
namespace {

using schema::kNoNode;
using schema::Value;

// Applies a layer's changes to `base`: a removal mark drops the id where it still maps to the
// node it shows there, anything else is inserted.
void apply_delta(TypeIdIndex& base, const TypeIdIndex& delta) {
  // With 5→2 in the base, a delta of 5→kNoNode and 7→9 leaves just 7→9. The ids can be moved out
  // because pairs() returns its own vector.
  for (auto& [id, node] : delta.pairs()) {
    if (node != kNoNode) {
      base.insert(std::move(id), node);
    } else if (const auto shown = base.get(id)) {
      base.remove_matching(id, *shown);
    }
  }
}

}  // namespace

// The newest layer that knows the id decides. A removal mark ends the search with none; descending
// further would bring back the parent's mapping. With 5→2 in the parent, a delta of 5→8 gives 8
// and a delta of 5→kNoNode gives none.
template <class Lookup>
std::optional<std::uint32_t> TypeEntry::walk(Lookup lookup) const {
  const TypeEntry* entry = this;
  while (const auto* layer = std::get_if<Layered>(&entry->kind_)) {
    if (const auto node = lookup(layer->delta)) {
      if (*node == kNoNode) return std::nullopt;
      return node;
    }
    entry = layer->parent.get();
  }
  return lookup(std::get<TypeIdIndex>(entry->kind_));
}

std::optional<std::uint32_t> TypeEntry::get(const Value& id) const {
  return walk([&](const TypeIdIndex& index) { return index.get(id); });
}

std::optional<std::uint32_t> TypeEntry::get_exact(const Value& id) const {
  return walk([&](const TypeIdIndex& index) { return index.get_exact(id); });
}

void TypeEntry::insert(Value id, std::uint32_t node) {
  if (auto* layer = std::get_if<Layered>(&kind_)) {
    layer->delta.insert(std::move(id), node);
  } else {
    std::get<TypeIdIndex>(kind_).insert(std::move(id), node);
  }
}

// A layer cannot erase an id from its shared parent, so it hides it with a mark, and only if the
// id still shows this node. With 5→2 in the parent, evicting (5, 2) adds 5→kNoNode, while evicting
// (5, 3) changes nothing.
void TypeEntry::evict(const Value& id, std::uint32_t node) {
  auto* layer = std::get_if<Layered>(&kind_);
  if (layer == nullptr) {
    std::get<TypeIdIndex>(kind_).remove_matching(id, node);
    return;
  }
  if (layer->delta.get(id) == kNoNode) return;
  if (get(id) == node) layer->delta.insert(id, kNoNode);
}

TypeIdIndex TypeEntry::materialize() const {
  const auto* layer = std::get_if<Layered>(&kind_);
  if (layer == nullptr) return std::get<TypeIdIndex>(kind_);
  TypeIdIndex index = layer->parent->materialize();
  apply_delta(index, layer->delta);
  return index;
}

std::vector<schema::IdPair> TypeEntry::pairs() const {
  if (const auto* index = std::get_if<TypeIdIndex>(&kind_)) return index->pairs();
  return materialize().pairs();
}

std::size_t TypeEntry::len() const {
  const auto* layer = std::get_if<Layered>(&kind_);
  if (layer == nullptr) return std::get<TypeIdIndex>(kind_).size();
  // Starts from the parent's count and corrects it per delta pair: a new id adds one, a remapped
  // id adds and subtracts one, a mark on a parent id subtracts one. Three parent ids with one
  // delta pair of each sort give 3 + 1 + 0 - 1 = 3. The count is signed and clamped so that it
  // cannot wrap to a huge size.
  std::int64_t count = static_cast<std::int64_t>(layer->parent->len());
  for (const auto& [id, node] : layer->delta.pairs()) {
    if (node != kNoNode) ++count;
    if (layer->parent->get(id).has_value()) --count;
  }
  return static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
}

// Needs exclusive access: the layer is moved out, and kind_ is not usable again until the last
// assignment. The parent is compacted first so that older deltas are applied before this one; if
// it stays layered because a deeper parent is shared, materialize() copies the rest into a flat
// index.
void TypeEntry::try_compact() {
  auto* layer = std::get_if<Layered>(&kind_);
  if (layer == nullptr || detail::shared_elsewhere(layer->parent)) return;
  Layered taken = std::move(*layer);
  TypeEntry parent = std::move(*taken.parent);
  parent.try_compact();
  TypeIdIndex index = std::holds_alternative<TypeIdIndex>(parent.kind_) ? std::move(std::get<TypeIdIndex>(parent.kind_))
                                                                         : parent.materialize();
  apply_delta(index, taken.delta);
  kind_ = std::move(index);
}

IdIndexStore IdIndexStore::from_base(std::shared_ptr<const disk::IdIndexBase> base) {
  IdIndexStore store;
  store.base_ = std::move(base);
  return store;
}

IdIndexStore::IdIndexStore(const IdIndexStore& other) : dropped_(other.dropped_), base_(other.base_) {
  // An exclusive lock although `other` is const, because the loop rewrites the source's entries
  // too.
  std::unique_lock lock(other.mutex_);
  unindexed_lookups_ = other.unindexed_lookups_;
  for (auto& [type, entry] : other.overlay_) {
    const TypeEntry::Layered* layer = entry.layer();
    // A flat entry gives both sides depth 1 and a layer of depth 31 gives 32. At 32 the entry is
    // flattened first, so the new layers start again at 1; the layer pointer is fetched anew
    // because the assignment ends the old layer.
    if (layer != nullptr && layer->depth >= kMaxDepth) entry = TypeEntry(entry.materialize());
    layer = entry.layer();
    const auto depth = static_cast<std::uint16_t>(layer == nullptr ? 1 : std::min<int>(layer->depth + 1, 65535));
    auto parent = std::make_shared<TypeEntry>(std::move(entry));
    entry = TypeEntry(TypeEntry::Layered{{}, parent, depth});
    overlay_.emplace(type, TypeEntry(TypeEntry::Layered{{}, std::move(parent), depth}));
  }
}

IdIndexStore& IdIndexStore::operator=(const IdIndexStore& other) {
  // The copy is complete before anything here is replaced, so an exception while copying leaves
  // this store unchanged.
  if (this != &other) *this = IdIndexStore(other);
  return *this;
}

// A shared_mutex cannot be moved, so each store keeps its own. No lock is taken, and both stores
// must be free of other users.
IdIndexStore::IdIndexStore(IdIndexStore&& other) noexcept
    : overlay_(std::move(other.overlay_)),
      unindexed_lookups_(std::move(other.unindexed_lookups_)),
      dropped_(std::move(other.dropped_)),
      base_(std::move(other.base_)) {}

IdIndexStore& IdIndexStore::operator=(IdIndexStore&& other) noexcept {
  overlay_ = std::move(other.overlay_);
  unindexed_lookups_ = std::move(other.unindexed_lookups_);
  dropped_ = std::move(other.dropped_);
  base_ = std::move(other.base_);
  return *this;
}

void IdIndexStore::replace_with(std::unordered_map<std::string, TypeIdIndex> types) {
  overlay_.clear();
  for (auto& [type, index] : types) overlay_.emplace(type, TypeEntry(std::move(index)));
  dropped_.clear();
  base_.reset();
}

bool IdIndexStore::base_has(std::string_view type) const { return base_ != nullptr && base_->entry(type) != nullptr; }

const disk::IdIndexBase* IdIndexStore::serving_base(std::string_view type) const {
  if (dropped_.contains(type) || !base_has(type)) return nullptr;
  return base_.get();
}

bool IdIndexStore::contains_key(std::string_view type) const {
  {
    std::shared_lock lock(mutex_);
    if (overlay_.contains(type)) return true;
  }
  return serving_base(type) != nullptr;
}

// An entry's answer is final: an id it lacks is not looked up in the base, or evicted ids would
// reappear. The base is read without the lock because dropped_ and base_ change only under
// exclusive access.
std::optional<std::uint32_t> IdIndexStore::lookup(std::string_view type, const Value& id) const {
  {
    std::shared_lock lock(mutex_);
    const auto found = overlay_.find(type);
    if (found != overlay_.end()) return found->second.get(id);
  }
  const disk::IdIndexBase* base = serving_base(type);
  return base == nullptr ? std::nullopt : base->lookup(type, id);
}

std::optional<std::uint32_t> IdIndexStore::lookup_exact(std::string_view type, const Value& id) const {
  {
    std::shared_lock lock(mutex_);
    const auto found = overlay_.find(type);
    if (found != overlay_.end()) return found->second.get_exact(id);
  }
  const disk::IdIndexBase* base = serving_base(type);
  return base == nullptr ? std::nullopt : base->lookup_exact(type, id);
}

std::optional<std::pair<std::optional<std::uint32_t>, std::size_t>> IdIndexStore::lookup_exact_with_len(
    std::string_view type, const Value& id) const {
  {
    std::shared_lock lock(mutex_);
    const auto found = overlay_.find(type);
    if (found != overlay_.end()) return std::pair{found->second.get_exact(id), found->second.len()};
  }
  const disk::IdIndexBase* base = serving_base(type);
  if (base == nullptr) return std::nullopt;
  return std::pair{base->lookup_exact(type, id), std::size_t{base->entry(type)->count}};
}

std::optional<std::vector<schema::IdPair>> IdIndexStore::type_pairs(std::string_view type) const {
  std::optional<std::vector<schema::IdPair>> pairs;
  read_type(type, [&](const TypeIdIndex& index) { pairs = index.pairs(); });
  return pairs;
}

// For an overlay type the callback runs while the shared lock is held, so it must not call methods
// of this store that lock mutex_. A base type is read after the lock is released.
bool IdIndexStore::read_type(std::string_view type, const std::function<void(const TypeIdIndex&)>& read) const {
  {
    std::shared_lock lock(mutex_);
    const auto found = overlay_.find(type);
    if (found != overlay_.end()) {
      if (const TypeIdIndex* flat = found->second.flat()) {
        read(*flat);
      } else {
        read(found->second.materialize());
      }
      return true;
    }
  }
  const disk::IdIndexBase* base = serving_base(type);
  if (base == nullptr) return false;
  const auto index = base->materialize(type);
  if (!index.has_value()) return false;
  read(*index);
  return true;
}

std::vector<std::pair<std::string, TypeIdIndex>> IdIndexStore::gather_for_write() const {
  std::vector<std::pair<std::string, TypeIdIndex>> types;
  std::shared_lock lock(mutex_);
  types.reserve(overlay_.size());
  for (const auto& [type, entry] : overlay_) types.emplace_back(type, entry.materialize());
  if (base_ == nullptr) return types;
  for (const auto& [type, entry] : base_->directory()) {
    if (overlay_.contains(type) || dropped_.contains(type)) continue;
    if (auto index = base_->materialize(type)) types.emplace_back(type, std::move(*index));
  }
  return types;
}

TypeEntry& IdIndexStore::entry_or_default(std::string_view type) {
  const auto found = overlay_.find(type);
  if (found != overlay_.end()) return found->second;
  TypeEntry entry;
  // The base is asked before the dropped mark is erased below. The other way round, a dropped type
  // would get its old ids back instead of an empty entry.
  if (const disk::IdIndexBase* base = serving_base(type)) {
    if (auto index = base->materialize(type)) entry = TypeEntry(std::move(*index));
  }
  if (const auto dropped = dropped_.find(type); dropped != dropped_.end()) dropped_.erase(dropped);
  return overlay_.emplace(std::string(type), std::move(entry)).first->second;
}

std::optional<TypeIdIndex> IdIndexStore::remove(std::string_view type) {
  // Without this mark the base would answer for the type again once the overlay entry is gone.
  if (base_has(type)) dropped_.emplace(type);
  const auto found = overlay_.find(type);
  if (found == overlay_.end()) return std::nullopt;
  TypeIdIndex shown = found->second.materialize();
  overlay_.erase(found);
  return shown;
}

void IdIndexStore::evict_entries(std::string_view type, std::span<const IdPair> pairs) {
  const auto found = overlay_.find(type);
  if (found == overlay_.end()) {
    remove(type);
    return;
  }
  for (const auto& [id, node] : pairs) found->second.evict(id, node);
}

void IdIndexStore::install(std::string_view type, TypeIdIndex index) {
  if (const auto dropped = dropped_.find(type); dropped != dropped_.end()) dropped_.erase(dropped);
  overlay_.insert_or_assign(std::string(type), TypeEntry(std::move(index)));
}

// The caller built its index without this lock, so the map is searched again: of two readers that
// built the same type, the first to arrive installs and the other's index is discarded. A dropped
// mark may stay, since the overlay is consulted before it.
std::optional<std::uint32_t> IdIndexStore::install_if_absent(std::string_view type, TypeIdIndex index,
                                                             const Value& id) const {
  std::unique_lock lock(mutex_);
  auto found = overlay_.find(type);
  if (found == overlay_.end()) found = overlay_.emplace(std::string(type), TypeEntry(std::move(index))).first;
  return found->second.get(id);
}

bool IdIndexStore::take_unindexed_lookup(std::string_view type, std::uint32_t limit) const {
  std::unique_lock lock(mutex_);
  auto found = unindexed_lookups_.find(type);
  if (found == unindexed_lookups_.end()) found = unindexed_lookups_.emplace(std::string(type), 0).first;
  // With a limit of 2, the first two calls raise the count to 1 and 2 and return true; the third
  // returns false and leaves it at 2. A limit of 0 refuses at once.
  if (found->second >= limit) return false;
  ++found->second;
  return true;
}

// Takes no lock, so the caller needs the store exclusively. Entries whose parent another copy
// still holds stay layered.
void IdIndexStore::try_compact() {
  for (auto& [type, entry] : overlay_) entry.try_compact();
}

}  // namespace ombrel::graph::storage
