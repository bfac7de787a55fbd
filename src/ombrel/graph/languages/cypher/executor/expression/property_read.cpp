/*
 * Answers property reads for a bound variable or for the value of an expression. A variable is
 * looked up among the row's nodes, relationships, paths and projected values, in that order, and
 * the first binding found decides the answer. Node reads go through the disk backend's keyed reads
 * or a node view, with an alias lookup where the name may need it. Values already computed are
 * dispatched by kind, in two variants that differ in what an unsupported property gives. The last
 * function reads stored node properties only, for callers that have a general path to fall back
 * on.
 */
#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text/utf8.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/forms.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Value;
using storage::InternedKey;

constexpr std::int64_t kSecondsPerDay = 86400;

bool names_type(std::string_view name) { return name == "node_type" || name == "label" || name == "type"; }

// Names outside this list make a projected point answer with itself instead of with a field.
bool is_point_field(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kNames = {"x", "longitude", "lon", "lng",
                                                             "long", "y", "latitude", "lat"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

Value optional_or_null(std::optional<Value> value) { return value.has_value() ? std::move(*value) : Value::null(); }

// A node read through a view that resolves every name, aliases included.
Value node_ref_property(const CypherExecutor& executor, std::uint32_t node, std::string_view property) {
  const auto view = executor.graph.backend.node_view(node);
  if (!view.has_value()) return Value::null();
  return resolve_node_property(*view, property, executor.graph);
}

// The disk storage: one type read, one alias lookup and one keyed read, without a node view.
Value disk_node_property(const CypherExecutor& executor, std::uint32_t node, std::string_view property) {
  const auto& backend = executor.graph.backend;
  const auto type = backend.node_type_of(node);
  if (!type.has_value()) return Value::null();
  // A type whose name cannot be resolved is handled as "?", so the alias lookup still has a type
  // name to work with, and a read of the type answers with the question mark.
  const std::string_view type_name = executor.graph.interner.try_resolve(*type).value_or("?");
  const std::string_view resolved = executor.graph.resolve_alias(type_name, property);
  // The order matters: id and title have their own readers, then a stored property is tried, and
  // only when it is missing do the type names and the title under "name" answer. A node with a
  // stored property called type therefore returns that property, not its type.
  if (resolved == "id") return optional_or_null(backend.get_node_id(node));
  if (resolved == "title") return optional_or_null(backend.get_node_title(node));
  if (auto stored = backend.get_node_property(node, InternedKey::from_name(resolved))) return std::move(*stored);
  if (names_type(resolved)) return Value::string(type_name);
  if (resolved == "name") return optional_or_null(backend.get_node_title(node));
  // Only types with a spatial configuration pay for a node view; other unknown names end in null.
  if (executor.graph.get_spatial_config(type_name) != nullptr) return node_ref_property(executor, node, resolved);
  return Value::null();
}

Value bound_node_property(const CypherExecutor& executor, std::uint32_t node, std::string_view property) {
  if (executor.graph.backend.disk() != nullptr) return disk_node_property(executor, node, property);
  const auto view = executor.graph.backend.node_view(node);
  if (!view.has_value()) return Value::null();
  // A name outside the alias key set can be used as the stored key directly, which skips the alias
  // lookup by type.
  if (!executor.property_might_be_alias(property)) {
    return resolve_node_property_resolved(*view, property, InternedKey::from_name(property), executor.graph);
  }
  return resolve_node_property(*view, property, executor.graph);
}

Value bound_relationship_property(const CypherExecutor& executor, std::uint32_t edge, std::string_view property) {
  const storage::EdgeData* record = executor.graph.backend.edge_weight(edge);
  if (record == nullptr) return Value::null();
  // The type is answered before the properties are searched, so a stored property called type is
  // not reached.
  if (property == "type" || property == "connection_type") {
    const auto type_name = executor.graph.interner.try_resolve(record->conn_type);
    return type_name.has_value() ? Value::string(*type_name) : Value::null();
  }
  const InternedKey key = InternedKey::from_name(property);
  for (const auto& [stored_key, value] : record->properties.pairs()) {
    if (stored_key == key) return value;
  }
  return Value::null();
}

// A Node value's own property, else the property its first label's alias names.
Value node_value_property(const CypherExecutor& executor, const datatypes::NodeValue& node,
                          std::string_view property) {
  // The name as written wins over its alias; the second lookup runs only when the first finds
  // nothing.
  if (const Value* own = node.properties.get(property)) return *own;
  const std::string_view type_name = node.labels.empty() ? std::string_view() : node.labels.front();
  const Value* aliased = node.properties.get(executor.graph.resolve_alias(type_name, property));
  return aliased != nullptr ? *aliased : Value::null();
}

// Its own fields shadow the properties of the same name.
Value relationship_value_property(const datatypes::RelValue& rel, std::string_view property) {
  if (property == "id") return Value::int64(rel.id);
  if (property == "start" || property == "start_id") return Value::int64(rel.start_id);
  if (property == "end" || property == "end_id") return Value::int64(rel.end_id);
  if (property == "type") return Value::string(rel.rel_type);
  const Value* stored = rel.properties.get(property);
  return stored != nullptr ? *stored : Value::null();
}

Value duration_property(const datatypes::Duration& duration, std::string_view property) {
  // Units are totals of one stored field, not remainders: 14 months give months 14 and years 1,
  // and 3700 seconds give minutes 61 and hours 1. Days, months and seconds are not converted into
  // each other.
  if (property == "months") return Value::int64(duration.months);
  if (property == "years") return Value::int64(duration.months / 12);
  if (property == "days") return Value::int64(duration.days);
  if (property == "seconds") return Value::int64(duration.seconds);
  if (property == "minutes") return Value::int64(duration.seconds / 60);
  if (property == "hours") return Value::int64(duration.seconds / 3600);
  return Value::null();
}

// Day, month and year: all a projected date answers.
std::optional<Value> date_part(datatypes::Date date, std::string_view property) {
  const datatypes::CivilDate civil = date.civil();
  if (property == "day") return Value::int64(civil.day);
  if (property == "month") return Value::int64(civil.month);
  if (property == "year") return Value::int64(civil.year);
  return std::nullopt;
}

Value computed_date_property(datatypes::Date date, std::string_view property) {
  if (auto part = date_part(date, property)) return std::move(*part);
  if (property == "hour" || property == "minute" || property == "second") return Value::int64(0);
  const std::int64_t days = date.days_since_epoch();
  // Monday is 1 and Sunday is 7. Day 0, 1 January 1970, is a Thursday: (0 + 3) % 7 + 1 is 4.
  // Before the epoch the remainder can be negative, so 7 is added: day -4 gives -1, then 6, then
  // 7, a Sunday.
  if (property == "dayOfWeek") return Value::int64((days + 3) % 7 + ((days + 3) % 7 < 0 ? 7 : 0) + 1);
  if (property == "dayOfYear") {
    // Counted from 1, so 1 January gives 1 and 1 February gives 32.
    const auto new_year = datatypes::Date::from_civil(date.civil().year, 1, 1);
    return new_year.has_value() ? Value::int64(days - new_year->days_since_epoch() + 1) : Value::null();
  }
  if (property == "epochSeconds") return Value::int64(days * kSecondsPerDay);
  return Value::null();
}

bool looks_like_map_text(std::string_view text) {
  // Only the first character after trimming is checked; whether the text really holds the field is
  // left to extract_map_field.
  const std::string_view rest = common::text::trim_unicode(text);
  return !rest.empty() && rest.front() == '{';
}

// The entry of `map` named `name`, tried first at the position `hint` holds; a search that
// finds it elsewhere leaves that position in the hint. Null when the map has no such entry.
Value hinted_map_entry(const datatypes::PropMap& map, std::string_view name, const ast::PositionHint& hint) {
  const std::span<const datatypes::PropPair> pairs = map.pairs();
  const std::uint32_t last = hint.position();
  // The hint is only a guess, since maps from other rows may have other keys, so the bound and the
  // name are checked before it is used. With keys a, b and c and a hint of 2, c is found at once;
  // a map holding only a and b fails the bound and is searched.
  if (last < pairs.size() && pairs[last].first == name) return pairs[last].second;
  // The binary search relies on the pairs being sorted by name.
  const auto found = std::lower_bound(pairs.begin(), pairs.end(), name, [](const datatypes::PropPair& pair,
                                                                            std::string_view wanted) {
    return std::string_view(pair.first) < wanted;
  });
  if (found == pairs.end() || found->first != name) return Value::null();
  hint.remember(static_cast<std::uint32_t>(found - pairs.begin()));
  return found->second;
}

// `hint` (may be null: none) serves the entry of a map.
Value projected_property(const CypherExecutor& executor, const Value& value, std::string_view property,
                         const ast::PositionHint* hint) {
  // A scalar without properties answers with itself here, where computed_property gives null: a
  // variable holding 5 gives 5 for any property name.
  switch (value.kind()) {
    case Kind::Node: return node_value_property(executor, value.as_node(), property);
    case Kind::Relationship: return relationship_value_property(value.as_relationship(), property);
    case Kind::Map: {
      if (hint != nullptr) return hinted_map_entry(value.as_map(), property, *hint);
      const Value* entry = value.as_map().get(property);
      return entry != nullptr ? *entry : Value::null();
    }
    case Kind::NodeRef: return node_ref_property(executor, value.as_node_ref(), property);
    case Kind::DateTime: return date_part(value.as_date_time(), property).value_or(Value::null());
    case Kind::Duration: return duration_property(value.as_duration(), property);
    case Kind::Point: return is_point_field(property) ? point_field(value, property) : value;
    case Kind::String:
      // Text that looks like a map is searched for the field; when the field is not found, the
      // whole text is returned.
      if (looks_like_map_text(value.as_string())) {
        if (auto field = extract_map_field(value.as_string(), property)) return std::move(*field);
      }
      return value;
    default: return value;
  }
}

Value computed_property(const CypherExecutor& executor, const Value& value, std::string_view property) {
  switch (value.kind()) {
    case Kind::String: return CypherExecutor::string_property(value.as_string(), property);
    case Kind::DateTime: return computed_date_property(value.as_date_time(), property);
    case Kind::Point: return point_field(value, property);
    case Kind::NodeRef: return node_ref_property(executor, value.as_node_ref(), property);
    case Kind::Duration: return duration_property(value.as_duration(), property);
    case Kind::Node: return node_value_property(executor, value.as_node(), property);
    case Kind::Relationship: return relationship_value_property(value.as_relationship(), property);
    case Kind::Map: {
      const Value* entry = value.as_map().get(property);
      return entry != nullptr ? *entry : Value::null();
    }
    default: return Value::null();
  }
}

// resolve_property, with `hint` (may be null: none) serving a projected map's entry.
Value bound_property(const CypherExecutor& executor, std::string_view variable, std::string_view property,
                     const ResultRow& row, const ast::PositionHint* hint) {
  if (const std::uint32_t* node = row.nodes.get(variable)) return bound_node_property(executor, *node, property);
  if (const EdgeBinding* rel = row.relationships.get(variable)) {
    return bound_relationship_property(executor, rel->edge, property);
  }
  if (const PathBinding* path = row.paths.get(variable)) {
    return property == "hops" || property == "length" ? Value::int64(path->hops) : Value::null();
  }
  if (const Value* projected = row.projected.get(variable)) {
    return projected_property(executor, *projected, property, hint);
  }
  return Value::null();
}

}  // namespace

// False means the alias step can be skipped. True only says that the name is among the alias keys,
// so the node's type is still needed to resolve it.
bool CypherExecutor::property_might_be_alias(std::string_view name) const {
  const AliasKeySet& keys = alias_keys();
  return !keys.empty() && keys.contains(InternedKey::from_name(name));
}

datatypes::Value CypherExecutor::resolve_property(std::string_view variable, std::string_view property,
                                                  const ResultRow& row) const {
  return bound_property(*this, variable, property, row, nullptr);
}

Outcome<datatypes::Value> CypherExecutor::evaluate_expression_property(const ast::Expression& expr,
                                                                       std::string_view property,
                                                                       const ResultRow& row) const {
  const auto value = evaluate_expression(expr, row);
  if (!value.has_value()) return value;
  return computed_property(*this, *value, property);
}

datatypes::Value CypherExecutor::string_property(std::string_view text, std::string_view property) {
  const bool date_field = property == "year" || property == "month" || property == "day";
  if (date_field) {
    // The plain date is tried first, then the date with a time, so 2024-03-05 and
    // 2024-03-05T10:00:00 both give month 3. Text that fits neither goes on to the map test.
    auto parsed = datatypes::parse_timestamp(text, "%Y-%m-%d");
    if (!parsed.has_value()) parsed = datatypes::parse_timestamp(text, "%Y-%m-%dT%H:%M:%S");
    if (parsed.has_value()) return *date_part(parsed->date, property);
  }
  if (looks_like_map_text(text)) return extract_map_field(text, property).value_or(Value::null());
  return Value::null();
}

namespace expression {

Value evaluate_property_access(const CypherExecutor& executor, const ast::Expression::PropertyAccess& access,
                               const ResultRow& row) {
  // The hint lives in the expression node, so a position found for one row is tried first for the
  // next.
  return bound_property(executor, access.variable, access.property, row, &access.hint);
}

std::optional<Value> stored_node_property(const CypherExecutor& executor, std::uint32_t node,
                                          std::string_view property) {
  const auto& graph = executor.graph;
  std::string_view resolved = property;
  // With disk storage the alias is resolved without asking first; otherwise only when the name may
  // be one, which spares the type lookup.
  if (graph.backend.disk() != nullptr || executor.property_might_be_alias(property)) {
    const auto type = graph.backend.node_type_of(node);
    if (!type.has_value()) return std::nullopt;
    resolved = graph.resolve_alias(graph.interner.try_resolve(*type).value_or("?"), property);
  }
  // These two are not read as keyed properties here, so nothing is returned and the caller falls
  // back to evaluating the access in full, as it does for a property that is not stored.
  if (resolved == "id" || resolved == "title") return std::nullopt;
  return graph.backend.get_node_property(node, InternedKey::from_name(resolved));
}

}  // namespace expression
}  // namespace ombrel::graph::languages::cypher::executor
