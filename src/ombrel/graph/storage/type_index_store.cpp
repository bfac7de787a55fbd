/*
 * Keeps a list of node numbers per type, in buckets made of levels that copies of the store can
 * share, laid over an optional read-only base of encoded lists. A lookup tries the buckets, then
 * the removed names, then the base; the first write to a base type decodes its list into a bucket,
 * which hides the base from then on. A level is changed in place only while this copy is its sole
 * holder; otherwise a new level is added or the list is copied. Whatever may move or replace a
 * last level raises appends_.changes, which tells an appender to resolve its level again.
 */
#include "ombrel/graph/storage/type_index_store.hpp"

#include <algorithm>
#include <atomic>

#include "ombrel/graph/storage/detail/le_bytes.hpp"

namespace ombrel::graph::storage {

namespace {

constexpr std::size_t kNodeBytes = sizeof(std::uint32_t);
// Up to this many pairs positions_of sorts by insertion.
constexpr std::size_t kInsertionSortLimit = 20;

// Levels have no weak holders, so one strong holder means this copy alone may change it. The
// fence orders our writes after the other holders' releases.
bool sole_holder(const TypeLevel& level) {
  // A count of one cannot rise behind the writer's back, since only this holder could copy the
  // level. A count that drops to one just after the test costs a needless copy at worst.
  if (level.use_count() != 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

TypeLevel new_level(std::vector<std::uint32_t> nodes) {
  return std::make_shared<std::vector<std::uint32_t>>(std::move(nodes));
}

// Reads number by number through read_le, so the payload needs neither alignment nor the machine's
// byte order. Leftover bytes short of a whole number are dropped.
std::vector<std::uint32_t> decode_payload(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> nodes(bytes.size() / kNodeBytes);
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i] = detail::read_le<std::uint32_t>(bytes.data() + i * kNodeBytes);
  return nodes;
}

void erase_all(std::vector<std::uint32_t>& nodes, std::uint32_t node) {
  nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
}

// The position of `node` in `list`: a binary search of all but the last element, then the last
// element, which covers a newest append that broke the ascending order (searching it too would
// let a small tail hide the older nodes).
std::optional<std::size_t> position_in(const std::vector<std::uint32_t>& list, std::uint32_t node) {
  // In [2, 5, 9, 4], the search for 5 covers 2, 5, 9: upper_bound stops at 9 and the element
  // before it matches, giving 1. The search for 4 finds 2 there, fails, and then matches the last
  // element, giving 3.
  if (list.empty()) return std::nullopt;
  const auto above = std::upper_bound(list.begin(), list.end() - 1, node);
  if (above != list.begin() && *(above - 1) == node) return static_cast<std::size_t>(above - 1 - list.begin());
  if (list.back() == node) return list.size() - 1;
  return std::nullopt;
}

void sort_by_position(std::vector<TypeIndexStore::Position>& pairs) {
  const auto by_position = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (pairs.size() > kInsertionSortLimit) {
    std::sort(pairs.begin(), pairs.end(), by_position);
    return;
  }
  // Pairs already in order cost one comparison each, as the inner loop stops at once.
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    for (std::size_t j = i; j > 0 && by_position(pairs[j], pairs[j - 1]); --j) std::swap(pairs[j], pairs[j - 1]);
  }
}

}  // namespace

// --- TypeBucket

TypeBucket TypeBucket::from(std::vector<std::uint32_t> nodes) {
  // An empty list still makes one empty level, so the type exists and reads as a single slice.
  TypeBucket bucket;
  bucket.levels_.push_back(new_level(std::move(nodes)));
  return bucket;
}

std::size_t TypeBucket::size() const {
  std::size_t total = 0;
  for (const TypeLevel& level : levels_) total += level->size();
  return total;
}

// Afterwards the bucket has no level or exactly one, held by this copy alone. A single shared
// level is copied too; the other holders keep the old one.
void TypeBucket::flatten() {
  if (levels_.empty() || (levels_.size() == 1 && sole_holder(levels_[0]))) return;
  // The flat list is built beside the levels and put in their place in one step that cannot
  // fail, so that a failed allocation leaves the bucket as it was.
  std::vector<std::uint32_t> nodes;
  nodes.reserve(size());
  for (const TypeLevel& level : levels_) nodes.insert(nodes.end(), level->begin(), level->end());
  TypeLevel flat = new_level(std::move(nodes));
  levels_.clear();
  levels_.push_back(std::move(flat));
}

void TypeBucket::try_compact() {
  std::size_t first = 0;
  while (first < levels_.size() && !sole_holder(levels_[first])) ++first;
  // Merging starts at the first level held alone and takes in all later ones, shared or not, while
  // the shared levels before it stay uncopied. With A shared, B and C owned and D shared, the
  // result is A followed by B+C+D. The node order does not change.
  if (first + 1 >= levels_.size()) return;
  std::vector<std::uint32_t> merged;
  std::size_t total = 0;
  for (std::size_t i = first; i < levels_.size(); ++i) total += levels_[i]->size();
  merged.reserve(total);
  for (std::size_t i = first; i < levels_.size(); ++i) merged.insert(merged.end(), levels_[i]->begin(), levels_[i]->end());
  TypeLevel compact = new_level(std::move(merged));
  levels_.resize(first);
  levels_.push_back(std::move(compact));
}

// Gives the whole list as one vector that may be changed freely, adding an empty level to a bucket
// that has none.
std::vector<std::uint32_t>& TypeBucket::to_mut() {
  flatten();
  if (levels_.empty()) levels_.push_back(new_level({}));
  return *levels_[0];
}

// Runs when the last level cannot take the node in place. A fresh one-node level leaves a shared
// tail untouched for its other holders; at kMaxLevels everything is folded into one list instead,
// which bounds the levels a reader has to walk.
void TypeBucket::push_slow(std::uint32_t node) {
  if (levels_.empty()) {
    levels_.push_back(new_level({node}));
  } else if (levels_.size() < kMaxLevels) {
    levels_.push_back(new_level({node}));
  } else {
    to_mut().push_back(node);
  }
}

// Keeps the first `count` nodes. With levels of 4, 3 and 2 nodes and a count of 5, the loop passes
// the first level (kept = 4) and the second is cut to 1 node. A count at or above the total
// changes nothing.
void TypeBucket::truncate(std::size_t count) {
  std::size_t kept = 0;
  std::size_t level = 0;
  while (level < levels_.size() && kept + levels_[level]->size() <= count) kept += levels_[level++]->size();
  if (level == levels_.size()) return;
  const std::size_t within = count - kept;
  // The cut falls between two levels, so the later ones go whole. At level 0 the code goes on
  // instead, so that a count of zero leaves one empty level.
  if (within == 0 && level > 0) {
    levels_.resize(level);
    return;
  }
  levels_.resize(level + 1);
  TypeLevel& cut = levels_.back();
  if (sole_holder(cut)) {
    cut->resize(within);
  } else {
    // Other holders still read the full level, so this copy gets a new one with just the kept
    // part.
    cut = new_level({cut->begin(), cut->begin() + static_cast<std::ptrdiff_t>(within)});
  }
}

void TypeBucket::undo_append(std::uint32_t node) {
  if (!levels_.empty() && sole_holder(levels_.back())) {
    std::vector<std::uint32_t>& tail = *levels_.back();
    // A rollback takes appends back newest first, so the node is nearly always the last one
    // and only a node out of that order costs a search.
    const bool last = !tail.empty() && tail.back() == node;
    if (last || std::find(tail.begin(), tail.end(), node) != tail.end()) {
      if (last) {
        tail.pop_back();
      } else {
        erase_all(tail, node);
      }
      // An emptied tail is dropped so that the level before it becomes the last again; the sole
      // level stays, even when empty.
      if (tail.empty() && levels_.size() > 1) levels_.pop_back();
      return;
    }
  }
  // The tail is shared or lacks the node, so the whole list is made private and searched.
  flatten();
  if (!levels_.empty()) erase_all(*levels_[0], node);
}

// --- TypeIndexBase

std::optional<std::span<const std::uint8_t>> TypeIndexBase::slice_for(std::string_view type) const {
  const auto found = entries_.find(type);
  if (found == entries_.end()) return std::nullopt;
  const BaseEntry& entry = found->second;
  const std::uint64_t length = std::uint64_t{entry.count} * kNodeBytes;
  // Subtracting from the size, rather than adding offset and length, keeps a huge offset from
  // wrapping round. With 100 bytes, an offset of 96 and a count of 2, the length 8 exceeds the 4
  // bytes left, and the type reads as absent.
  if (entry.offset > bytes_.size() || length > bytes_.size() - entry.offset) return std::nullopt;
  return bytes_.subspan(static_cast<std::size_t>(entry.offset), static_cast<std::size_t>(length));
}

// --- TypeNodesRef and its iterator

std::uint32_t TypeNodesRef::part_count() const {
  if (const auto* levels = std::get_if<Levels>(&form_)) return static_cast<std::uint32_t>(levels->levels.size());
  return 1;
}

std::size_t TypeNodesRef::part_size(std::uint32_t level) const {
  return std::visit([level](const auto& form) -> std::size_t {
    using Form = std::decay_t<decltype(form)>;
    if constexpr (std::is_same_v<Form, Slice>) {
      return form.nodes.size();
    } else if constexpr (std::is_same_v<Form, Base>) {
      return form.bytes.size() / kNodeBytes;
    } else {
      return form.levels[level]->size();
    }
  }, form_);
}

// Does no range check: `level` must be below part_count() and `position` below that part's size.
std::uint32_t TypeNodesRef::at(std::uint32_t level, std::uint32_t position) const {
  return std::visit([level, position](const auto& form) -> std::uint32_t {
    using Form = std::decay_t<decltype(form)>;
    if constexpr (std::is_same_v<Form, Slice>) {
      return form.nodes[position];
    } else if constexpr (std::is_same_v<Form, Base>) {
      return detail::read_le<std::uint32_t>(form.bytes.data() + std::size_t{position} * kNodeBytes);
    } else {
      return (*form.levels[level])[position];
    }
  }, form_);
}

std::size_t TypeNodesRef::size() const {
  std::size_t total = 0;
  for (std::uint32_t level = 0; level < part_count(); ++level) total += part_size(level);
  return total;
}

std::vector<std::uint32_t> TypeNodesRef::to_vec() const {
  if (const auto* slice = std::get_if<Slice>(&form_)) return {slice->nodes.begin(), slice->nodes.end()};
  if (const auto* base = std::get_if<Base>(&form_)) return decode_payload(base->bytes);
  std::vector<std::uint32_t> nodes;
  nodes.reserve(size());
  for (const TypeLevel& level : std::get<Levels>(form_).levels) nodes.insert(nodes.end(), level->begin(), level->end());
  return nodes;
}

// Base bytes need decoding and several levels lie apart, so neither can be given as a span of
// numbers.
std::optional<std::span<const std::uint32_t>> TypeNodesRef::in_one_piece() const {
  if (const auto* slice = std::get_if<Slice>(&form_)) return slice->nodes;
  return std::nullopt;
}

// Searches part by part, because only within a part are the nodes expected to ascend: levels [1,
// 5] and [3] read in sequence as 1, 5, 3.
bool TypeNodesRef::binary_search_idx(std::uint32_t node) const {
  for (std::uint32_t level = 0; level < part_count(); ++level) {
    std::size_t low = 0;
    std::size_t high = part_size(level);
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      const std::uint32_t value = at(level, static_cast<std::uint32_t>(mid));
      if (value == node) return true;
      if (value < node) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
  }
  return false;
}

TypeNodesIter TypeNodesRef::begin() const { return TypeNodesIter(this, 0, 0); }
TypeNodesIter TypeNodesRef::end() const { return TypeNodesIter(this, part_count(), 0); }

TypeNodesIter::TypeNodesIter(const TypeNodesRef* view, std::uint32_t level, std::uint32_t position)
    : view_(view), level_(level), position_(position) {
  skip_empty_levels();
}

std::uint32_t TypeNodesIter::operator*() const { return view_->at(level_, position_); }

TypeNodesIter& TypeNodesIter::operator++() {
  ++position_;
  skip_empty_levels();
  return *this;
}

// Keeps the iterator either on a real node or at level part_count(), position 0, which is where
// end() stands. With parts of 2, 0 and 1 nodes, stepping past the second node goes through the
// empty part to the third.
void TypeNodesIter::skip_empty_levels() {
  while (level_ < view_->part_count() && position_ >= view_->part_size(level_)) {
    ++level_;
    position_ = 0;
  }
}

// --- TypeIndexStore

TypeIndexStore TypeIndexStore::from_base(std::shared_ptr<const TypeIndexBase> base) {
  TypeIndexStore store;
  store.base_ = std::move(base);
  return store;
}

const TypeBucket* TypeIndexStore::bucket(std::string_view type) const {
  const auto found = buckets_.find(type);
  return found == buckets_.end() ? nullptr : &found->second;
}

TypeBucket* TypeIndexStore::bucket_mut(std::string_view type) {
  const auto found = buckets_.find(type);
  return found == buckets_.end() ? nullptr : &found->second;
}

std::optional<TypeNodesRef> TypeIndexStore::get(std::string_view type) const {
  if (const TypeBucket* found = bucket(type)) {
    const auto levels = found->levels();
    // The view borrows the levels, so a later write to the type may invalidate it.
    if (levels.size() == 1) return TypeNodesRef(TypeNodesRef::Slice{*levels[0]});
    return TypeNodesRef(TypeNodesRef::Levels{levels});
  }
  if (removed_.contains(type) || base_ == nullptr) return std::nullopt;
  const auto bytes = base_->slice_for(type);
  if (!bytes) return std::nullopt;
  return TypeNodesRef(TypeNodesRef::Base{*bytes});
}

bool TypeIndexStore::contains_key(std::string_view type) const {
  if (buckets_.contains(type)) return true;
  if (removed_.contains(type)) return false;
  return base_has(type);
}

std::size_t TypeIndexStore::len() const {
  if (base_ == nullptr) return buckets_.size();
  std::size_t count = 0;
  // Base names not removed are counted first, then bucket names the base lacks, so a name in both
  // counts once. Base {A, B, C} with B removed and buckets {A, D} gives 2 + 1 = 3. This relies on
  // no name being both removed and in a bucket.
  for (const auto& [name, entry] : base_->entries()) count += removed_.contains(name) ? 0 : 1;
  for (const auto& [name, bucket] : buckets_) count += base_->has(name) ? 0 : 1;
  return count;
}

std::vector<std::string_view> TypeIndexStore::keys() const {
  std::vector<std::string_view> names;
  names.reserve(buckets_.size() + (base_ == nullptr ? 0 : base_->entries().size()));
  for (const auto& [name, bucket] : buckets_) names.push_back(name);
  if (base_ == nullptr) return names;
  for (const auto& [name, entry] : base_->entries()) {
    if (!buckets_.contains(name) && !removed_.contains(name)) names.push_back(name);
  }
  return names;
}

std::vector<std::pair<std::string_view, TypeNodesRef>> TypeIndexStore::iter() const {
  std::vector<std::pair<std::string_view, TypeNodesRef>> pairs;
  for (const std::string_view name : keys()) {
    // A base entry whose range does not fit the bytes gives no list and is passed over.
    if (auto nodes = get(name)) pairs.emplace_back(name, *nodes);
  }
  return pairs;
}

void TypeIndexStore::push_to_new_type(std::string_view type, std::uint32_t node) {
  TypeBucket& found = bucket_or_create(type);
  push_into(found, node);
  last_push_.type = type;
  // This pointer outlives the call, so remove and replace_with must clear it when they destroy
  // buckets.
  last_push_.bucket = &found;
}

void TypeIndexStore::push_into(TypeBucket& bucket, std::uint32_t node) {
  // Growing the tail in place leaves the level object where it is, so no change is counted.
  if (bucket.try_push_to_owned_tail(node)) return;
  bucket.push_slow(node);
  ++appends_.changes;
}

std::vector<std::uint32_t>& TypeIndexStore::push_and_give_tail(std::string_view type, std::uint32_t node) {
  TypeBucket& found = bucket_or_create(type);
  push_into(found, node);
  // The push either used a tail held alone or made a new level, so the caller may write here until
  // the change count moves.
  return *found.levels_.back();
}

TypeBucket& TypeIndexStore::bucket_or_create(std::string_view type) {
  TypeBucket* found = bucket_mut(type);
  if (found == nullptr) {
    std::vector<std::uint32_t> seed;
    if (!removed_.contains(type) && base_ != nullptr) {
      if (const auto bytes = base_->slice_for(type)) seed = decode_payload(*bytes);
    }
    found = &buckets_.emplace(std::string(type), TypeBucket::from(std::move(seed))).first->second;
  }
  // The mark may go only after the seed was chosen; erased earlier, it would let the removed
  // type's base nodes come back.
  if (const auto was_removed = removed_.find(type); was_removed != removed_.end()) removed_.erase(was_removed);
  return *found;
}

void TypeIndexStore::try_compact() {
  ++appends_.changes;
  for (auto& [type, bucket] : buckets_) bucket.try_compact();
}

std::vector<std::uint32_t>& TypeIndexStore::entry_or_default(std::string_view type) {
  ++appends_.changes;
  return bucket_or_create(type).to_mut();
}

// Gives nullopt for an unknown type, a node that is not in the list or two nodes at one position.
// It also flattens the type's list, and the positions hold for that flat list only until it
// changes.
std::optional<std::vector<TypeIndexStore::Position>> TypeIndexStore::positions_of(
    std::string_view type, std::span<const std::uint32_t> nodes) {
  if (nodes.empty()) return std::vector<Position>{};
  // Asked first, because entry_or_default would create the missing type.
  if (!contains_key(type)) return std::nullopt;
  const std::vector<std::uint32_t>& list = entry_or_default(type);
  std::vector<Position> pairs;
  pairs.reserve(nodes.size());
  for (const std::uint32_t node : nodes) {
    const auto position = position_in(list, node);
    if (!position) return std::nullopt;
    pairs.emplace_back(*position, node);
  }
  sort_by_position(pairs);
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    if (pairs[i].first == pairs[i - 1].first) return std::nullopt;
  }
  return pairs;
}

void TypeIndexStore::remove_positions(std::string_view type, std::span<const Position> positions) {
  ++appends_.changes;
  TypeBucket* found = bucket_mut(type);
  if (positions.empty() || found == nullptr) return;
  std::vector<std::uint32_t>& list = found->to_mut();
  // Positions must ascend without repeats, so checking the last one covers them all.
  if (positions.back().first >= list.size()) return;
  std::size_t write = positions.front().first;
  // Slides each run between removed positions down over the gaps. For [10, 11, 12, 13, 14] and
  // positions 1 and 3, 12 moves to index 1 and 14 to index 2, and the resize to 3 leaves [10, 12,
  // 14].
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::size_t run_begin = positions[i].first + 1;
    const std::size_t run_end = i + 1 < positions.size() ? positions[i + 1].first : list.size();
    for (std::size_t read = run_begin; read < run_end; ++read) list[write++] = list[read];
  }
  list.resize(write);
}

void TypeIndexStore::undo_append(std::string_view type, std::uint32_t node) {
  ++appends_.changes;
  if (TypeBucket* found = bucket_mut(type)) {
    found->undo_append(node);
    return;
  }
  // Without this test, undoing an append to an unknown type would create it.
  if (removed_.contains(type) || !base_has(type)) return;
  std::vector<std::uint32_t>& list = entry_or_default(type);
  erase_all(list, node);
}

void TypeIndexStore::truncate(std::string_view type, std::size_t count) {
  ++appends_.changes;
  if (TypeBucket* found = bucket_mut(type)) {
    found->truncate(count);
    return;
  }
  if (removed_.contains(type) || !base_has(type)) return;
  std::vector<std::uint32_t>& list = entry_or_default(type);
  // Growing would pad the list with zeros, which would read as node 0.
  if (count < list.size()) list.resize(count);
}

std::optional<std::vector<std::uint32_t>> TypeIndexStore::remove(std::string_view type) {
  ++appends_.changes;
  std::optional<std::vector<std::uint32_t>> nodes;
  if (const auto found = buckets_.find(type); found != buckets_.end()) {
    // to_mut makes the list private first, so moving it out takes nothing from other copies. A
    // type found only in the base is removed as well, but gives nullopt.
    nodes = std::move(found->second.to_mut());
    buckets_.erase(found);
    last_push_.bucket = nullptr;
  }
  // The base is read-only, so its entry is hidden by name.
  if (base_has(type)) removed_.emplace(type);
  return nodes;
}

void TypeIndexStore::replace_with(std::unordered_map<std::string, std::vector<std::uint32_t>> lists) {
  ++appends_.changes;
  // The new map is built aside, so a failed allocation leaves the old lists in place. With the
  // base gone there is nothing for removed names to hide.
  Buckets buckets;
  buckets.reserve(lists.size());
  for (auto& [name, nodes] : lists) buckets.emplace(name, TypeBucket::from(std::move(nodes)));
  buckets_ = std::move(buckets);
  last_push_.bucket = nullptr;
  removed_.clear();
  base_.reset();
}

}  // namespace ombrel::graph::storage
