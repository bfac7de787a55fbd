/*
 * Writes and reads property values as a kind index followed by a payload whose shape depends on
 * the kind. Scalars are handled in place, while nodes, relationships, paths, lists and maps go
 * through the compound functions, which call back into encode_value and decode_value for their
 * contents. The nesting depth kept in the writer or reader bounds that recursion, so every
 * compound must enter and leave exactly once. Encoder and decoder must agree on field order, as
 * the wire has no field names beyond property names.
 */
#include "ombrel/datatypes/codec/value_codec.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "ombrel/datatypes/codec/date_text.hpp"
#include "ombrel/datatypes/codec/detail/read_or_return.hpp"

namespace ombrel::datatypes::codec {
namespace {

// Shared by property maps and plain pair lists, so both have the same wire layout; pairs go out in
// the order given.
void encode_named(Writer& out, std::span<const PropPair> pairs) {
  out.length(pairs.size());
  for (const auto& [name, value] : pairs) {
    out.text(name);
    encode_value(out, value);
  }
}

void encode_props(Writer& out, const PropMap& props) { encode_named(out, props.pairs()); }

// Layout: id, label count, labels, then the properties as a counted list of name and value.
void encode_node(Writer& out, const NodeValue& node) {
  out.u32(node.id);
  out.length(node.labels.size());
  for (const auto& label : node.labels) out.text(label);
  encode_props(out, node.properties);
}

void encode_rel(Writer& out, const RelValue& rel) {
  out.u32(rel.id);
  out.u32(rel.start_id);
  out.u32(rel.end_id);
  out.text(rel.rel_type);
  encode_props(out, rel.properties);
}

// Nodes and relationships each carry their own count, so neither number is derived from the other.
void encode_path(Writer& out, const PathValue& path) {
  out.length(path.nodes.size());
  for (const auto& node : path.nodes) encode_node(out, node);
  out.length(path.rels.size());
  for (const auto& rel : path.rels) encode_rel(out, rel);
}

void encode_list(Writer& out, std::span<const Value> items) {
  out.length(items.size());
  for (const auto& item : items) encode_value(out, item);
}

// Anything that is not a DateTime is read as a Timestamp, so callers must pass one of these two
// kinds. Both forms share one buffer size.
void encode_date_text(Writer& out, const Value& value) {
  char text[kMaxDateTextSize];
  const std::size_t size = value.is(Kind::DateTime)
                               ? write_date_form(value.as_date_time(), text)
                               : write_date_time_form(value.as_timestamp(), text);
  out.text(std::string_view(text, size));
}

void encode_compound(Writer& out, const Value& value) {
  // Past the nesting limit no payload is written, although encode_value has already appended the
  // kind index, so the output is unusable once this failure is recorded. A list inside a list
  // takes two levels; a number inside it adds none.
  if (!out.enter_compound()) return;
  switch (value.kind()) {
    case Kind::Node: encode_node(out, value.as_node()); break;
    case Kind::Relationship: encode_rel(out, value.as_relationship()); break;
    case Kind::Path: encode_path(out, value.as_path()); break;
    case Kind::List: encode_list(out, value.as_list()); break;
    // Stands for Map, since encode_value sends just the five compound kinds here.
    default: encode_props(out, value.as_map()); break;
  }
  out.leave_compound();
}

// Copies the text out of the input, so the decoded value does not depend on the input's lifetime.
WireResult<std::string> read_owned_text(Reader& in) {
  OMBREL_READ(text, in.text());
  return std::string(*text);
}

WireResult<PropMap> decode_props(Reader& in) {
  constexpr std::uint64_t kMaxReservedPairs = 64;
  OMBREL_READ(count, in.length());
  std::vector<PropPair> pairs;
  // The reserve is capped by a fixed number of pairs: a count of 1,000,000 reserves 64, and the
  // vector then grows as pairs are read. As properties can nest, each open level holds its own
  // reserve, which keeps the total small.
  pairs.reserve(std::min(*count, kMaxReservedPairs));
  for (std::uint64_t i = 0; i < *count; ++i) {
    OMBREL_READ(name, read_owned_text(in));
    OMBREL_READ(value, decode_value(in));
    pairs.emplace_back(std::move(*name), std::move(*value));
  }
  return PropMap::from_pairs(std::move(pairs));
}

WireResult<NodeValue> decode_node(Reader& in) {
  NodeValue node;
  OMBREL_READ(id, in.u32());
  node.id = *id;
  OMBREL_READ(count, in.length());
  // Sized by the string object in memory, not by the label's bytes on the wire.
  node.labels.reserve(in.reserve_count(*count, sizeof(std::string)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    OMBREL_READ(label, read_owned_text(in));
    node.labels.push_back(std::move(*label));
  }
  OMBREL_READ(props, decode_props(in));
  node.properties = std::move(*props);
  return node;
}

WireResult<RelValue> decode_rel(Reader& in) {
  RelValue rel;
  OMBREL_READ(id, in.u32());
  // The three ids have the same type, so swapping these reads would still decode but give wrong
  // endpoints.
  OMBREL_READ(start_id, in.u32());
  OMBREL_READ(end_id, in.u32());
  OMBREL_READ(rel_type, read_owned_text(in));
  OMBREL_READ(props, decode_props(in));
  rel.id = *id;
  rel.start_id = *start_id;
  rel.end_id = *end_id;
  rel.rel_type = std::move(*rel_type);
  rel.properties = std::move(*props);
  return rel;
}

// Reads a count, then that many elements with `decode_one`, reserving within the bounds.
template <class T, class DecodeOne>
WireResult<std::vector<T>> decode_sequence(Reader& in, DecodeOne decode_one) {
  OMBREL_READ(count, in.length());
  std::vector<T> items;
  items.reserve(in.reserve_count(*count, sizeof(T)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    OMBREL_READ(item, decode_one(in));
    items.push_back(std::move(*item));
  }
  return items;
}

WireResult<PathValue> decode_path(Reader& in) {
  OMBREL_READ(nodes, decode_sequence<NodeValue>(in, decode_node));
  OMBREL_READ(rels, decode_sequence<RelValue>(in, decode_rel));
  return PathValue{std::move(*nodes), std::move(*rels)};
}

// Kept apart from decode_compound so that a failed read can return early from here and still pass
// through leave_compound there.
WireResult<Value> decode_compound_payload(Reader& in, Kind kind) {
  switch (kind) {
    case Kind::Node: {
      OMBREL_READ(node, decode_node(in));
      return Value::node(std::move(*node));
    }
    case Kind::Relationship: {
      OMBREL_READ(rel, decode_rel(in));
      return Value::relationship(std::move(*rel));
    }
    case Kind::Path: {
      OMBREL_READ(path, decode_path(in));
      return Value::path(std::move(*path));
    }
    case Kind::List: {
      // Each element may itself be compound, which re-enters decode_compound one level deeper.
      OMBREL_READ(items, decode_sequence<Value>(in, decode_value));
      return Value::list(std::move(*items));
    }
    default: {
      OMBREL_READ(props, decode_props(in));
      return Value::map(std::move(*props));
    }
  }
}

WireResult<Value> decode_compound(Reader& in, Kind kind) {
  // A refused entry did not raise the depth, so it returns without leaving. At depth 128 the next
  // compound is refused before its payload is read.
  if (!in.enter_compound()) return std::unexpected(WireError::kNestingTooDeep);
  auto value = decode_compound_payload(in, kind);
  in.leave_compound();
  return value;
}

WireResult<Value> decode_date_time(Reader& in) {
  OMBREL_READ(text, in.text());
  const auto date = parse_date_form(*text);
  // The text has already passed the reader's UTF-8 check; this catches text that is not a date.
  if (!date) return std::unexpected(WireError::kDeserialize);
  return Value::date_time(*date);
}

WireResult<Value> decode_timestamp(Reader& in) {
  OMBREL_READ(text, in.text());
  const auto ts = parse_date_time_form(*text);
  if (!ts) return std::unexpected(WireError::kDeserialize);
  return Value::timestamp(*ts);
}

WireResult<Value> decode_point(Reader& in) {
  // Separate statements fix the order as latitude, then longitude; as arguments of one call the
  // reads could run in either order.
  OMBREL_READ(lat, in.f64());
  OMBREL_READ(lon, in.f64());
  return Value::point(*lat, *lon);
}

WireResult<Value> decode_duration(Reader& in) {
  // Months and days are 32-bit and seconds 64-bit, matching the calls in encode_value.
  OMBREL_READ(months, in.i32());
  OMBREL_READ(days, in.i32());
  OMBREL_READ(seconds, in.i64());
  return Value::duration(*months, *days, *seconds);
}

}  // namespace

void encode_value(Writer& out, const Value& value) {
  // The numeric value of the enumerator is the wire tag, so renumbering Kind changes what existing
  // bytes mean.
  out.variant_index(static_cast<std::uint32_t>(value.kind()));
  switch (value.kind()) {
    case Kind::UniqueId: out.u32(value.as_unique_id()); break;
    case Kind::Int64: out.i64(value.as_int64()); break;
    case Kind::Float64: out.f64(value.as_float64()); break;
    case Kind::String: out.text(value.as_string()); break;
    case Kind::Boolean: out.boolean(value.as_boolean()); break;
    case Kind::Point:
      out.f64(value.as_point().lat);
      out.f64(value.as_point().lon);
      break;
    // The kind index is the whole encoding.
    case Kind::Null: break;
    case Kind::NodeRef: out.u32(value.as_node_ref()); break;
    case Kind::Duration:
      out.i32(value.as_duration().months);
      out.i32(value.as_duration().days);
      out.i64(value.as_duration().seconds);
      break;
    case Kind::DateTime:
    case Kind::Timestamp: encode_date_text(out, value); break;
    case Kind::Node:
    case Kind::Relationship:
    case Kind::Path:
    case Kind::List:
    case Kind::Map: encode_compound(out, value); break;
  }
}

WireResult<Value> decode_value(Reader& in) {
  OMBREL_READ(tag, in.variant_index());
  // Must come before the cast and the switch: the default case treats whatever remains as
  // compound, so an unknown tag would otherwise be read as a map.
  if (*tag >= kKindCount) return std::unexpected(WireError::kDeserialize);
  const auto kind = static_cast<Kind>(*tag);
  switch (kind) {
    case Kind::UniqueId: {
      OMBREL_READ(id, in.u32());
      return Value::unique_id(*id);
    }
    case Kind::Int64: {
      OMBREL_READ(i, in.i64());
      return Value::int64(*i);
    }
    case Kind::Float64: {
      OMBREL_READ(f, in.f64());
      return Value::float64(*f);
    }
    case Kind::String: {
      OMBREL_READ(text, in.text());
      return Value::string(*text);
    }
    case Kind::Boolean: {
      OMBREL_READ(b, in.boolean());
      return Value::boolean(*b);
    }
    case Kind::NodeRef: {
      OMBREL_READ(index, in.u32());
      return Value::node_ref(*index);
    }
    case Kind::Null: return Value::null();
    case Kind::DateTime: return decode_date_time(in);
    case Kind::Timestamp: return decode_timestamp(in);
    case Kind::Point: return decode_point(in);
    case Kind::Duration: return decode_duration(in);
    // Receives Node, Relationship, Path, List and Map. A new scalar kind needs its own case above,
    // or it would land here and be decoded as a map.
    default: return decode_compound(in, kind);
  }
}

// Same bytes as a List value's payload, but without a kind index and without using up a nesting
// level.
void WireFormat<std::vector<Value>>::encode(Writer& out, const std::vector<Value>& values) {
  encode_list(out, values);
}

WireResult<std::vector<Value>> WireFormat<std::vector<Value>>::decode(Reader& in) {
  return decode_sequence<Value>(in, decode_value);
}

void WireFormat<std::vector<PropPair>>::encode(Writer& out, const std::vector<PropPair>& pairs) {
  encode_named(out, pairs);
}

WireResult<std::vector<PropPair>> WireFormat<std::vector<PropPair>>::decode(Reader& in) {
  // The return type is spelled out because the lambda returns either a read error or a pair, and
  // these have different types.
  return decode_sequence<PropPair>(in, [](Reader& r) -> WireResult<PropPair> {
    OMBREL_READ(name, read_owned_text(r));
    OMBREL_READ(value, decode_value(r));
    return PropPair{std::move(*name), std::move(*value)};
  });
}

// Entries follow the hash map's iteration order, so equal maps can encode to different bytes.
void WireFormat<ValueIdMap>::encode(Writer& out, const ValueIdMap& map) {
  out.length(map.size());
  for (const auto& [key, index] : map) {
    encode_value(out, key);
    out.u32(index);
  }
}

WireResult<ValueIdMap> WireFormat<ValueIdMap>::decode(Reader& in) {
  OMBREL_READ(count, in.length());
  ValueIdMap map;
  map.reserve(in.reserve_count(*count, sizeof(ValueIdMap::value_type)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    OMBREL_READ(key, decode_value(in));
    OMBREL_READ(index, in.u32());
    // The count is the number of entries on the wire; repeated keys leave fewer in the map.
    map.insert_or_assign(std::move(*key), *index);
  }
  return map;
}

}  // namespace ombrel::datatypes::codec
