#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_hash.hpp"

namespace ombrel::graph::schema {
class TypeIdIndex;
}  // namespace ombrel::graph::schema

namespace ombrel::graph::storage {

class IdIndexStore;

// Node index by id, with Value equality (Int64 1 and Float64 1.0 are different keys).
using IdMap = std::unordered_map<datatypes::Value, std::uint32_t, datatypes::ValueHash>;

// Node index by integer key: a table indexed from the least key when the keys are dense (their
// span below twice their count), a hash map for the rest.
template <class Key>
class IntegerIds {
 public:
  // Takes entries with unique keys, in any order, into an empty map.
  void fill(const std::vector<std::pair<Key, std::uint32_t>>& entries);
  void insert_or_assign(Key key, std::uint32_t node);
  // In line: a bulk load asks for millions of ids, and the call cost as much as the table read.
  std::optional<std::uint32_t> find(Key key) const {
    if (const auto at = slot(key); at.has_value() && dense_[*at] != kNoSlot) return dense_[*at];
    if (sparse_.empty()) return std::nullopt;
    const auto found = sparse_.find(key);
    if (found == sparse_.end()) return std::nullopt;
    return found->second;
  }
  bool empty() const { return dense_.empty() && sparse_.empty(); }

 private:
  static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;  // no node has this index

  // The slot of `key` in the table, none outside it.
  std::optional<std::size_t> slot(Key key) const {
    if (key < base_) return std::nullopt;
    const std::uint64_t offset = static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(base_);
    if (offset >= dense_.size()) return std::nullopt;
    return static_cast<std::size_t>(offset);
  }

  Key base_{};
  std::vector<std::uint32_t> dense_;  // kNoSlot where no key
  std::unordered_map<Key, std::uint32_t> sparse_;
};

// Node index by id with Value equality, its Int64 and UniqueId keys held by integer key so that
// integer ids resolve without hashing a Value.
class IdResolver {
 public:
  using Entry = std::pair<datatypes::Value, std::uint32_t>;

  IdResolver() = default;
  // Takes entries whose ids are unique.
  explicit IdResolver(std::vector<Entry> entries);
  // The entries of `map`; implicit, as a resolver is only a faster form of the map.
  IdResolver(const IdMap& map);  // NOLINT(google-explicit-constructor)
  // The entries of `index`, its Integer keys as UniqueId ids, read in place.
  explicit IdResolver(const schema::TypeIdIndex& index);

  void insert_or_assign(datatypes::Value id, std::uint32_t node);
  // The node of exactly `id` (same kind and value); in line, as IntegerIds::find.
  std::optional<std::uint32_t> find(const datatypes::Value& id) const {
    if (id.is(datatypes::Kind::Int64)) return int64_.find(id.as_int64());
    if (id.is(datatypes::Kind::UniqueId)) return unique_ids_.find(id.as_unique_id());
    const auto found = others_.find(id);
    if (found == others_.end()) return std::nullopt;
    return found->second;
  }
  bool empty() const { return int64_.empty() && unique_ids_.empty() && others_.empty(); }

 private:
  // Sorts one entry into its map, or into the integer entries of its kind, which are filled
  // in once all have been met.
  void take(datatypes::Value id, std::uint32_t node, std::vector<std::pair<std::int64_t, std::uint32_t>>& int64s,
            std::vector<std::pair<std::uint32_t, std::uint32_t>>& unique_ids);

  IntegerIds<std::int64_t> int64_;
  IntegerIds<std::uint32_t> unique_ids_;
  IdMap others_;
};

// The id maps of one (source type, target type) pair of an edge load; `target` is absent
// when both types are the same and `source` serves both ends.
struct CombinedTypeLookup {
  std::string source_type;
  std::string target_type;
  IdResolver source;
  std::optional<IdResolver> target;

  // The node of `id` in `map`, else of its numeric look-alikes (an integral float as Int64
  // then UniqueId, an Int64 as UniqueId then Float64, a UniqueId as Int64 then Float64).
  static std::optional<std::uint32_t> lookup_with_type_fallback(const IdResolver& map, const datatypes::Value& id);
  // The same answer from the id index of `type`, asked in place; none when it lacks the type.
  static std::optional<std::uint32_t> lookup_with_type_fallback(const IdIndexStore& ids, std::string_view type,
                                                                const datatypes::Value& id);
};

}  // namespace ombrel::graph::storage
