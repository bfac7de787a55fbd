#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_hash.hpp"

namespace ombrel::datatypes::codec {

// Appends a value: its kind index as a varint, then its payload. Values nested deeper than
// 128 compound levels record the nesting failure instead, as the decoder would refuse them.
void encode_value(Writer& out, const Value& value);
// Reads one value; refuses unknown kinds, unparsable dates and nesting past 128 levels.
WireResult<Value> decode_value(Reader& in);

// Index from a key value to a node index (the general id map of a disk graph index).
using ValueIdMap = std::unordered_map<Value, std::uint32_t, ValueHash>;

template <>
struct WireFormat<Value> {
  static void encode(Writer& out, const Value& value) { encode_value(out, value); }
  static WireResult<Value> decode(Reader& in) { return decode_value(in); }
};

// A list of values: count, then each value.
template <>
struct WireFormat<std::vector<Value>> {
  static void encode(Writer& out, const std::vector<Value>& values);
  static WireResult<std::vector<Value>> decode(Reader& in);
};

// A list of named values in stored order, duplicates kept: count, then name and value each.
template <>
struct WireFormat<std::vector<PropPair>> {
  static void encode(Writer& out, const std::vector<PropPair>& pairs);
  static WireResult<std::vector<PropPair>> decode(Reader& in);
};

// The id map: count, then each key value and its node index; of equal keys the later wins.
template <>
struct WireFormat<ValueIdMap> {
  static void encode(Writer& out, const ValueIdMap& map);
  static WireResult<ValueIdMap> decode(Reader& in);
};

}  // namespace ombrel::datatypes::codec
