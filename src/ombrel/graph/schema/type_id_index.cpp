/*
 * Maps the ids of one node type to node indexes and looks them up across numeric kinds. The index
 * holds one of two maps: a compact one keyed by number while it has only UniqueId keys, and one
 * keyed by Value otherwise; insert converts the first into the second when another kind arrives.
 * Lookups in the Value map try the exact key and then the keys look_alikes derives from it,
 * skipping kinds whose count in numeric_keys_ is zero. Those counts must therefore follow each
 * change to the Value map. IdScan uses the same look-alikes to answer a single lookup over a
 * stream of ids without building a map.
 */
#include "ombrel/graph/schema/type_id_index.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <cmath>
#include <limits>

namespace ombrel::graph::schema {
namespace {

using datatypes::Kind;

// Exclusive bound: 4294967295 still fits a UniqueId, 4294967296 does not.
constexpr std::int64_t kUniqueIdEnd = std::int64_t{1} << 32;

bool fits_unique_id(std::int64_t v) { return v >= 0 && v < kUniqueIdEnd; }

// The integer a finite integral float stands for, saturated to the Int64 range; none for a
// fraction, an infinity or NaN.
std::optional<std::int64_t> integral_value(double f) {
  if (!std::isfinite(f) || f != std::trunc(f)) return std::nullopt;
  // This constant is 2^63, one above the largest Int64, and casting it would be undefined. The
  // lower bound -2^63 is itself an Int64, so the next test is strict.
  if (f >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (f < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

// The UniqueId number an id stands for in an Integer index.
std::optional<std::uint32_t> integer_key(const Value& id) {
  std::optional<std::int64_t> v;
  // A UniqueId is in range by its type, so it skips the check below. Int64 -1 or Float64 7.5 gives
  // no key, while Float64 7.0 gives 7.
  if (id.is(Kind::UniqueId)) return id.as_unique_id();
  if (id.is(Kind::Int64)) v = id.as_int64();
  if (id.is(Kind::Float64)) v = integral_value(id.as_float64());
  if (!v.has_value() || !fits_unique_id(*v)) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

Value unique_id_of(std::int64_t v) { return Value::unique_id(static_cast<std::uint32_t>(v)); }

// The keys a General index tries after the exact one, in order (Float64 keys included only
// when `with_floats`); at most two, held without allocating.
struct LookAlikes {
  std::array<Value, 2> keys;
  std::size_t count = 0;
  void add(Value key) { keys[count++] = std::move(key); }
  std::span<const Value> view() const { return {keys.data(), count}; }
};

// The order added here is the order of preference in get() and IdScan. Float64 7.0 gives Int64 7,
// then UniqueId 7; Int64 -1 gives only Float64 -1.0, as it does not fit a UniqueId. Other kinds
// give none.
LookAlikes look_alikes(const Value& id, bool with_floats) {
  LookAlikes keys;
  if (id.is(Kind::Float64)) {
    const auto c = integral_value(id.as_float64());
    if (!c.has_value()) return keys;
    keys.add(Value::int64(*c));
    if (fits_unique_id(*c)) keys.add(unique_id_of(*c));
  } else if (id.is(Kind::Int64)) {
    const std::int64_t t = id.as_int64();
    if (with_floats) keys.add(Value::float64(static_cast<double>(t)));
    if (fits_unique_id(t)) keys.add(unique_id_of(t));
  } else if (id.is(Kind::UniqueId)) {
    keys.add(Value::int64(id.as_unique_id()));
    if (with_floats) keys.add(Value::float64(id.as_unique_id()));
  }
  return keys;
}

// The slot of a numeric kind in the key counts, none for other kinds.
std::optional<std::size_t> numeric_slot(Kind kind) {
  switch (kind) {
    case Kind::Int64:
      return 0;
    case Kind::Float64:
      return 1;
    case Kind::UniqueId:
      return 2;
    default:
      return std::nullopt;
  }
}

std::optional<std::uint32_t> find(const auto& map, const auto& key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

}  // namespace

TypeIdIndex TypeIdIndex::from_pairs(std::vector<IdPair> pairs) {
  TypeIdIndex index;
  // all_of is true for an empty range, so the explicit test is what keeps an index without pairs
  // General.
  const bool integer = !pairs.empty() && std::all_of(pairs.begin(), pairs.end(), [](const IdPair& p) {
    return p.first.is(Kind::UniqueId);
  });
  // Sized once for every pair, so the map does not rehash as it fills.
  if (integer) {
    index.map_.emplace<IntegerMap>().reserve(pairs.size());
  } else {
    // A new index holds a GeneralMap, the first alternative of the variant, so this get cannot
    // throw.
    std::get<GeneralMap>(index.map_).reserve(pairs.size());
  }
  for (auto& [id, node] : pairs) index.insert(std::move(id), node);
  return index;
}

TypeIdIndex TypeIdIndex::from_integer(IntegerMap map) {
  TypeIdIndex index;
  index.map_ = std::move(map);
  return index;
}

TypeIdIndex TypeIdIndex::from_general(GeneralMap map) {
  TypeIdIndex index;
  // Counts the keys while `map` still holds them; the next line moves it away.
  for (const auto& [id, node] : map) index.count_key(id, true);
  index.map_ = std::move(map);
  return index;
}

// Returns the Value map, converting an Integer index first. The new map is complete before map_ is
// assigned, since that assignment destroys the map `integer` points to.
TypeIdIndex::GeneralMap& TypeIdIndex::to_general() {
  if (auto* integer = std::get_if<IntegerMap>(&map_)) {
    GeneralMap general;
    // One extra place for the id whose insert caused the conversion.
    general.reserve(integer->size() + 1);
    for (const auto& [k, node] : *integer) general.emplace(Value::unique_id(k), node);
    // Each converted key is a UniqueId, so the whole count belongs in slot 2.
    numeric_keys_ = {0, 0, general.size()};
    map_ = std::move(general);
  }
  return std::get<GeneralMap>(map_);
}

void TypeIdIndex::insert(Value id, std::uint32_t node) {
  if (auto* integer = std::get_if<IntegerMap>(&map_); integer != nullptr && id.is(Kind::UniqueId)) {
    (*integer)[id.as_unique_id()] = node;
    return;
  }
  const auto [entry, fresh] = to_general().insert_or_assign(std::move(id), node);
  // Replacing the node of a present key adds no key, so only a fresh one is counted. The key is
  // read from the entry because `id` has been moved from. Inserting Int64 7 into an Integer index
  // of one id leaves the counts at {1, 0, 1}.
  if (fresh) count_key(entry->first, true);
}

bool TypeIdIndex::may_hold(const Value& key) const {
  const auto slot = numeric_slot(key.kind());
  return !slot.has_value() || numeric_keys_[*slot] > 0;
}

void TypeIdIndex::count_key(const Value& key, bool added) {
  const auto slot = numeric_slot(key.kind());
  if (!slot.has_value()) return;
  if (added) {
    ++numeric_keys_[*slot];
  } else {
    --numeric_keys_[*slot];
  }
}

bool TypeIdIndex::erase_general(GeneralMap& general, const Value& key) {
  // The count drops only when a key really went; otherwise the unsigned counter could wrap below
  // zero.
  if (general.erase(key) == 0) return false;
  count_key(key, false);
  return true;
}

// With UniqueId 7 as the only General key, Float64 7.0 skips the exact probe and the Int64 probe,
// since both counts are zero, and hits on UniqueId 7.
std::optional<std::uint32_t> TypeIdIndex::get(const Value& id) const {
  if (const auto* integer = std::get_if<IntegerMap>(&map_)) {
    const auto key = integer_key(id);
    return key.has_value() ? find(*integer, *key) : std::nullopt;
  }
  const auto& general = std::get<GeneralMap>(map_);
  if (general.empty()) return std::nullopt;
  if (may_hold(id)) {
    if (auto exact = find(general, id)) return exact;
  }
  const LookAlikes keys = look_alikes(id, true);
  for (const Value& key : keys.view()) {
    if (!may_hold(key)) continue;
    if (auto node = find(general, key)) return node;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> TypeIdIndex::get_exact(const Value& id) const {
  if (const auto* integer = std::get_if<IntegerMap>(&map_)) {
    return id.is(Kind::UniqueId) ? find(*integer, id.as_unique_id()) : std::nullopt;
  }
  return find(std::get<GeneralMap>(map_), id);
}

bool TypeIdIndex::remove_matching(const Value& id, std::uint32_t node) {
  // An id that is not found gives an empty optional, which differs from any node, so this also
  // covers a missing id.
  if (get(id) != node) return false;
  // integer_key has a value here, because get() has just found the entry through it.
  if (auto* integer = std::get_if<IntegerMap>(&map_)) return integer->erase(*integer_key(id)) == 1;
  auto& general = std::get<GeneralMap>(map_);
  if (erase_general(general, id)) return true;
  const LookAlikes keys = look_alikes(id, false);
  for (const Value& key : keys.view()) {
    if (erase_general(general, key)) return true;
  }
  return false;
}

std::vector<IdPair> TypeIdIndex::pairs() const {
  std::vector<IdPair> out;
  out.reserve(size());
  if (const auto* integer = std::get_if<IntegerMap>(&map_)) {
    for (const auto& [k, node] : *integer) out.emplace_back(Value::unique_id(k), node);
  } else {
    for (const auto& [id, node] : std::get<GeneralMap>(map_)) out.emplace_back(id, node);
  }
  return out;
}

std::size_t TypeIdIndex::size() const {
  return std::visit([](const auto& map) { return map.size(); }, map_);
}

IdScan::IdScan(Value wanted) : wanted_(std::move(wanted)) {
  if (wanted_.is(Kind::String)) wanted_text_ = std::string(wanted_.as_string());
  const LookAlikes keys = look_alikes(wanted_, true);
  // Keeps the order of get(), so look-alike i owns hits_[i + 1].
  for (const Value& key : keys.view()) look_alikes_[look_alike_count_++] = key;
}

void IdScan::offer(const Value& id, std::uint32_t node) {
  // A look-alike never has the kind of the wanted id, so an id of the same kind is either the
  // exact match or no match.
  if (id.kind() == wanted_.kind()) {
    if (id == wanted_) hits_[0] = node;
    return;
  }
  for (std::size_t i = 0; i < look_alike_count_; ++i) {
    if (id == look_alikes_[i]) {
      hits_[i + 1] = node;
      return;
    }
  }
}

void IdScan::offer_text(std::string_view id, std::uint32_t node) {
  if (!wanted_text_.has_value()) return;
  const std::string_view wanted = *wanted_text_;
  // The first byte turns most ids away before a call to compare the rest.
  if (id.size() != wanted.size() || (!id.empty() && id.front() != wanted.front())) return;
  if (id == wanted) hits_[0] = node;
}

std::optional<std::uint32_t> IdScan::found() const {
  // Slot order is the preference. For Int64 7, a Float64 7.0 at node 9 beats a UniqueId 7 at node
  // 4, whichever was offered first.
  for (const auto& hit : hits_) {
    if (hit.has_value()) return hit;
  }
  return std::nullopt;
}

}  // namespace ombrel::graph::schema
