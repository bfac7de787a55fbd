#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_hash.hpp"

namespace ombrel::graph::storage {

// Node index by id, with Value equality (Int64 1 and Float64 1.0 are different keys).
using IdMap = std::unordered_map<datatypes::Value, std::uint32_t, datatypes::ValueHash>;

// Node index by id with Value equality, its Int64 and UniqueId keys held in integer-keyed maps
// so that integer ids resolve without hashing a Value.
class IdResolver {
 public:
  IdResolver() = default;
  // Takes the entries of `map`; implicit, as a resolver is only a faster form of the map.
  IdResolver(IdMap map);  // NOLINT(google-explicit-constructor)

  void insert_or_assign(datatypes::Value id, std::uint32_t node);
  // The node of exactly `id` (same kind and value).
  std::optional<std::uint32_t> find(const datatypes::Value& id) const;
  bool empty() const { return int64_.empty() && unique_ids_.empty() && others_.empty(); }

 private:
  std::unordered_map<std::int64_t, std::uint32_t> int64_;
  std::unordered_map<std::uint32_t, std::uint32_t> unique_ids_;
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
};

}  // namespace ombrel::graph::storage
