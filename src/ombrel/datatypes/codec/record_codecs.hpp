#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/datatypes/codec/codec.hpp"

namespace ombrel::datatypes::codec {

// The timeseries of one node: time keys in stored order and channels of Float64 values.
struct NodeTimeseries {
  std::vector<Date> keys;
  std::unordered_map<std::string, std::vector<double>> channels;
  friend bool operator==(const NodeTimeseries&, const NodeTimeseries&) = default;
};
// Node index to its timeseries. Written in ascending node order, channels sorted by name.
using TimeseriesMap = std::unordered_map<std::uint64_t, NodeTimeseries>;

// The encoded fields of one embedding store, in wire order. The in-memory norms, search index
// and change tracking of a store are not part of it.
struct EmbeddingStoreRecord {
  std::uint64_t dimension = 0;
  std::vector<float> data;  // flat vectors, stored order
  std::unordered_map<std::uint64_t, std::uint64_t> node_to_slot;  // written sorted by node
  std::vector<std::uint64_t> slot_to_node;
  std::optional<std::string> metric;  // "euclidean" for stores made with a metric
  std::optional<std::string> extra_text;  // carried unchanged; its meaning is the store's own
  std::unordered_map<std::uint64_t, std::uint64_t> extra_map;  // carried unchanged, sorted by key
  friend bool operator==(const EmbeddingStoreRecord&, const EmbeddingStoreRecord&) = default;
};
// (node type, property) to its store, held in ascending key order, the order they are written.
using EmbeddingStoresMap = std::map<std::pair<std::string, std::string>, EmbeddingStoreRecord>;

// One adjacency entry of a disk graph: the peer node index and the edge index.
struct CsrEdge {
  std::uint32_t peer = 0;
  std::uint32_t edge = 0;
  friend bool operator==(const CsrEdge&, const CsrEdge&) = default;
};
// Node index to its overflow edges, written in the map's own iteration order.
using OverflowEdgeMap = std::unordered_map<std::uint32_t, std::vector<CsrEdge>>;
// The two overflow edge maps of a disk graph directory, the first written first.
using OverflowEdgeMaps = std::pair<OverflowEdgeMap, OverflowEdgeMap>;

template <>
struct WireFormat<NodeTimeseries> {
  static void encode(Writer& out, const NodeTimeseries& series);
  // Refuses a time key whose date text does not parse; reserves at most 262,144 keys.
  static WireResult<NodeTimeseries> decode(Reader& in);
};

template <>
struct WireFormat<TimeseriesMap> {
  static void encode(Writer& out, const TimeseriesMap& map);
  // Refuses a time key whose date text does not parse; reserves at most 262,144 keys.
  static WireResult<TimeseriesMap> decode(Reader& in);
};

template <>
struct WireFormat<EmbeddingStoresMap> {
  static void encode(Writer& out, const EmbeddingStoresMap& map);
  static WireResult<EmbeddingStoresMap> decode(Reader& in);
};

template <>
struct WireFormat<OverflowEdgeMaps> {
  static void encode(Writer& out, const OverflowEdgeMaps& maps);
  static WireResult<OverflowEdgeMaps> decode(Reader& in);
};

}  // namespace ombrel::datatypes::codec
