#include "ombrel/graph/storage/type_lookup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ombrel::graph::storage {

using datatypes::Kind;
using datatypes::Value;

namespace {

constexpr std::int64_t kUniqueIdEnd = std::int64_t{1} << 32;

std::optional<std::uint32_t> find(const IdResolver& map, const Value& id) { return map.find(id); }

std::optional<std::uint32_t> find_in(const auto& map, const auto& key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

std::int64_t saturating_int64(double x) {
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::optional<std::uint32_t> find_float_alike(const IdResolver& map, double x) {
  if (!std::isfinite(x) || x != std::trunc(x)) return std::nullopt;
  const std::int64_t i = saturating_int64(x);
  if (auto hit = find(map, Value::int64(i))) return hit;
  if (i >= 0 && i < kUniqueIdEnd) return find(map, Value::unique_id(static_cast<std::uint32_t>(i)));
  return std::nullopt;
}

std::optional<std::uint32_t> find_int_alike(const IdResolver& map, std::int64_t i) {
  if (i >= 0 && i < kUniqueIdEnd) {
    if (auto hit = find(map, Value::unique_id(static_cast<std::uint32_t>(i)))) return hit;
  }
  return find(map, Value::float64(static_cast<double>(i)));
}

std::optional<std::uint32_t> find_unique_id_alike(const IdResolver& map, std::uint32_t u) {
  if (auto hit = find(map, Value::int64(u))) return hit;
  return find(map, Value::float64(u));
}

// Integer entries inserted in key order, so that nodes of neighbouring ids sit together in
// memory and runs of neighbouring ids stay in cache.
template <class Key>
void fill_in_key_order(std::unordered_map<Key, std::uint32_t>& map, std::vector<std::pair<Key, std::uint32_t>> entries) {
  std::sort(entries.begin(), entries.end());
  map.reserve(entries.size());
  for (const auto& [key, node] : entries) map.emplace(key, node);
}

}  // namespace

IdResolver::IdResolver(IdMap map) {
  std::vector<std::pair<std::int64_t, std::uint32_t>> int64s;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> unique_ids;
  for (auto entry = map.begin(); entry != map.end();) {
    if (entry->first.is(Kind::Int64)) {
      int64s.emplace_back(entry->first.as_int64(), entry->second);
    } else if (entry->first.is(Kind::UniqueId)) {
      unique_ids.emplace_back(entry->first.as_unique_id(), entry->second);
    } else {
      ++entry;
      continue;
    }
    entry = map.erase(entry);
  }
  fill_in_key_order(int64_, std::move(int64s));
  fill_in_key_order(unique_ids_, std::move(unique_ids));
  others_ = std::move(map);
}

void IdResolver::insert_or_assign(Value id, std::uint32_t node) {
  if (id.is(Kind::Int64)) {
    int64_.insert_or_assign(id.as_int64(), node);
  } else if (id.is(Kind::UniqueId)) {
    unique_ids_.insert_or_assign(id.as_unique_id(), node);
  } else {
    others_.insert_or_assign(std::move(id), node);
  }
}

std::optional<std::uint32_t> IdResolver::find(const Value& id) const {
  if (id.is(Kind::Int64)) return find_in(int64_, id.as_int64());
  if (id.is(Kind::UniqueId)) return find_in(unique_ids_, id.as_unique_id());
  return find_in(others_, id);
}

std::optional<std::uint32_t> CombinedTypeLookup::lookup_with_type_fallback(const IdResolver& map, const Value& id) {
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
