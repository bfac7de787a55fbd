#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/membership.hpp"
#include "ombrel/graph/schema/type_id_index.hpp"

namespace ombrel::graph::storage {

namespace disk {
class IdIndexBase;
}

using schema::IdPair;
using schema::TypeIdIndex;

// One type's ids in the store: its whole index (flat), or a layer of changes over a frozen
// parent entry that copies of the graph share. In a layer, node kNoNode marks an id removed.
class TypeEntry {
 public:
  struct Layered {
    TypeIdIndex delta;
    std::shared_ptr<TypeEntry> parent;  // never changed while shared
    std::uint16_t depth = 1;            // layers down to the first flat entry, saturating
  };

  TypeEntry() = default;
  explicit TypeEntry(TypeIdIndex index) : kind_(std::move(index)) {}
  explicit TypeEntry(Layered layer) : kind_(std::move(layer)) {}

  // The node of `id` as this entry shows it: get() (numeric look-alikes) or get_exact().
  std::optional<std::uint32_t> get(const schema::Value& id) const;
  std::optional<std::uint32_t> get_exact(const schema::Value& id) const;
  // Inserts into the flat index or into this layer's delta.
  void insert(schema::Value id, std::uint32_t node);
  // Puts a removal mark for `id` into this layer (a flat entry removes the matching id).
  void evict(const schema::Value& id, std::uint32_t node);
  // A new index equal to what the entry shows.
  TypeIdIndex materialize() const;
  // Every (id, node) the entry shows, without copying a flat index.
  std::vector<schema::IdPair> pairs() const;
  // The number of ids the entry shows.
  std::size_t len() const;
  // Folds the layers whose parents nobody else holds any more.
  void try_compact();
  const Layered* layer() const { return std::get_if<Layered>(&kind_); }
  const TypeIdIndex* flat() const { return std::get_if<TypeIdIndex>(&kind_); }

 private:
  template <class Lookup>
  std::optional<std::uint32_t> walk(Lookup lookup) const;

  std::variant<TypeIdIndex, Layered> kind_;
};

// The id index of a graph: per node type, id → node. A type is answered by its overlay entry,
// else (unless dropped) by the loaded base file of a disk graph. Copying the store freezes
// every entry as a shared parent and gives both sides an empty layer over it, so a graph copy
// copies no id map; a chain 32 layers deep is flattened at the next copy. The base is shared
// and never changes; dropping a type it holds is remembered in the dropped set. Reads may run
// on many threads (the overlay map has its own reader-writer lock, for a reader that installs
// a built index and for a copy, which rewrites its source); other writes need the store
// exclusively.
class IdIndexStore {
 public:
  // Entries above this depth are flattened before the store is copied.
  static constexpr std::uint16_t kMaxDepth = 32;
  using Map = std::unordered_map<std::string, TypeEntry, datatypes::TextHash, std::equal_to<>>;

  using Names = std::unordered_set<std::string, datatypes::TextHash, std::equal_to<>>;

  IdIndexStore() = default;
  // A store answered by a loaded base until its types are written.
  static IdIndexStore from_base(std::shared_ptr<const disk::IdIndexBase> base);
  IdIndexStore(const IdIndexStore& other);
  IdIndexStore& operator=(const IdIndexStore& other);
  IdIndexStore(IdIndexStore&& other) noexcept;
  IdIndexStore& operator=(IdIndexStore&& other) noexcept;

  // The overlay becomes exactly `types`, each a flat entry; the dropped set and the base go.
  void replace_with(std::unordered_map<std::string, TypeIdIndex> types);

  bool contains_key(std::string_view type) const;
  // The node of `id` in `type` (numeric look-alikes match); none for an unknown type or id.
  std::optional<std::uint32_t> lookup(std::string_view type, const schema::Value& id) const;
  // The node of exactly `id` (same kind and value) in `type`; none for an unknown type or id.
  std::optional<std::uint32_t> lookup_exact(std::string_view type, const schema::Value& id) const;
  // None for an unknown type; else the node of exactly `id` (or none) and the type's id count.
  std::optional<std::pair<std::optional<std::uint32_t>, std::size_t>> lookup_exact_with_len(
      std::string_view type, const schema::Value& id) const;
  // Every (id, node) of the type; none for an unknown type.
  std::optional<std::vector<schema::IdPair>> type_pairs(std::string_view type) const;
  // Calls `read` with the type's ids as one index: a flat entry in place, any other made for
  // the call; false (and no call) for an unknown type.
  bool read_type(std::string_view type, const std::function<void(const TypeIdIndex&)>& read) const;
  // What a save writes: every overlay type flattened, then every base type neither in the
  // overlay nor dropped (a block that yields nothing is left out).
  std::vector<std::pair<std::string, TypeIdIndex>> gather_for_write() const;
  const std::shared_ptr<const disk::IdIndexBase>& base() const { return base_; }
  const Names& dropped() const { return dropped_; }

  // The type's entry for change: the base block copied in when only the base holds the type,
  // else a new empty one when the store does not know the type.
  TypeEntry& entry_or_default(std::string_view type);
  // Drops the type's entry, giving what it showed; none when there was none. A base type is
  // dropped too.
  std::optional<TypeIdIndex> remove(std::string_view type);
  // Removes the listed ids where they still map to their node; a type without an entry is
  // dropped whole (it is rebuilt on its next use).
  void evict_entries(std::string_view type, std::span<const IdPair> pairs);
  // Makes `index` the type's whole entry, replacing any.
  void install(std::string_view type, TypeIdIndex index);
  // Under shared access: installs `index` unless an entry appeared meanwhile (which wins),
  // then gives the node of `id` in the entry that stays.
  std::optional<std::uint32_t> install_if_absent(std::string_view type, TypeIdIndex index,
                                                 const schema::Value& id) const;
  // Under shared access: counts one lookup of a type the store has no entry for, and says
  // whether it is among the type's first `limit` such lookups, which read the type's nodes
  // instead of building its entry. A copy of the store carries the counts over.
  bool take_unindexed_lookup(std::string_view type, std::uint32_t limit) const;
  // TypeEntry::try_compact on every entry.
  void try_compact();

 private:
  bool base_has(std::string_view type) const;
  // The base answers the type: not dropped, and the base has a block for it.
  const disk::IdIndexBase* serving_base(std::string_view type) const;

  // guarded by mutex_ (writers with exclusive access to the store take no lock)
  mutable std::shared_mutex mutex_;
  mutable Map overlay_;
  mutable std::unordered_map<std::string, std::uint32_t, datatypes::TextHash, std::equal_to<>> unindexed_lookups_;
  Names dropped_;
  std::shared_ptr<const disk::IdIndexBase> base_;
};

}  // namespace ombrel::graph::storage
