#include "ombrel/graph/io/topology_codec.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/graph/storage/interner_slots.hpp"

namespace ombrel::graph::io {
namespace {

namespace codec = datatypes::codec;
using codec::WireError;
using codec::WireResult;
using storage::InternedKey;
using storage::KeyValue;
using storage::NodeData;
using storage::StableGraph;

constexpr std::uint64_t kIndexLimit = 0xFFFFFFFFULL;  // the largest u32 is reserved

std::expected<void, codec::CodecError> encode_node(codec::Writer& out, const NodeData& node) {
  codec::encode_value(out, node.id);
  codec::encode_value(out, node.title);
  if (auto type = storage::encode_key(out, node.node_type); !type) return type;
  return storage::encode_properties(out, node.properties);
}

// Edge properties ascending by key, each key once with its last value.
std::expected<void, codec::CodecError> encode_edge_properties(codec::Writer& out,
                                                              std::span<const KeyValue> pairs) {
  std::map<InternedKey, const datatypes::Value*> by_key;
  for (const auto& [key, value] : pairs) by_key.insert_or_assign(key, &value);
  out.length(by_key.size());
  for (const auto& [key, value] : by_key) {
    if (auto written = storage::encode_key(out, key); !written) return written;
    codec::encode_value(out, *value);
  }
  return {};
}

struct EdgeRecord {
  std::uint32_t source;
  std::uint32_t target;
  storage::EdgeData data;
};

struct RawTopology {
  std::vector<NodeData> nodes;
  std::vector<std::uint32_t> vacancies;
  std::vector<std::optional<EdgeRecord>> edges;
};

WireResult<std::uint32_t> read_index(codec::Reader& in) { return in.u32(); }

// Every record of a table takes at least one byte, so a count the payload can hold is reserved
// whole: a valid table grows to that size anyway, and growing it step by step copies it over.
std::size_t table_reserve(const codec::Reader& in, std::uint64_t declared) {
  return declared > in.remaining() ? 0 : static_cast<std::size_t>(declared);
}

WireResult<NodeData> read_node(codec::Reader& in) {
  auto id = codec::decode_value(in);
  if (!id) return std::unexpected(id.error());
  auto title = codec::decode_value(in);
  if (!title) return std::unexpected(title.error());
  auto type = storage::decode_key(in);
  if (!type) return std::unexpected(type.error());
  auto properties = storage::decode_properties(in);
  if (!properties) return std::unexpected(properties.error());
  return NodeData{std::move(*id), std::move(*title), *type, std::move(*properties)};
}

// The last few names read with their keys: edges repeat a handful of connection types and
// property names, and a repeat needs no fresh hashing or interner registration.
class RecentKeys {
 public:
  WireResult<InternedKey> read(codec::Reader& in) {
    codec::Reader probe = in;
    const auto name = probe.text();
    if (!name) return storage::decode_key(in);
    for (const auto& entry : entries_) {
      if (entry.key && entry.name == *name) {
        in = probe;
        return *entry.key;
      }
    }
    auto key = storage::decode_key(in);
    if (key) entries_[next_++ % entries_.size()] = {*name, *key};
    return key;
  }

 private:
  struct Entry {
    std::string_view name;  // borrowed from the payload, which outlives the decode
    std::optional<InternedKey> key;
  };
  std::array<Entry, 8> entries_{};
  std::size_t next_ = 0;
};

// Pairs ascending by key, each key once with its last value. The writer stores them so
// already; only a list out of order or with a repeated key is rebuilt through a map.
WireResult<dir_graph::EdgeProperties> read_edge_properties(codec::Reader& in, RecentKeys& names) {
  auto count = in.length();
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return dir_graph::EdgeProperties{};
  std::vector<KeyValue> pairs;
  pairs.reserve(in.reserve_count(*count, sizeof(KeyValue)));
  bool ascending = true;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto key = names.read(in);
    if (!key) return std::unexpected(key.error());
    auto value = codec::decode_value(in);
    if (!value) return std::unexpected(value.error());
    ascending = ascending && (pairs.empty() || pairs.back().first < *key);
    pairs.emplace_back(*key, std::move(*value));
  }
  if (ascending) return dir_graph::EdgeProperties(std::move(pairs));
  std::map<InternedKey, datatypes::Value> by_key;
  for (auto& [key, value] : pairs) by_key.insert_or_assign(key, std::move(value));
  pairs.clear();
  for (auto& [key, value] : by_key) pairs.emplace_back(key, std::move(value));
  return dir_graph::EdgeProperties(std::move(pairs));
}

WireResult<std::optional<EdgeRecord>> read_edge_slot(codec::Reader& in, RecentKeys& names) {
  auto live = in.option();
  if (!live) return std::unexpected(live.error());
  if (!*live) return std::optional<EdgeRecord>{};
  auto source = read_index(in);
  if (!source) return std::unexpected(source.error());
  auto target = read_index(in);
  if (!target) return std::unexpected(target.error());
  auto type = names.read(in);
  if (!type) return std::unexpected(type.error());
  auto properties = read_edge_properties(in, names);
  if (!properties) return std::unexpected(properties.error());
  return std::optional<EdgeRecord>(
      EdgeRecord{*source, *target, storage::EdgeData{*type, std::move(*properties)}});
}

WireResult<RawTopology> read_raw(codec::Reader& in) {
  RawTopology raw;
  auto node_count = in.length();
  if (!node_count) return std::unexpected(node_count.error());
  raw.nodes.reserve(table_reserve(in, *node_count));
  for (std::uint64_t i = 0; i < *node_count; ++i) {
    auto node = read_node(in);
    if (!node) return std::unexpected(node.error());
    raw.nodes.push_back(std::move(*node));
  }
  auto vacancy_count = in.length();
  if (!vacancy_count) return std::unexpected(vacancy_count.error());
  raw.vacancies.reserve(table_reserve(in, *vacancy_count));
  for (std::uint64_t i = 0; i < *vacancy_count; ++i) {
    auto index = read_index(in);
    if (!index) return std::unexpected(index.error());
    raw.vacancies.push_back(*index);
  }
  auto directed = in.u64();
  if (!directed) return std::unexpected(directed.error());
  if (*directed != 1) return std::unexpected(WireError::kDeserialize);
  auto edge_count = in.length();
  if (!edge_count) return std::unexpected(edge_count.error());
  raw.edges.reserve(table_reserve(in, *edge_count));
  RecentKeys names;
  for (std::uint64_t i = 0; i < *edge_count; ++i) {
    auto edge = read_edge_slot(in, names);
    if (!edge) return std::unexpected(edge.error());
    raw.edges.push_back(std::move(*edge));
  }
  return raw;
}

// Slot k of the node table is vacant when k is listed; the records fill the other slots.
WireResult<std::vector<bool>> vacant_slots(const RawTopology& raw, std::uint64_t slot_count) {
  std::vector<bool> vacant(slot_count, false);
  std::uint64_t next_allowed = 0;
  for (const std::uint32_t index : raw.vacancies) {
    if (index < next_allowed || index >= slot_count) return std::unexpected(WireError::kDeserialize);
    vacant[index] = true;
    next_allowed = std::uint64_t{index} + 1;
  }
  return vacant;
}

// Builds the tables slot by slot. Vacant edge slots are held by placeholder loops on a live
// node until every edge is placed, so later edges keep their indices; then the placeholders
// and the vacant node slots are freed.
WireResult<StableGraph> build_tables(RawTopology raw) {
  const std::uint64_t slot_count = raw.nodes.size() + raw.vacancies.size();
  if (raw.edges.size() >= kIndexLimit || slot_count >= kIndexLimit) return std::unexpected(WireError::kDeserialize);
  auto vacant = vacant_slots(raw, slot_count);
  if (!vacant) return std::unexpected(vacant.error());
  for (const auto& edge : raw.edges) {
    if (!edge) continue;
    for (const std::uint32_t end : {edge->source, edge->target}) {
      if (end >= slot_count || (*vacant)[end]) return std::unexpected(WireError::kDeserialize);
    }
  }
  StableGraph graph;
  graph.reserve(slot_count, raw.edges.size());
  auto record = raw.nodes.begin();
  std::optional<std::uint32_t> anchor;
  for (std::uint64_t slot = 0; slot < slot_count; ++slot) {
    NodeData node = (*vacant)[slot] ? NodeData{} : std::move(*record++);
    if (!graph.add_node(std::move(node))) return std::unexpected(WireError::kDeserialize);
    if (!anchor && !(*vacant)[slot]) anchor = static_cast<std::uint32_t>(slot);
  }
  std::vector<std::uint32_t> placeholders;
  for (std::size_t k = 0; k < raw.edges.size(); ++k) {
    auto& edge = raw.edges[k];
    if (!edge && !anchor) return std::unexpected(WireError::kDeserialize);
    auto added = edge ? graph.add_edge(edge->source, edge->target, std::move(edge->data))
                      : graph.add_edge(*anchor, *anchor, storage::EdgeData{});
    if (!added) return std::unexpected(WireError::kDeserialize);
    if (!edge) placeholders.push_back(*added);
  }
  for (const std::uint32_t edge : placeholders) graph.remove_edge(edge);
  for (const std::uint32_t slot : raw.vacancies) graph.remove_node(slot);
  return graph;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, codec::CodecError> encode_topology(const StableGraph& graph) {
  codec::Writer out;
  const std::uint32_t node_bound = graph.node_slot_bound();
  const auto& node_slots = graph.node_slots();
  out.length(graph.node_count());
  for (std::uint32_t slot = 0; slot < node_bound; ++slot) {
    if (!node_slots[slot].data) continue;
    if (auto written = encode_node(out, *node_slots[slot].data); !written) return std::unexpected(written.error());
  }
  out.length(node_bound - graph.node_count());
  for (std::uint32_t slot = 0; slot < node_bound; ++slot) {
    if (!node_slots[slot].data) out.u32(slot);
  }
  out.u64(1);
  const std::uint32_t edge_bound = graph.edge_slot_bound();
  out.length(edge_bound);
  for (std::uint32_t k = 0; k < edge_bound; ++k) {
    const auto& slot = graph.edge_slots()[k];
    out.option(slot.live());
    if (!slot.live()) continue;
    out.u32(slot.source);
    out.u32(slot.target);
    if (auto type = storage::encode_key(out, slot.data.conn_type); !type) return std::unexpected(type.error());
    if (auto props = encode_edge_properties(out, slot.data.properties.pairs()); !props) {
      return std::unexpected(props.error());
    }
  }
  return codec::finish_encoding(std::move(out));
}

std::expected<DecodedTopology, IoError> decode_topology(Bytes payload) {
  if (auto size = codec::check_decode_limits(payload.size(), payload.size(), {kCodecPayloadLimit, kCodecPayloadLimit});
      !size) {
    return std::unexpected(
        codec_io_error(IoKind::InvalidData, size.error(), "binary payload envelope is invalid: " + size.error().message()));
  }
  const auto failed = [](codec::CodecError error) {
    std::string text = "binary deserialization failed: " + error.message();
    return std::unexpected(codec_io_error(IoKind::InvalidData, std::move(error), std::move(text)));
  };
  DecodedTopology decoded;
  std::expected<StableGraph, codec::CodecError> tables = [&]() -> std::expected<StableGraph, codec::CodecError> {
    storage::DeserializeInternerScope names(decoded.interner);
    codec::Reader in(payload);
    auto raw = read_raw(in);
    if (!raw) return std::unexpected(codec::CodecError::decode(raw.error()));
    auto built = build_tables(std::move(*raw));
    if (!built) return std::unexpected(codec::CodecError::decode(built.error()));
    if (auto rest = codec::check_no_trailing(in); !rest) return std::unexpected(rest.error());
    return std::move(*built);
  }();
  if (!tables) return failed(std::move(tables.error()));
  decoded.graph = std::move(*tables);
  return decoded;
}

}  // namespace ombrel::graph::io
