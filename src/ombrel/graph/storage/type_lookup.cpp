#include "ombrel/graph/storage/type_lookup.hpp"

#include <cmath>
#include <limits>

namespace ombrel::graph::storage {

using datatypes::Kind;
using datatypes::Value;

namespace {

constexpr std::int64_t kUniqueIdEnd = std::int64_t{1} << 32;

std::optional<std::uint32_t> find(const IdMap& map, const Value& id) {
  const auto found = map.find(id);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

std::int64_t saturating_int64(double x) {
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::optional<std::uint32_t> find_float_alike(const IdMap& map, double x) {
  if (!std::isfinite(x) || x != std::trunc(x)) return std::nullopt;
  const std::int64_t i = saturating_int64(x);
  if (auto hit = find(map, Value::int64(i))) return hit;
  if (i >= 0 && i < kUniqueIdEnd) return find(map, Value::unique_id(static_cast<std::uint32_t>(i)));
  return std::nullopt;
}

std::optional<std::uint32_t> find_int_alike(const IdMap& map, std::int64_t i) {
  if (i >= 0 && i < kUniqueIdEnd) {
    if (auto hit = find(map, Value::unique_id(static_cast<std::uint32_t>(i)))) return hit;
  }
  return find(map, Value::float64(static_cast<double>(i)));
}

std::optional<std::uint32_t> find_unique_id_alike(const IdMap& map, std::uint32_t u) {
  if (auto hit = find(map, Value::int64(u))) return hit;
  return find(map, Value::float64(u));
}

}  // namespace

std::optional<std::uint32_t> CombinedTypeLookup::lookup_with_type_fallback(const IdMap& map, const Value& id) {
  if (map.empty()) return std::nullopt;
  if (auto hit = find(map, id)) return hit;
  switch (id.kind()) {
    case Kind::Float64:
      return find_float_alike(map, id.as_float64());
    case Kind::Int64:
      return find_int_alike(map, id.as_int64());
    case Kind::UniqueId:
      return find_unique_id_alike(map, id.as_unique_id());
    default:
      return std::nullopt;
  }
}

}  // namespace ombrel::graph::storage
