/*
 * Converts values to JSON and JSON back to values. Outbound, a switch on the kind recurses through
 * containers, nodes, relationships and paths. Inbound, the entry points differ only in the flags
 * they put in a walk record, which one recursive converter carries down while counting nesting. A
 * failure starts as a bare reason and gains an index or key at each level it passes on the way
 * out, so the finished error is a chain from the root to the offending value.
 */
#include "ombrel/param/json_conversion.hpp"

#include <cassert>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/datatypes/value_text.hpp"

namespace ombrel::param {
namespace {

using datatypes::Kind;
using datatypes::PropMap;
using datatypes::PropPair;
using datatypes::Value;
using nlohmann::json;

// Held unsigned so that it compares with unsigned JSON numbers without a signed conversion.
constexpr std::uint64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// A non-negative integer is held unsigned, a negative one signed, as the JSON reader does.
json integer_json(std::int64_t n) {
  if (n >= 0) return json(static_cast<std::uint64_t>(n));
  return json(n);
}

// JSON has no NaN or infinity, so these become null already in the tree, not just when it is
// printed.
json float_json(double f) { return std::isfinite(f) ? json(f) : json(nullptr); }

json list_json(std::span<const Value> items) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  json array = json::array();
  for (const auto& item : items) array.push_back(ombrel_value_to_json(item));
  return array;
}

json path_json(const datatypes::PathValue& path) {
  json nodes = json::array();
  for (const auto& node : path.nodes) nodes.push_back(node_to_json(node));
  json rels = json::array();
  for (const auto& rel : path.rels) rels.push_back(rel_to_json(rel));
  return json{{"nodes", std::move(nodes)}, {"relationships", std::move(rels)}};
}

json duration_json(const datatypes::Duration& d) {
  return json{{"days", integer_json(d.days)},
              {"months", integer_json(d.months)},
              {"seconds", integer_json(d.seconds)}};
}

json point_json(const datatypes::Point& p) {
  return json{{"latitude", float_json(p.lat)}, {"longitude", float_json(p.lon)}};
}

QueryConversionError at_index(std::uint64_t index, QueryConversionError inner) {
  // The error type contains itself, so the inner error sits behind a pointer. The new step becomes
  // the outermost one, which is why callers wrap while returning from the inner level to the
  // outer.
  return QueryConversionError{QueryConversionError::AtIndex{
      index, std::make_unique<QueryConversionError>(std::move(inner))}};
}

QueryConversionError at_key(std::string key, QueryConversionError inner) {
  return QueryConversionError{QueryConversionError::AtKey{
      std::move(key), std::make_unique<QueryConversionError>(std::move(inner))}};
}

// How far a walk has gone and what it refuses besides nesting.
struct Walk {
  // Set for query values: an integer above the int64 maximum is an error instead of becoming a
  // float.
  bool refuse_big_integers;
  bool non_finite_as_null = false;
  // The record is passed by value, so a child's increment never reaches its siblings or its
  // parent.
  int depth = 0;  // arrays and objects around the value being converted
};

std::expected<Value, QueryConversionError> convert(const json& j, Walk walk);

std::expected<Value, QueryConversionError> convert_array(const json& array, Walk walk) {
  std::vector<Value> items;
  items.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    auto item = convert(array[i], walk);
    // The first failing element ends the conversion, and the items built so far are dropped.
    if (!item) return std::unexpected(at_index(i, std::move(item.error())));
    items.push_back(std::move(*item));
  }
  return Value::list(std::move(items));
}

std::expected<Value, QueryConversionError> convert_object(const json& object, Walk walk) {
  std::vector<PropPair> pairs;
  pairs.reserve(object.size());
  // nlohmann's default object keeps its keys sorted, so with several bad members the one reported
  // is first by key, not by position in the source text.
  for (const auto& [key, member] : object.items()) {
    auto value = convert(member, walk);
    if (!value) return std::unexpected(at_key(key, std::move(value.error())));
    pairs.emplace_back(key, std::move(*value));
  }
  return Value::map(PropMap::from_pairs(std::move(pairs)));
}

// Expects anything but an array or object; either of those would fall to the default branch and
// turn into null.
Value scalar_value(const json& j, Walk walk) {
  switch (j.type()) {
    case json::value_t::boolean: return Value::boolean(j.get<bool>());
    case json::value_t::number_integer: return Value::int64(j.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      const auto n = j.get<std::uint64_t>();
      // 9223372036854775807 stays an integer, while 9223372036854775808 becomes a float. Floats
      // this large cannot hold every integer, so nearby values may round to the same one. When big
      // integers are refused, the caller has already returned an error and the float branch is not
      // reached.
      return n <= kMaxInt64 ? Value::int64(static_cast<std::int64_t>(n))
                            : Value::float64(static_cast<double>(n));
    }
    case json::value_t::number_float: {
      const auto f = j.get<double>();
      // Such floats come from JSON built in memory, since nlohmann's parser rejects an overflowing
      // number like 1e999.
      return walk.non_finite_as_null && !std::isfinite(f) ? Value::null() : Value::float64(f);
    }
    case json::value_t::string: return Value::string(j.get_ref<const std::string&>());
    default: return Value::null();  // null; binary and discarded never come from a JSON text
  }
}

std::expected<Value, QueryConversionError> convert(const json& j, Walk walk) {
  if (j.is_array() || j.is_object()) {
    // Tested before the increment, so exactly kMaxJsonNesting containers may enclose one another.
    // If the limit were 2, [[1]] would pass and [[[]]] would fail, even though its innermost array
    // is empty. Scalars are not tested, so they may sit in the deepest container.
    if (walk.depth == kMaxJsonNesting) return std::unexpected(QueryConversionError{QueryConversionError::NestedTooDeep{}});
    ++walk.depth;
    return j.is_array() ? convert_array(j, walk) : convert_object(j, walk);
  }
  // Only unsigned numbers need the test: a number held as signed already fits int64.
  if (walk.refuse_big_integers && j.is_number_unsigned() && j.get<std::uint64_t>() > kMaxInt64) {
    return std::unexpected(QueryConversionError{QueryConversionError::IntegerOutOfRange{}});
  }
  return scalar_value(j, walk);
}

}  // namespace

// Several kinds lose their identity here: dates and timestamps become strings, nodes and
// relationships become objects. Converting the result back therefore gives strings and maps, not
// the original kinds.
json ombrel_value_to_json(const Value& value) {
  switch (value.kind()) {
    case Kind::UniqueId: return json(value.as_unique_id());
    case Kind::Int64: return integer_json(value.as_int64());
    case Kind::Float64: return float_json(value.as_float64());
    case Kind::String: return json(value.as_string());
    case Kind::Boolean: return json(value.as_boolean());
    case Kind::DateTime: return json(datatypes::format_date(value.as_date_time()));
    case Kind::Point: return point_json(value.as_point());
    case Kind::Null: return json(nullptr);
    case Kind::NodeRef: return json(value.as_node_ref());
    case Kind::Duration: return duration_json(value.as_duration());
    case Kind::Node: return node_to_json(value.as_node());
    case Kind::Relationship: return rel_to_json(value.as_relationship());
    case Kind::Path: return path_json(value.as_path());
    case Kind::List: return list_json(value.as_list());
    case Kind::Map: return properties_to_json(value.as_map());
    case Kind::Timestamp:
      return json(datatypes::format_timestamp(value.as_timestamp(),
                                              datatypes::kFractionTimestampPattern));
  }
  // Reached only if the kind matches no case. With no default label, compilers can warn when a new
  // kind is left out of the switch.
  return json(nullptr);
}

json node_to_json(const datatypes::NodeValue& node) {
  return json{{"id", node.id},
              {"labels", node.labels},
              {"properties", properties_to_json(node.properties)}};
}

json rel_to_json(const datatypes::RelValue& rel) {
  return json{{"end", rel.end_id},
              {"id", rel.id},
              {"properties", properties_to_json(rel.properties)},
              {"start", rel.start_id},
              {"type", rel.rel_type}};
}

json properties_to_json(const PropMap& properties) {
  // An explicit object keeps an empty map as {} and not null.
  json object = json::object();
  for (const auto& [name, value] : properties) object[name] = ombrel_value_to_json(value);
  return object;
}

std::expected<Value, QueryConversionError> json_value_to_ombrel_value(const json& j) {
  // Lenient form: large integers turn into floats and non-finite floats are kept as they are.
  return convert(j, Walk{false});
}

std::expected<Value, QueryConversionError> json_value_to_finite_value(const json& j) {
  // Also turns large integers into floats, but replaces non-finite floats with null at every
  // depth.
  return convert(j, Walk{false, true});
}

std::expected<Value, QueryConversionError> convert_query_value(const json& j) { return convert(j, Walk{true}); }

std::expected<QueryValueMap, QueryParameterError> json_object_to_query_value_map(
    const json& object) {
  // Checked only in builds with assertions, so callers must make sure of it themselves.
  assert(object.is_object());
  QueryValueMap values;
  values.reserve(object.size());
  for (const auto& [key, member] : object.items()) {
    // Each member starts a new walk at depth 0, so the surrounding parameter object does not count
    // towards the nesting limit.
    auto value = convert_query_value(member);
    if (!value) {
      // The member was converted on its own, so its error lacks the parameter name; adding it here
      // makes the path start at the whole object. The first failure discards the values gathered
      // so far.
      const QueryConversionError located = at_key(key, std::move(value.error()));
      return std::unexpected(QueryParameterError{located.path_text(), located.leaf()});
    }
    values.emplace(key, std::move(*value));
  }
  return values;
}

std::string QueryConversionError::path_text() const {
  std::string text = "$";
  // Follows the chain from the outermost step inwards, so steps are appended in reading order: for
  // an error at index 1 of the array under key a, the key step comes first and then the index
  // step. An error without steps gives just the root sign. Each step must hold a non-null inner
  // error, as the two wrapping helpers ensure.
  const QueryConversionError* step = this;
  while (true) {
    if (const auto* at = std::get_if<AtIndex>(&step->kind_)) {
      append_index_step(text, at->index);
      step = at->inner.get();
    } else if (const auto* key = std::get_if<AtKey>(&step->kind_)) {
      append_key_step(text, key->key);
      step = key->inner.get();
    } else {
      return text;
    }
  }
}

NumberRangeKind QueryConversionError::leaf() const {
  // Walks the same chain but ignores the positions, keeping only the reason at its end.
  const QueryConversionError* step = this;
  while (true) {
    if (const auto* at = std::get_if<AtIndex>(&step->kind_)) {
      step = at->inner.get();
    } else if (const auto* key = std::get_if<AtKey>(&step->kind_)) {
      step = key->inner.get();
    } else {
      if (std::holds_alternative<IntegerOutOfRange>(step->kind_)) return NumberRangeKind::kIntegerOutOfRange;
      if (std::holds_alternative<NestedTooDeep>(step->kind_)) return NumberRangeKind::kNestedTooDeep;
      // Covers whatever reason is left; the converter above produces only the two tested before
      // it.
      return NumberRangeKind::kFloatOutOfRange;
    }
  }
}

}  // namespace ombrel::param
