/*
 * Answers equality lookups from the indexes of a node type. A single-property lookup picks the
 * property whose index can serve the query, following id and title aliases, then expands the query
 * value into the stored forms that count as equal, probes the index with each form and merges the
 * node lists. The composite lookup puts the names in ascending order, expands each value the same
 * way and probes the combinations. The graph is only read, and nothing is kept between calls.
 */
#include "ombrel/graph/dir_graph/index_predicates.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"

namespace ombrel::graph::dir_graph {

namespace {

using datatypes::Kind;

// From here on neighbouring integers share a double: 2^53 and 2^53 + 1 both convert to
// 9007199254740992.0. One float key could then stand for several integers, so equality_keys gives
// no answer at or beyond this magnitude.
constexpr double kExactLimit = 9007199254740992.0;  // 2^53
// Cap on the index probes of one composite lookup. Three properties with three key forms each need
// 27 probes and pass; four need 81, and the caller gets none.
constexpr std::uint64_t kMaxCombinations = 64;

// Callers that know the node type pass the alias-resolved name, so an alias of one of these names
// is refused as well.
bool structural(std::string_view name) {
  return name == "name" || name == "type" || name == "label" || name == "node_type";
}

// Accepts 0 to 4294967295, the range a cast to uint32_t leaves unchanged. The shift is made on a
// 64-bit one because 1 << 32 does not fit a 32-bit int.
bool fits_unique_id(std::int64_t x) { return x >= 0 && x < (std::int64_t{1} << 32); }

// The size test keeps the opening and closing pairs from sharing a quote: the three characters ["]
// would pass both other tests, and the size - 4 in equality_keys would wrap around.
bool is_wrapped(std::string_view s) {
  return s.size() >= 4 && s.starts_with("[\"") && s.ends_with("\"]");
}

// Fallback for a name without an index of its own. A query by alias tries the canonical name; a
// query by canonical name tries the type's alias. If user_id is the alias of id, a query on
// user_id can use an index on id, and a query on id can use one on user_id.
std::optional<std::string> alias_answer(const DirGraph& graph, std::string_view node_type, std::string_view property,
                                        std::string_view canonical, const TextMap<std::string>& aliases) {
  if (property != canonical) {
    if (has_index(graph, node_type, canonical)) return std::string(canonical);
    return std::nullopt;
  }
  const auto alias = aliases.find(node_type);
  if (alias == aliases.end() || !has_index(graph, node_type, alias->second)) return std::nullopt;
  return alias->second;
}

}  // namespace

std::optional<std::string> point_lookup_index_key(const DirGraph& graph, std::string_view node_type,
                                                  std::string_view property) {
  const std::string_view resolved = graph.resolve_alias(node_type, property);
  if (structural(resolved)) return std::nullopt;
  // An index under the name as asked wins over one under its alias or canonical counterpart.
  if (has_index(graph, node_type, property)) return std::string(property);
  if (resolved == "id") return alias_answer(graph, node_type, property, "id", *graph.id_field_aliases);
  if (resolved == "title") return alias_answer(graph, node_type, property, "title", *graph.title_field_aliases);
  return std::nullopt;
}

std::optional<std::vector<Value>> equality_keys(const Value& value) {
  std::vector<Value> keys{value};
  switch (value.kind()) {
    case Kind::UniqueId:
      keys.push_back(Value::int64(value.as_unique_id()));
      keys.push_back(Value::float64(value.as_unique_id()));
      break;
    case Kind::Int64: {
      const std::int64_t x = value.as_int64();
      // The magnitude is taken after the conversion to double, since std::abs of the smallest
      // int64 would overflow.
      if (std::abs(static_cast<double>(x)) >= kExactLimit) return std::nullopt;
      keys.push_back(Value::float64(static_cast<double>(x)));
      if (fits_unique_id(x)) keys.push_back(Value::unique_id(static_cast<std::uint32_t>(x)));
      break;
    }
    case Kind::Float64: {
      const double a = value.as_float64();
      if (std::isnan(a)) return std::vector<Value>{};
      if (std::isinf(a) || std::abs(a) >= kExactLimit) return std::nullopt;
      if (a == std::trunc(a)) {
        // The limit test above keeps this cast in range, and the truncation test makes it exact.
        const auto x = static_cast<std::int64_t>(a);
        keys.push_back(Value::int64(x));
        if (fits_unique_id(x)) keys.push_back(Value::unique_id(static_cast<std::uint32_t>(x)));
      }
      break;
    }
    case Kind::String: {
      const std::string_view s = value.as_string();
      // A string also matches its form as a one-element list, and the other way round: ab adds
      // ["ab"], while ["ab"], six characters long, adds the two characters from position 2, ab.
      keys.push_back(Value::string("[\"" + std::string(s) + "\"]"));
      if (is_wrapped(s)) keys.push_back(Value::string(s.substr(2, s.size() - 4)));
      break;
    }
    case Kind::Boolean: break;
    case Kind::DateTime:
      // A date equals the timestamp at its midnight; the Timestamp case adds the date only when
      // the time of day is zero.
      keys.push_back(Value::timestamp(datatypes::Timestamp{value.as_date_time(), 0, 0}));
      break;
    case Kind::Timestamp: {
      const datatypes::Timestamp ts = value.as_timestamp();
      if (ts.seconds == 0 && ts.nanos == 0) keys.push_back(Value::date_time(ts.date));
      break;
    }
    case Kind::Null: return std::vector<Value>{};
    // For other kinds no equal forms are listed here, so the caller must scan rather than trust a
    // list that might miss matches.
    default: return std::nullopt;
  }
  return keys;
}

void dedup_hits(std::vector<std::uint32_t>& hits) {
  if (hits.size() < 2) return;
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(hits.size());
  // A node stays only when its insertion into the set is new, so 4, 7, 4 becomes 4, 7.
  std::erase_if(hits, [&](std::uint32_t node) { return !seen.insert(node).second; });
}

std::optional<std::vector<std::uint32_t>> lookup_by_index(const DirGraph& graph, std::string_view node_type,
                                                          std::string_view property, const Value& value) {
  const auto key = point_lookup_index_key(graph, node_type, property);
  if (!key.has_value()) return std::nullopt;
  const auto keys = equality_keys(value);
  if (!keys.has_value()) return std::nullopt;
  const auto index = graph.property_indices.find(std::pair{node_type, std::string_view(*key)});
  if (index == graph.property_indices.end()) return std::nullopt;
  std::vector<std::uint32_t> hits;
  // With no keys, as for null, the loop does not run and the empty result is a definite answer.
  // Nodes found under the value as given come first, then those under its other forms.
  for (const Value& probe : *keys) {
    if (const NodeList* list = index->second.get(probe)) hits.insert(hits.end(), list->begin(), list->end());
  }
  dedup_hits(hits);
  return hits;
}

std::optional<std::vector<std::uint32_t>> lookup_by_composite_predicate(const DirGraph& graph,
                                                                        std::string_view node_type,
                                                                        std::span<const std::string> properties,
                                                                        std::span<const Value> values) {
  if (properties.size() != values.size()) return std::nullopt;
  for (const std::string& property : properties) {
    if (structural(graph.resolve_alias(node_type, property))) return std::nullopt;
  }
  // The index is looked up by its names in ascending order, so names and values are reordered
  // together through a list of positions. The call with sorted names skips this block, so the
  // recursion goes one level deep.
  if (!std::is_sorted(properties.begin(), properties.end())) {
    std::vector<std::size_t> order(properties.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return properties[a] < properties[b]; });
    std::vector<std::string> names;
    std::vector<Value> sorted_values;
    for (const std::size_t i : order) {
      names.push_back(properties[i]);
      sorted_values.push_back(values[i]);
    }
    return lookup_by_composite_predicate(graph, node_type, names, sorted_values);
  }
  if (graph.composite_indices.empty()) return std::nullopt;
  const auto index =
      graph.composite_indices.find(TypeProperties{std::string(node_type), {properties.begin(), properties.end()}});
  if (index == graph.composite_indices.end()) return std::nullopt;
  std::vector<std::vector<Value>> key_lists;
  for (const Value& value : values) {
    auto keys = equality_keys(value);
    if (!keys.has_value()) return std::nullopt;
    key_lists.push_back(std::move(*keys));
  }
  std::uint64_t combinations = 1;
  for (const auto& keys : key_lists) {
    // One value that equals nothing makes the whole conjunction empty, whatever the other values
    // are.
    if (keys.empty()) return std::vector<std::uint32_t>{};
    combinations *= keys.size();
    if (combinations > kMaxCombinations) return std::nullopt;
  }
  std::vector<std::uint32_t> hits;
  CompositeValue probe(key_lists.size());
  // Counts through the combinations with m as a mixed-radix number, the last property changing
  // fastest. With lists of 3 and 2 keys there are 6 probes; m = 3 gives 3 % 2 = 1 for the last
  // property, then 1 % 3 = 1 for the first. m = 0 probes the values as given.
  for (std::uint64_t m = 0; m < combinations; ++m) {
    std::uint64_t rest = m;
    for (std::size_t i = key_lists.size(); i-- > 0;) {
      probe[i] = key_lists[i][rest % key_lists[i].size()];
      rest /= key_lists[i].size();
    }
    if (const NodeList* list = index->second.entries.get(probe)) hits.insert(hits.end(), list->begin(), list->end());
  }
  dedup_hits(hits);
  return hits;
}

// Without a node type no alias can be resolved, so both names are then tested as written.
bool persistent_index_answers_point_lookup(const DirGraph& graph, std::optional<std::string_view> node_type,
                                           std::string_view property, std::string_view candidate) {
  if (node_type.has_value()) {
    return !structural(graph.resolve_alias(*node_type, property)) &&
           !structural(graph.resolve_alias(*node_type, candidate));
  }
  return !structural(property) && !structural(candidate);
}

}  // namespace ombrel::graph::dir_graph
