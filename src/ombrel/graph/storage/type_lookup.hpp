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

// The id maps of one (source type, target type) pair of an edge load; `target` is absent
// when both types are the same and `source` serves both ends.
struct CombinedTypeLookup {
  std::string source_type;
  std::string target_type;
  IdMap source;
  std::optional<IdMap> target;

  // The node of `id` in `map`, else of its numeric look-alikes (an integral float as Int64
  // then UniqueId, an Int64 as UniqueId then Float64, a UniqueId as Int64 then Float64).
  static std::optional<std::uint32_t> lookup_with_type_fallback(const IdMap& map, const datatypes::Value& id);
};

}  // namespace ombrel::graph::storage
