/*
 * Finds a node index for an id, first by the exact kind and value, then by the same number in
 * other kinds. Building a resolver sorts entries by kind: integer ids gather in temporary vectors
 * until all are known, then IntegerIds::fill picks a table or a hash map for them, while other ids
 * go straight into a Value map. Both public lookups run the same fallback chain and differ only in
 * the exact find they pass to it.
 */
#include "ombrel/graph/storage/type_lookup.hpp"

#include "ombrel/graph/schema/type_id_index.hpp"
#include "ombrel/graph/storage/id_index_store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ombrel::graph::storage {

using datatypes::Kind;
using datatypes::Value;

namespace {

constexpr std::int64_t kUniqueIdEnd = std::int64_t{1} << 32;

// The cast is undefined for a double outside the int64 range, so the ends are clamped first. The
// upper literal rounds to 2^63 as a double, hence >= and not >. NaN passes both tests, so callers
// must rule it out beforehand.
std::int64_t saturating_int64(double x) {
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// `find` answers exact ids (same kind and value).
template <class Find>
std::optional<std::uint32_t> find_float_alike(const Find& find, double x) {
  // Fractions, infinities and NaN equal no integer: 2.5 stops here, while 3.0 goes on to ask for
  // Int64 3 and then UniqueId 3.
  if (!std::isfinite(x) || x != std::trunc(x)) return std::nullopt;
  const std::int64_t i = saturating_int64(x);
  if (auto hit = find(Value::int64(i))) return hit;
  if (i >= 0 && i < kUniqueIdEnd) return find(Value::unique_id(static_cast<std::uint32_t>(i)));
  return std::nullopt;
}

template <class Find>
std::optional<std::uint32_t> find_int_alike(const Find& find, std::int64_t i) {
  if (i >= 0 && i < kUniqueIdEnd) {
    if (auto hit = find(Value::unique_id(static_cast<std::uint32_t>(i)))) return hit;
  }
  return find(Value::float64(static_cast<double>(i)));
}

template <class Find>
std::optional<std::uint32_t> find_unique_id_alike(const Find& find, std::uint32_t u) {
  // Every 32-bit value fits both int64 and double exactly, so neither probe needs a range check.
  if (auto hit = find(Value::int64(u))) return hit;
  return find(Value::float64(u));
}

template <class Find>
std::optional<std::uint32_t> find_with_fallback(const Find& find, const Value& id) {
  // An exact hit wins, so a map holding both Int64 1 and Float64 1.0 gives each id its own node.
  if (auto hit = find(id)) return hit;
  switch (id.kind()) {
    case Kind::Float64:
      return find_float_alike(find, id.as_float64());
    case Kind::Int64:
      return find_int_alike(find, id.as_int64());
    case Kind::UniqueId:
      return find_unique_id_alike(find, id.as_unique_id());
    default:
      return std::nullopt;
  }
}


}  // namespace

template <class Key>
void IntegerIds<Key>::fill(const std::vector<std::pair<Key, std::uint32_t>>& entries) {
  if (entries.empty()) return;
  const auto [least, greatest] = std::minmax_element(entries.begin(), entries.end());
  // Subtracting as unsigned keeps a wide signed range from overflowing: keys -1 to 2 wrap round to
  // a span of 3.
  const std::uint64_t span = static_cast<std::uint64_t>(greatest->first) - static_cast<std::uint64_t>(least->first);
  // Keys 10, 12, 15 have span 5, and 5 / 2 = 2 is below 3 entries, so they get a table of 6 slots.
  // With 16 in place of 15 the span is 6, and 3 >= 3 sends them to the hash map.
  if (span / 2 >= entries.size()) {
    sparse_.reserve(entries.size());
    for (const auto& [key, node] : entries) sparse_.emplace(key, node);
    return;
  }
  base_ = least->first;
  dense_.assign(static_cast<std::size_t>(span) + 1, kNoSlot);
  // slot() reads base_ and the table's size, so both must be set before this loop; every key then
  // lies inside the table.
  for (const auto& [key, node] : entries) dense_[*slot(key)] = node;
}

template <class Key>
void IntegerIds<Key>::insert_or_assign(Key key, std::uint32_t node) {
  // The table keeps the range fill gave it. A later key outside that range goes to the hash map,
  // so no key is ever in both.
  if (const auto at = slot(key)) {
    dense_[*at] = node;
  } else {
    sparse_.insert_or_assign(key, node);
  }
}

// The member templates above are defined in this source file, so other files can link only against
// the key types instantiated here.
template class IntegerIds<std::int64_t>;
template class IntegerIds<std::uint32_t>;

void IdResolver::take(Value id, std::uint32_t node, std::vector<std::pair<std::int64_t, std::uint32_t>>& int64s,
                      std::vector<std::pair<std::uint32_t, std::uint32_t>>& unique_ids) {
  if (id.is(Kind::Int64)) {
    int64s.emplace_back(id.as_int64(), node);
  } else if (id.is(Kind::UniqueId)) {
    unique_ids.emplace_back(id.as_unique_id(), node);
  } else {
    others_.emplace(std::move(id), node);
  }
}

IdResolver::IdResolver(std::vector<Entry> entries) {
  std::vector<std::pair<std::int64_t, std::uint32_t>> int64s;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> unique_ids;
  for (auto& [id, node] : entries) take(std::move(id), node, int64s, unique_ids);
  int64_.fill(int64s);
  unique_ids_.fill(unique_ids);
}

IdResolver::IdResolver(const IdMap& map) : IdResolver(std::vector<Entry>(map.begin(), map.end())) {}

IdResolver::IdResolver(const schema::TypeIdIndex& index) {
  std::vector<std::pair<std::int64_t, std::uint32_t>> int64s;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> unique_ids;
  // An index without an integer map must have a general one, which is dereferenced unchecked
  // below.
  if (const auto* integer = index.integer_map()) {
    unique_ids.reserve(integer->size());
    unique_ids.assign(integer->begin(), integer->end());
  } else {
    int64s.reserve(index.size());
    for (const auto& [id, node] : *index.general_map()) take(id, node, int64s, unique_ids);
  }
  int64_.fill(int64s);
  unique_ids_.fill(unique_ids);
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

std::optional<std::uint32_t> CombinedTypeLookup::lookup_with_type_fallback(const IdResolver& map, const Value& id) {
  if (map.empty()) return std::nullopt;
  return find_with_fallback([&map](const Value& exact) { return map.find(exact); }, id);
}

std::optional<std::uint32_t> CombinedTypeLookup::lookup_with_type_fallback(const IdIndexStore& ids,
                                                                           std::string_view type, const Value& id) {
  return find_with_fallback([&](const Value& exact) { return ids.lookup_exact(type, exact); }, id);
}

}  // namespace ombrel::graph::storage
