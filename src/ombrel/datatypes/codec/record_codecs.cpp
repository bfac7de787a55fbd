/*
 * Turns timeseries, embedding store and overflow edge records into wire bytes and back. Each
 * encode helper has a decode helper that reads the same fields in the same order; the stream
 * carries no field tags, so the two must change together. Containers are a count followed by that
 * many elements, and the decoders use the count both for a bounded reserve and as the loop limit.
 * A failed read ends the whole decode with its error, so a caller gets a complete record or none.
 */
#include "ombrel/datatypes/codec/record_codecs.hpp"

#include <algorithm>

#include "ombrel/datatypes/codec/date_text.hpp"
#include "ombrel/datatypes/codec/detail/read_or_return.hpp"

namespace ombrel::datatypes::codec {
namespace {

// Upper limit on the time keys one series reserves before reading them; a longer series still
// decodes and grows its vector as keys arrive.
constexpr std::size_t kMaxReservedTimeKeys = 262144;

// Hash map iteration order is unspecified, so writing in sorted key order makes equal maps encode
// to equal bytes. The keys are copied; callers look each value up again with at(), which finds it
// because the key came from the same map.
template <class Map>
std::vector<typename Map::key_type> sorted_keys(const Map& map) {
  std::vector<typename Map::key_type> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

void encode_u64_map(Writer& out, const std::unordered_map<std::uint64_t, std::uint64_t>& map) {
  out.length(map.size());
  for (const auto key : sorted_keys(map)) {
    out.u64(key);
    out.u64(map.at(key));
  }
}

WireResult<std::unordered_map<std::uint64_t, std::uint64_t>> decode_u64_map(Reader& in) {
  OMBREL_READ(count, in.length());
  std::unordered_map<std::uint64_t, std::uint64_t> map;
  // An entry counts as 16 bytes here, so the 1 MiB reserve limit allows room for at most 65,536
  // entries up front. A larger valid map still loads, rehashing as it grows.
  map.reserve(in.reserve_count(*count, 2 * sizeof(std::uint64_t)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    OMBREL_READ(key, in.u64());
    OMBREL_READ(value, in.u64());
    // With a repeated key the later value replaces the earlier one, so the map can end up smaller
    // than the count.
    map.insert_or_assign(*key, *value);
  }
  return map;
}

// Reads a count and then that many elements through read_one. Callers pass SIZE_MAX as max_reserve
// when the reader's own byte limit is enough.
template <class T, class ReadOne>
WireResult<std::vector<T>> decode_list(Reader& in, ReadOne read_one, std::size_t max_reserve) {
  OMBREL_READ(count, in.length());
  std::vector<T> items;
  // The smaller limit wins. Neither limits how many elements are accepted: a count larger than the
  // data runs the loop until a read hits the end of input.
  items.reserve(std::min(in.reserve_count(*count, sizeof(T)), max_reserve));
  for (std::uint64_t i = 0; i < *count; ++i) {
    OMBREL_READ(item, read_one(in));
    items.push_back(*item);
  }
  return items;
}

WireResult<std::optional<std::string>> decode_optional_text(Reader& in) {
  OMBREL_READ(present, in.option());
  // An absent text is a success holding an empty optional, distinct from the error a failed read
  // returns.
  if (!*present) return std::optional<std::string>();
  OMBREL_READ(text, in.text());
  return std::optional<std::string>(std::string(*text));
}

void encode_optional_text(Writer& out, const std::optional<std::string>& text) {
  out.option(text.has_value());
  if (text) out.text(*text);
}

// Layout: key count, each key as date text, channel count, then for each channel its name, value
// count and doubles. Each channel has its own value count, so its length is read independently of
// the number of keys.
void encode_timeseries(Writer& out, const NodeTimeseries& series) {
  out.length(series.keys.size());
  char text[kMaxDateTextSize];
  // The view points into the stack buffer that the next key overwrites.
  for (const Date key : series.keys) out.text(std::string_view(text, write_date_form(key, text)));
  out.length(series.channels.size());
  for (const auto& name : sorted_keys(series.channels)) {
    const auto& values = series.channels.at(name);
    out.text(name);
    out.length(values.size());
    for (const double v : values) out.f64(v);
  }
}

WireResult<Date> decode_time_key(Reader& in) {
  OMBREL_READ(text, in.text());
  const auto date = parse_date_form(*text);
  // A text that does not parse ends the key list, and with it the whole series, with a deserialize
  // error.
  if (!date) return std::unexpected(WireError::kDeserialize);
  return *date;
}

WireResult<NodeTimeseries> decode_timeseries(Reader& in) {
  NodeTimeseries series;
  OMBREL_READ(keys, decode_list<Date>(in, decode_time_key, kMaxReservedTimeKeys));
  series.keys = std::move(*keys);
  OMBREL_READ(count, in.length());
  for (std::uint64_t i = 0; i < *count; ++i) {
    OMBREL_READ(name, in.text());
    OMBREL_READ(values, decode_list<double>(in, [](Reader& r) { return r.f64(); }, SIZE_MAX));
    // The name is a view into the input, so it stays valid while the values are read and is copied
    // just here. A repeated channel name keeps the later values.
    series.channels.insert_or_assign(std::string(*name), std::move(*values));
  }
  return series;
}

// The field order here is the wire order and decode_store mirrors it. The count before the data is
// the number of floats, not of vectors. node_to_slot and slot_to_node are both written as stored;
// neither is rebuilt from the other.
void encode_store(Writer& out, const EmbeddingStoreRecord& store) {
  out.u64(store.dimension);
  out.length(store.data.size());
  for (const float v : store.data) out.f32(v);
  encode_u64_map(out, store.node_to_slot);
  out.length(store.slot_to_node.size());
  for (const auto node : store.slot_to_node) out.u64(node);
  encode_optional_text(out, store.metric);
  encode_optional_text(out, store.extra_text);
  encode_u64_map(out, store.extra_map);
}

WireResult<EmbeddingStoreRecord> decode_store(Reader& in) {
  EmbeddingStoreRecord store;
  OMBREL_READ(dimension, in.u64());
  // Each read is its own statement because the statement order fixes which bytes go to which
  // field.
  OMBREL_READ(data, decode_list<float>(in, [](Reader& r) { return r.f32(); }, SIZE_MAX));
  OMBREL_READ(node_to_slot, decode_u64_map(in));
  OMBREL_READ(slot_to_node,
              decode_list<std::uint64_t>(in, [](Reader& r) { return r.u64(); }, SIZE_MAX));
  OMBREL_READ(metric, decode_optional_text(in));
  OMBREL_READ(extra_text, decode_optional_text(in));
  OMBREL_READ(extra_map, decode_u64_map(in));
  store.dimension = *dimension;
  store.data = std::move(*data);
  store.node_to_slot = std::move(*node_to_slot);
  store.slot_to_node = std::move(*slot_to_node);
  store.metric = std::move(*metric);
  store.extra_text = std::move(*extra_text);
  store.extra_map = std::move(*extra_map);
  return store;
}

// Nodes follow the map's iteration order, so equal maps may give different bytes; edges keep their
// vector order.
void encode_edge_map(Writer& out, const OverflowEdgeMap& map) {
  out.length(map.size());
  for (const auto& [node, edges] : map) {
    out.u32(node);
    out.length(edges.size());
    for (const CsrEdge& e : edges) {
      out.u32(e.peer);
      out.u32(e.edge);
    }
  }
}

WireResult<CsrEdge> decode_edge(Reader& in) {
  OMBREL_READ(peer, in.u32());
  OMBREL_READ(edge, in.u32());
  return CsrEdge{*peer, *edge};
}

WireResult<OverflowEdgeMap> decode_edge_map(Reader& in) {
  OMBREL_READ(count, in.length());
  OverflowEdgeMap map;
  map.reserve(in.reserve_count(*count, sizeof(OverflowEdgeMap::value_type)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    OMBREL_READ(node, in.u32());
    // CsrEdge is two 32-bit fields, 8 bytes, so a list reserves at most 131,072 edges before
    // reading.
    OMBREL_READ(edges, decode_list<CsrEdge>(in, decode_edge, SIZE_MAX));
    map.insert_or_assign(*node, std::move(*edges));
  }
  return map;
}

}  // namespace

void WireFormat<NodeTimeseries>::encode(Writer& out, const NodeTimeseries& series) {
  encode_timeseries(out, series);
}

WireResult<NodeTimeseries> WireFormat<NodeTimeseries>::decode(Reader& in) { return decode_timeseries(in); }

void WireFormat<TimeseriesMap>::encode(Writer& out, const TimeseriesMap& map) {
  out.length(map.size());
  for (const auto node : sorted_keys(map)) {
    out.u64(node);
    encode_timeseries(out, map.at(node));
  }
}

WireResult<TimeseriesMap> WireFormat<TimeseriesMap>::decode(Reader& in) {
  OMBREL_READ(count, in.length());
  TimeseriesMap map;
  // There is no up-front reserve here; the map grows with the series actually decoded.
  for (std::uint64_t i = 0; i < *count; ++i) {
    OMBREL_READ(node, in.u64());
    OMBREL_READ(series, decode_timeseries(in));
    map.insert_or_assign(*node, std::move(*series));
  }
  return map;
}

void WireFormat<EmbeddingStoresMap>::encode(Writer& out, const EmbeddingStoresMap& map) {
  out.length(map.size());
  // std::map already iterates in ascending key order, so no sorted key list is needed.
  for (const auto& [key, store] : map) {
    out.text(key.first);
    out.text(key.second);
    encode_store(out, store);
  }
}

WireResult<EmbeddingStoresMap> WireFormat<EmbeddingStoresMap>::decode(Reader& in) {
  OMBREL_READ(count, in.length());
  EmbeddingStoresMap map;
  for (std::uint64_t i = 0; i < *count; ++i) {
    OMBREL_READ(node_type, in.text());
    OMBREL_READ(property, in.text());
    OMBREL_READ(store, decode_store(in));
    // The two names are borrowed from the input, not from the reader's state, so they survive
    // decode_store and become owned strings here.
    map.insert_or_assign({std::string(*node_type), std::string(*property)}, std::move(*store));
  }
  return map;
}

// Nothing separates the two maps; the first one's counts tell the decoder where the second begins.
void WireFormat<OverflowEdgeMaps>::encode(Writer& out, const OverflowEdgeMaps& maps) {
  encode_edge_map(out, maps.first);
  encode_edge_map(out, maps.second);
}

WireResult<OverflowEdgeMaps> WireFormat<OverflowEdgeMaps>::decode(Reader& in) {
  OMBREL_READ(first, decode_edge_map(in));
  OMBREL_READ(second, decode_edge_map(in));
  return OverflowEdgeMaps{std::move(*first), std::move(*second)};
}

}  // namespace ombrel::datatypes::codec
