#include "ombrel/graph/io/optional_sections.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/io/text_index_section.hpp"
#include "ombrel/graph/io/vector_index_section.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/detail/utf8_scan.hpp"

namespace ombrel::graph::io {
namespace {

namespace codec = datatypes::codec;

constexpr std::string_view kOldEmbeddings =
    "This .omb was saved with an older embedding format (before per-vector model id + text-hash provenance, ombrel "
    "0.10.29). Its embeddings can't be loaded by this binary. The graph's nodes/edges are fine — reload, re-run "
    "embed_texts()/add_embeddings() to rebuild the vectors, and save again. (Embeddings are a rebuildable cache; "
    "only the vector section broke.)";

IoError invalid(std::string_view message) { return io_error(IoKind::InvalidData, std::string(message)); }

// The decompressed payload of a compact-codec section.
std::expected<std::vector<std::uint8_t>, IoError> take_payload(SectionCursor& cursor, std::uint64_t size,
                                                               std::string_view name) {
  auto stored = cursor.take(size, name);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return zstd_decompress(*stored, codec_section_cap(0));
}

// A whole compact-codec payload decoded, with the loaders' envelope and decode prefixes.
template <class T>
std::expected<T, IoError> decode_payload(const std::vector<std::uint8_t>& payload) {
  const codec::DecodeLimits limits{kCodecPayloadLimit, kCodecPayloadLimit};
  if (auto ok = codec::check_decode_limits(payload.size(), payload.size(), limits); !ok) {
    return std::unexpected(codec_io_error(IoKind::InvalidData, ok.error(),
                                          "binary payload envelope is invalid: " + ok.error().message()));
  }
  auto decoded = codec::decode_exact<T>(payload);
  if (!decoded) {
    return std::unexpected(codec_io_error(IoKind::InvalidData, decoded.error(),
                                          "binary deserialization failed: " + decoded.error().message()));
  }
  return std::move(*decoded);
}

std::expected<void, IoError> check_record(const codec::EmbeddingStoreRecord& record) {
  const std::uint64_t n = record.slot_to_node.size();
  const std::uint64_t d = record.dimension;
  if (d != 0 && n > std::numeric_limits<std::uint64_t>::max() / d) {
    return std::unexpected(invalid("embedding data cardinality overflows usize"));
  }
  if (record.data.size() != n * d) return std::unexpected(invalid("embedding data cardinality does not match its slot count"));
  if (record.node_to_slot.size() != n) {
    return std::unexpected(invalid("embedding node/slot maps have different cardinalities"));
  }
  for (std::uint64_t slot = 0; slot < n; ++slot) {
    const auto found = record.node_to_slot.find(record.slot_to_node[slot]);
    if (found == record.node_to_slot.end() || found->second != slot) {
      return std::unexpected(invalid("embedding node/slot maps are not a bijection"));
    }
  }
  return {};
}

std::expected<void, IoError> load_embeddings(std::uint32_t core_data_version, dir_graph::DirGraph& graph,
                                             SectionCursor& cursor, std::uint64_t size) {
  if (core_data_version < 3) return std::unexpected(invalid(kOldEmbeddings));
  auto payload = take_payload(cursor, size, "embeddings");
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto records = decode_payload<codec::EmbeddingStoresMap>(*payload);
  if (!records) return std::unexpected(std::move(records.error()));
  payload->clear();
  auto stores = validate_and_rebuild_embedding_norms(std::move(*records));
  if (!stores) return std::unexpected(std::move(stores.error()));
  graph.embeddings = std::move(*stores);
  return {};
}

std::expected<void, IoError> load_timeseries(dir_graph::DirGraph& graph, SectionCursor& cursor, std::uint64_t size) {
  auto payload = take_payload(cursor, size, "timeseries");
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto series = decode_payload<codec::TimeseriesMap>(*payload);
  if (!series) return std::unexpected(std::move(series.error()));
  std::unordered_map<std::uint32_t, schema::NodeTimeseries> installed(series->size());
  for (auto& [node, one] : *series) {
    if (node > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(invalid(fmt::format("timeseries section names node {}, beyond the node index space", node)));
    }
    installed[static_cast<std::uint32_t>(node)] =
        schema::NodeTimeseries{std::move(one.keys), {one.channels.begin(), one.channels.end()}};
  }
  graph.node_timeseries = std::move(installed);
  return {};
}

// Reads a u32 at `p` when four bytes are left.
std::optional<std::uint32_t> u32_at(Bytes payload, std::size_t& p) {
  if (payload.size() - p < 4) return std::nullopt;
  const auto value = storage::detail::read_le<std::uint32_t>(payload.data() + p);
  p += 4;
  return value;
}

std::expected<void, IoError> decode_labels(Bytes payload, dir_graph::DirGraph& graph) {
  const std::string_view magic(reinterpret_cast<const char*>(payload.data()), std::min<std::size_t>(payload.size(), 8));
  std::size_t p = 8;
  if (payload.size() < 16 || magic != kSecondaryLabelMagic || u32_at(payload, p) != 1u) return {};
  const std::uint32_t count = *u32_at(payload, p);
  decltype(graph.secondary_labels) labels;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto name_len = u32_at(payload, p);
    if (!name_len) return std::unexpected(invalid("secondary_labels payload truncated (name len)"));
    if (payload.size() - p < *name_len) return std::unexpected(invalid("secondary_labels payload truncated (name bytes)"));
    const auto name_bytes = payload.subspan(p, *name_len);
    p += *name_len;
    if (auto fault = storage::detail::utf8_fault(name_bytes)) {
      return std::unexpected(invalid(fmt::format("secondary_labels label name is not UTF-8: {}", *fault)));
    }
    const std::string_view name(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
    const auto key = storage::InternedKey::from_name(name);
    if (auto registered = graph.interner.try_register(key, name); !registered) {
      return std::unexpected(collision_io_error(std::move(registered.error())));
    }
    const auto node_count = u32_at(payload, p);
    if (!node_count || (payload.size() - p) / 4 < *node_count) {
      return std::unexpected(invalid("secondary_labels payload truncated (node list)"));
    }
    auto& nodes = labels[key];
    nodes.reserve(*node_count);
    for (std::uint32_t n = 0; n < *node_count; ++n) nodes.push_back(*u32_at(payload, p));
  }
  graph.secondary_labels = std::move(labels);
  graph.has_secondary_labels = true;
  return {};
}

}  // namespace

std::expected<EmbeddingStores, IoError> validate_and_rebuild_embedding_norms(codec::EmbeddingStoresMap records) {
  EmbeddingStores stores;
  for (auto& [key, record] : records) {
    if (auto checked = check_record(record); !checked) return std::unexpected(std::move(checked.error()));
    stores.emplace(key, std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::from_record(std::move(record))));
  }
  return stores;
}

std::expected<void, IoError> load_portable_optional_sections(std::uint32_t core_data_version,
                                                             dir_graph::DirGraph& graph, SectionCursor& cursor,
                                                             const OptionalSectionSizes& sizes,
                                                             const NormalisedPairs& rewritten) {
  if (sizes.embeddings != 0) {
    if (auto loaded = load_embeddings(core_data_version, graph, cursor, sizes.embeddings); !loaded) return loaded;
  }
  if (sizes.timeseries != 0) {
    if (auto loaded = load_timeseries(graph, cursor, sizes.timeseries); !loaded) return loaded;
  }
  if (sizes.secondary_labels != 0) {
    auto stored = cursor.take(sizes.secondary_labels, "secondary_labels");
    if (!stored) return std::unexpected(std::move(stored.error()));
    auto payload = zstd_decompress(*stored);
    if (!payload) return std::unexpected(std::move(payload.error()));
    if (auto labels = decode_labels(*payload, graph); !labels) return labels;
  }
  // The vector and text indexes are caches: a section that is stored soundly but whose
  // contents do not fit the graph is dropped, index by index, without a message.
  if (sizes.vector_index != 0) {
    auto payload = take_payload(cursor, sizes.vector_index, "vector_index");
    if (!payload) return std::unexpected(std::move(payload.error()));
    decode_vector_indexes(*payload, graph);
  }
  if (sizes.text_index != 0) {
    auto payload = take_payload(cursor, sizes.text_index, "text_index");
    if (!payload) return std::unexpected(std::move(payload.error()));
    decode_text_indexes_after_normalization(*payload, graph, rewritten);
  }
  return {};
}

}  // namespace ombrel::graph::io
