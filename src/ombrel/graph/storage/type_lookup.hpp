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
  std::optional<std::uint32_t> find(Key key) const;
  bool empty() const { return dense_.empty() && sparse_.empty(); }

 private:
  // The slot of `key` in the table, none outside it.
  std::optional<std::size_t> slot(Key key) const;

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

  void insert_or_assign(datatypes::Value id, std::uint32_t node);
  // The node of exactly `id` (same kind and value).
  std::optional<std::uint32_t> find(const datatypes::Value& id) const;
  bool empty() const { return int64_.empty() && unique_ids_.empty() && others_.empty(); }

 private:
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
