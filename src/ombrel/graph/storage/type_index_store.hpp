#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/text/short_text.hpp"
#include "ombrel/datatypes/membership.hpp"

namespace ombrel::graph::storage {

// One level of a type's node list. Changed in place only while this is its sole holder.
using TypeLevel = std::shared_ptr<std::vector<std::uint32_t>>;

// A type's node list as shared levels read one after the other. Copies share every level; a
// write to a shared tail adds a level instead of copying the list, up to kMaxLevels.
class TypeBucket {
 public:
  static constexpr std::size_t kMaxLevels = 32;

  TypeBucket() = default;
  // A bucket of one level holding `nodes`.
  static TypeBucket from(std::vector<std::uint32_t> nodes);

  std::span<const TypeLevel> levels() const { return levels_; }
  // The number of nodes over all levels.
  std::size_t size() const;
  // Makes the bucket one level that this bucket alone holds (nothing to do for no level).
  void flatten();
  // The bucket as one owned list for change, flattened first; a bucket without a level gets
  // an empty one.
  std::vector<std::uint32_t>& to_mut();
  // Appends `node`, adding a one-node level when the tail is shared.
  void push(std::uint32_t node) {
    if (!try_push_to_owned_tail(node)) push_slow(node);
  }
  // Keeps the first `count` nodes (all of them when there are fewer); a shared level that
  // the cut falls inside is replaced by a copy of its kept part.
  void truncate(std::size_t count);
  // Takes back the append of `node`, which a type lists once (the rollback of its append):
  // the last element when it is `node`, otherwise every occurrence.
  void undo_append(std::uint32_t node);
  // Merges the levels from the oldest one this bucket alone holds up to the newest into that
  // one (newer shared levels are copied in); nothing when that level is the newest or there is
  // none. Older, shared levels stay.
  void try_compact();

 private:
  friend class TypeIndexStore;

  // Appends to the last level when this bucket alone holds it (levels have no weak holders;
  // the fence orders the write after former holders' releases).
  bool try_push_to_owned_tail(std::uint32_t node) {
    if (levels_.empty() || levels_.back().use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    levels_.back()->push_back(node);
    return true;
  }
  void push_slow(std::uint32_t node);

  std::vector<TypeLevel> levels_;
};

// Where one type's payload lies in the loaded file.
struct BaseEntry {
  std::uint64_t offset = 0;
  std::uint32_t count = 0;
};

// The loaded type index file: its bytes (kept alive by `owner`, the mapping) and the
// directory of types. Immutable, shared by every copy of a store.
class TypeIndexBase {
 public:
  using Entries = std::unordered_map<std::string, BaseEntry, datatypes::TextHash, std::equal_to<>>;

  TypeIndexBase(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes, Entries entries)
      : owner_(std::move(owner)), bytes_(bytes), entries_(std::move(entries)) {}

  bool has(std::string_view type) const { return entries_.contains(type); }
  const Entries& entries() const { return entries_; }
  // The type's payload (four little-endian bytes per node); none when the type has no entry
  // or its range does not lie within the file.
  std::optional<std::span<const std::uint8_t>> slice_for(std::string_view type) const;

 private:
  std::shared_ptr<const void> owner_;
  std::span<const std::uint8_t> bytes_;
  Entries entries_;
};

class TypeNodesRef;

// Walks a node list in order, level after level. Valid while its view is.
class TypeNodesIter {
 public:
  using value_type = std::uint32_t;
  using difference_type = std::ptrdiff_t;

  TypeNodesIter() = default;
  // Placed at the first node at or after (level, position).
  TypeNodesIter(const TypeNodesRef* view, std::uint32_t level, std::uint32_t position);
  std::uint32_t operator*() const;
  TypeNodesIter& operator++();
  TypeNodesIter operator++(int) {
    TypeNodesIter before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const TypeNodesIter& a, const TypeNodesIter& b) {
    return a.level_ == b.level_ && a.position_ == b.position_;
  }

 private:
  void skip_empty_levels();

  const TypeNodesRef* view_ = nullptr;
  std::uint32_t level_ = 0;
  std::uint32_t position_ = 0;
};

// A borrowed view of one type's node list, valid until its store next changes.
class TypeNodesRef {
 public:
  struct Slice {
    std::span<const std::uint32_t> nodes;
  };
  struct Base {
    std::span<const std::uint8_t> bytes;
  };
  struct Levels {
    std::span<const TypeLevel> levels;
  };
  using Form = std::variant<Slice, Base, Levels>;

  explicit TypeNodesRef(Form form) : form_(form) {}

  const Form& form() const { return form_; }
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  std::vector<std::uint32_t> to_vec() const;
  // The nodes where they lie, when the list is held in memory in one piece; none for levels
  // and for the loaded base's bytes.
  std::optional<std::span<const std::uint32_t>> in_one_piece() const;
  // Whether `node` is in the list: a binary search of each part (the lists are ascending).
  bool binary_search_idx(std::uint32_t node) const;

  TypeNodesIter begin() const;
  TypeNodesIter end() const;

 private:
  friend class TypeNodesIter;
  // The number of parts (1 for a slice or the base) and the length of part `level`.
  std::uint32_t part_count() const;
  std::size_t part_size(std::uint32_t level) const;
  std::uint32_t at(std::uint32_t level, std::uint32_t position) const;

  Form form_;
};

// Node type name → node indices, in every storage mode: in-memory buckets over an optional
// loaded base. A copy shares every level and the base, so copying costs one map copy. No lock:
// shared readers, or one writer.
class TypeIndexStore {
 public:
  // (position in the type's list, node index).
  using Position = std::pair<std::size_t, std::uint32_t>;
  using Buckets = std::unordered_map<std::string, TypeBucket, datatypes::TextHash, std::equal_to<>>;

  TypeIndexStore() = default;
  // A store served by `base` until its types are written.
  static TypeIndexStore from_base(std::shared_ptr<const TypeIndexBase> base);

  // The type's nodes; none for an unknown or removed type, or a base range outside the file.
  std::optional<TypeNodesRef> get(std::string_view type) const;
  bool contains_key(std::string_view type) const;
  // The number of types, types without nodes included.
  std::size_t len() const;
  // The bucket names, then the base names that have no bucket and are not removed.
  std::vector<std::string_view> keys() const;
  // (type, nodes) in the order of keys(), skipping base entries outside the file.
  std::vector<std::pair<std::string_view, TypeNodesRef>> iter() const;
  // The type's bucket, none when it is served by the base or unknown.
  const TypeBucket* bucket(std::string_view type) const;

  // Appends `node` to the type's list, creating the type (from the base) when needed. A run
  // of appends to one type goes faster through a TypeIndexAppender.
  void push_to_type(std::string_view type, std::uint32_t node) {
    if (last_push_.bucket == nullptr || !common::text::same_text(last_push_.type, type) ||
        !last_push_.bucket->try_push_to_owned_tail(node)) {
      push_to_new_type(type, node);
    }
  }
  // The type's list as one owned vector for change; creates the bucket from the base or
  // empty, and takes the type out of the removed set.
  std::vector<std::uint32_t>& entry_or_default(std::string_view type);
  // The positions of `nodes` in the type's list, sorted by position; none for an unknown
  // type, a node not in the list, or a node given twice. Materialises a base-only type.
  std::optional<std::vector<Position>> positions_of(std::string_view type, std::span<const std::uint32_t> nodes);
  // Removes the nodes at the positions that positions_of gave, keeping the others' order.
  // Nothing happens when the last position lies beyond the list.
  void remove_positions(std::string_view type, std::span<const Position> positions);
  // Removes every occurrence of `node` from the type's list (the rollback of a creation).
  void undo_append(std::string_view type, std::uint32_t node);
  // Keeps the first `count` nodes of the type's list (the rollback of a run of appends);
  // nothing for a type without nodes in memory or in the base.
  void truncate(std::string_view type, std::size_t count);
  // Drops the type and gives its bucket's nodes (none when it had no bucket); a base type is
  // hidden from then on.
  std::optional<std::vector<std::uint32_t>> remove(std::string_view type);
  // TypeBucket::try_compact on every bucket.
  void try_compact();
  // The store becomes exactly `lists`, one level per type, with no base.
  void replace_with(std::unordered_map<std::string, std::vector<std::uint32_t>> lists);

 private:
  friend class TypeIndexAppender;

  // What open TypeIndexAppenders watch: `changes` counts the changes that may replace, move or
  // share a bucket's last level (an appender writes straight into the last level it resolved
  // until the count moves), `open` the appenders open on this store.
  struct AppendWatch {
    mutable std::uint64_t changes = 0;
    std::uint32_t open = 0;

    AppendWatch() = default;
    // A copy shares every level, those open appenders write to among them, so they must look
    // again. Only a writer's own store has open appenders, so readers copying a shared store
    // never write the count.
    AppendWatch(const AppendWatch& other) { other.note_copy(); }
    AppendWatch& operator=(const AppendWatch& other) {
      ++changes;
      other.note_copy();
      return *this;
    }
    // A move takes the buckets out of the source.
    AppendWatch(AppendWatch&& other) noexcept { ++other.changes; }
    AppendWatch& operator=(AppendWatch&& other) noexcept {
      ++changes;
      ++other.changes;
      return *this;
    }
    void note_copy() const {
      if (open != 0) ++changes;
    }
  };

  // The bucket of the last push_to_type, so that a run of appends to one type skips the hash
  // lookup. Bucket addresses survive rehashing; a copy or an erased bucket forgets it.
  struct LastPush {
    std::string type;
    TypeBucket* bucket = nullptr;

    LastPush() = default;
    LastPush(const LastPush&) {}
    LastPush& operator=(const LastPush&) {
      bucket = nullptr;
      return *this;
    }
    LastPush(LastPush&&) noexcept = default;
    LastPush& operator=(LastPush&&) noexcept = default;
  };

  void push_to_new_type(std::string_view type, std::uint32_t node);
  // Appends `node` to `bucket`; a new or merged last level counts as a change.
  void push_into(TypeBucket& bucket, std::uint32_t node);
  // Appends `node` to the type's list as push_to_type does and gives the list's last level,
  // which the bucket now holds alone.
  std::vector<std::uint32_t>& push_and_give_tail(std::string_view type, std::uint32_t node);
  // The type's bucket, created (from the base, out of the removed set) when it has none.
  TypeBucket& bucket_or_create(std::string_view type);
  TypeBucket* bucket_mut(std::string_view type);
  bool base_has(std::string_view type) const { return base_ != nullptr && base_->has(type); }

  Buckets buckets_;
  std::unordered_set<std::string, datatypes::TextHash, std::equal_to<>> removed_;
  std::shared_ptr<const TypeIndexBase> base_;
  LastPush last_push_;
  AppendWatch appends_;
};

}  // namespace ombrel::graph::storage
