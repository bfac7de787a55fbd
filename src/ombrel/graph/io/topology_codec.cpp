#include "ombrel/graph/io/topology_codec.hpp"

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

// The node records and the vacant slot indices, as listed before the edges.
struct NodeRecords {
  std::vector<NodeData> nodes;
  std::vector<std::uint32_t> vacancies;
};

WireResult<NodeRecords> read_node_records(codec::Reader& in) {
  NodeRecords records;
  auto node_count = in.length();
  if (!node_count) return std::unexpected(node_count.error());
  records.nodes.reserve(table_reserve(in, *node_count));
  for (std::uint64_t i = 0; i < *node_count; ++i) {
    auto node = read_node(in);
    if (!node) return std::unexpected(node.error());
    records.nodes.push_back(std::move(*node));
  }
  auto vacancy_count = in.length();
  if (!vacancy_count) return std::unexpected(vacancy_count.error());
  records.vacancies.reserve(table_reserve(in, *vacancy_count));
  for (std::uint64_t i = 0; i < *vacancy_count; ++i) {
    auto index = read_index(in);
    if (!index) return std::unexpected(index.error());
    records.vacancies.push_back(*index);
  }
  return records;
}

// Slot k of the node table is vacant when k is listed; the records fill the other slots.
std::optional<std::vector<bool>> vacant_slots(std::span<const std::uint32_t> vacancies, std::uint64_t slot_count) {
  std::vector<bool> vacant(slot_count, false);
  std::uint64_t next_allowed = 0;
  for (const std::uint32_t index : vacancies) {
    if (index < next_allowed || index >= slot_count) return std::nullopt;
    vacant[index] = true;
    next_allowed = std::uint64_t{index} + 1;
  }
  return vacant;
}

// Builds the tables slot by slot while the edges are read. Vacant edge slots are held by
// placeholder loops on a live node until every edge is placed, so later edges keep their
// indices; then the placeholders and the vacant node slots are freed. A fault in the tables
// is held until every edge is read: a read failure of the payload is the one reported.
class TableBuilder {
 public:
  TableBuilder(NodeRecords records, std::uint64_t edge_count, std::size_t edge_reserve)
      : vacancies_(std::move(records.vacancies)) {
    const std::uint64_t slot_count = records.nodes.size() + vacancies_.size();
    auto vacant = vacant_slots(vacancies_, slot_count);
    if (edge_count >= kIndexLimit || slot_count >= kIndexLimit || !vacant) {
      faulty_ = true;
      return;
    }
    vacant_ = std::move(*vacant);
    graph_.reserve(slot_count, edge_reserve);
    auto record = records.nodes.begin();
    for (std::uint64_t slot = 0; slot < slot_count && !faulty_; ++slot) {
      NodeData node = vacant_[slot] ? NodeData{} : std::move(*record++);
      faulty_ = !graph_.add_node(std::move(node));
      if (!anchor_ && !vacant_[slot]) anchor_ = static_cast<std::uint32_t>(slot);
    }
  }

  void place(std::optional<EdgeRecord> edge) {
    if (faulty_) return;
    if (!edge) {
      if (!anchor_) {
        faulty_ = true;
        return;
      }
      auto added = graph_.add_edge(*anchor_, *anchor_, storage::EdgeData{});
      faulty_ = !added;
      if (added) placeholders_.push_back(*added);
      return;
    }
    faulty_ = !live_slot(edge->source) || !live_slot(edge->target) ||
              !graph_.add_edge(edge->source, edge->target, std::move(edge->data));
  }

  WireResult<StableGraph> finish() && {
    if (faulty_) return std::unexpected(WireError::kDeserialize);
    for (const std::uint32_t edge : placeholders_) graph_.remove_edge(edge);
    for (const std::uint32_t slot : vacancies_) graph_.remove_node(slot);
    return std::move(graph_);
  }

 private:
  bool live_slot(std::uint32_t slot) const { return slot < vacant_.size() && !vacant_[slot]; }

  StableGraph graph_;
  std::vector<std::uint32_t> vacancies_;
  std::vector<bool> vacant_;
  std::optional<std::uint32_t> anchor_;
  std::vector<std::uint32_t> placeholders_;
  bool faulty_ = false;
};

WireResult<StableGraph> read_tables(codec::Reader& in) {
  auto records = read_node_records(in);
  if (!records) return std::unexpected(records.error());
  auto directed = in.u64();
  if (!directed) return std::unexpected(directed.error());
  if (*directed != 1) return std::unexpected(WireError::kDeserialize);
  auto edge_count = in.length();
  if (!edge_count) return std::unexpected(edge_count.error());
  TableBuilder tables(std::move(*records), *edge_count, table_reserve(in, *edge_count));
  RecentKeys names;
  for (std::uint64_t i = 0; i < *edge_count; ++i) {
    auto edge = read_edge_slot(in, names);
    if (!edge) return std::unexpected(edge.error());
    tables.place(std::move(*edge));
  }
  return std::move(tables).finish();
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
    auto built = read_tables(in);
    if (!built) return std::unexpected(codec::CodecError::decode(built.error()));
    if (auto rest = codec::check_no_trailing(in); !rest) return std::unexpected(rest.error());
    return std::move(*built);
  }();
  if (!tables) return failed(std::move(tables.error()));
  decoded.graph = std::move(*tables);
  return decoded;
}

}  // namespace ombrel::graph::io
