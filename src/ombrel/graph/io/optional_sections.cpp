/*
 * Reads the sections stored after the columns into the graph, and turns the graph's embeddings and
 * time series back into records for saving. Every section present goes through take_payload, which
 * takes its bytes from the shared cursor and decompresses them under the tightest limit; the
 * payload is then decoded and installed. The cursor moves through the file, so the sections must
 * be read in their stored order. Embeddings and time series are built apart and moved into the
 * graph only once complete, but a failure in a later section does not undo the earlier ones.
 */
#include "ombrel/graph/io/optional_sections.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/io/disk/metadata_sidecars.hpp"
#include "ombrel/graph/io/load_estimate.hpp"
#include "ombrel/graph/io/text_index_section.hpp"
#include "ombrel/graph/io/vector_index_section.hpp"

namespace ombrel::graph::io {
namespace {

namespace codec = datatypes::codec;

constexpr std::string_view kOldEmbeddings =
    "This .omb was saved with an older embedding format (before per-vector model id + text-hash provenance, ombrel "
    "0.10.29). Its embeddings can't be loaded by this binary. The graph's nodes/edges are fine — reload, re-run "
    "embed_texts()/add_embeddings() to rebuild the vectors, and save again. (Embeddings are a rebuildable cache; "
    "only the vector section broke.)";

IoError invalid_section(std::string_view message) { return io_error(IoKind::InvalidData, std::string(message)); }

// The refusal of a section whose payload passes the memory ceiling of the load.
IoError past_ceiling(std::string_view name, std::uint64_t ceiling) {
  return io_error(IoKind::OutOfMemory,
                  fmt::format("the {} section decompresses to more than the {} ceiling this load was given "
                              "(OMBREL_MAX_LOAD_MB, in MiB). Nothing of it was kept: raise the ceiling, or restore "
                              "the file from a backup if it should be smaller.",
                              name, human_bytes(ceiling)));
}

// Room for a section's own names and counts besides what its nodes need.
constexpr std::uint64_t kSectionSlack = 1ULL << 20;
// What one node can need in a section keyed by node: the label section 4 bytes for each of 64
// labels; the embedding and vector index sections 256 KiB, four stores of 16,384 floats.
constexpr std::uint64_t kLabelBytesPerNode = 4 * 64;
constexpr std::uint64_t kVectorBytesPerNode = 256ULL << 10;

// The most the section `name` can hold for the nodes the head declares; none for the sections
// whose size no node count bounds (time series, text index).
std::optional<std::uint64_t> graph_bound(std::string_view name, std::uint64_t nodes) {
  // Zero stands for a section that no node count bounds.
  std::uint64_t per_node = 0;
  if (name == "secondary_labels") per_node = kLabelBytesPerNode;
  if (name == "embeddings" || name == "vector_index") per_node = kVectorBytesPerNode;
  if (per_node == 0) return std::nullopt;
  // Dividing keeps the test itself from wrapping. A node count whose bound would not fit in 64
  // bits gives no bound, which leaves the cap and the memory ceiling in force.
  if (nodes > (std::numeric_limits<std::uint64_t>::max() - kSectionSlack) / per_node) return std::nullopt;
  // For 10 nodes the embeddings may take 1 MiB + 10 * 256 KiB = 3.5 MiB; a graph of no nodes still
  // has the 1 MiB of slack.
  return kSectionSlack + nodes * per_node;
}

// The refusal of a section that decompresses to more than a graph of `nodes` nodes can need.
IoError past_graph_bound(std::string_view name, std::uint64_t bound, std::uint64_t nodes) {
  return io_error(IoKind::InvalidData,
                  fmt::format("{} section: decompresses to more than the {} a graph of {} nodes can hold in it. "
                              "Nothing of it was kept: restore the file from a backup or rebuild the graph from its "
                              "source.",
                              name, human_bytes(bound), nodes));
}

// The decompressed payload of the section `name`, at most `cap` bytes, within the memory
// ceiling and within what the declared nodes can need there; a payload too large for any of
// them, or for the process, is refused naming the section, before it is inflated when its
// frame declares its size.
std::expected<std::vector<std::uint8_t>, IoError> take_payload(SectionCursor& cursor, std::uint64_t size,
                                                               std::string_view name, const SectionLimits& limits,
                                                               std::uint64_t cap = codec_section_cap(0)) {
  auto stored = cursor.take(size, name);
  if (!stored) return std::unexpected(std::move(stored.error()));
  const std::uint64_t ceiling = limits.memory_ceiling ? std::min(cap, *limits.memory_ceiling) : cap;
  const std::optional<std::uint64_t> bound = graph_bound(name, limits.nodes);
  // The smallest of cap, memory ceiling and node bound wins: with 10 nodes and a 1 GiB ceiling,
  // embeddings stop at 3.5 MiB unless the cap is lower still.
  const std::uint64_t limit = bound ? std::min(ceiling, *bound) : ceiling;
  auto payload = zstd_decompress(*stored, limit);
  if (payload) return payload;
  // The order of these tests decides which limit is blamed. The node bound comes first, also when
  // it equals the ceiling, because raising the ceiling would not let such a section through.
  if (bound && limit == *bound && is_section_exceeds(payload.error(), limit)) {
    return std::unexpected(past_graph_bound(name, *bound, limits.nodes));
  }
  // With the node bound ruled out above, a limit below the cap can only be the memory ceiling.
  if (limit < cap && is_section_exceeds(payload.error(), limit)) return std::unexpected(past_ceiling(name, limit));
  // What remains is the cap itself or memory that could not be had. These keep their own message
  // with the section's name put before it; other errors, such as a damaged frame, are returned as
  // they came.
  if (is_section_exceeds(payload.error(), limit) || has_kind(payload.error(), IoKind::OutOfMemory)) {
    IoError named = std::move(payload.error());
    named.detail = fmt::format("{} section: {}", name, named.message());
    return std::unexpected(std::move(named));
  }
  return payload;
}

// A whole compact-codec payload decoded, with the loaders' envelope and decode prefixes.
template <class T>
std::expected<T, IoError> decode_payload(const std::vector<std::uint8_t>& payload, std::string_view name) {
  const codec::DecodeLimits limits{kCodecPayloadLimit, kCodecPayloadLimit};
  // Tested on the length alone, before decoding, so that an oversized payload is refused without
  // building a record from it.
  if (auto ok = codec::check_decode_limits(payload.size(), payload.size(), limits); !ok) {
    return std::unexpected(codec_io_error(
        IoKind::InvalidData, ok.error(), fmt::format("{} section: binary payload envelope is invalid: {}", name,
                                                     ok.error().message())));
  }
  auto decoded = codec::decode_exact<T>(payload);
  if (!decoded) {
    return std::unexpected(codec_io_error(
        IoKind::InvalidData, decoded.error(),
        fmt::format("{} section: binary deserialization failed: {}", name, decoded.error().message())));
  }
  return std::move(*decoded);
}

// Checks that the parts of one saved store agree, so that a slot number can be used as an index
// into the vectors: n slots of dimension d need exactly n * d values, as 3 slots of dimension 4
// need 12.
std::expected<void, IoError> check_record(const codec::EmbeddingStoreRecord& record) {
  const std::uint64_t n = record.slot_to_node.size();
  const std::uint64_t d = record.dimension;
  // Without this test n * d could wrap and match a much shorter data array. A dimension of 0 skips
  // the division, and the next check then accepts only empty data.
  if (d != 0 && n > std::numeric_limits<std::uint64_t>::max() / d) {
    return std::unexpected(invalid_section("embedding data cardinality overflows usize"));
  }
  if (record.data.size() != n * d) return std::unexpected(invalid_section("embedding data cardinality does not match its slot count"));
  if (record.node_to_slot.size() != n) {
    return std::unexpected(invalid_section("embedding node/slot maps have different cardinalities"));
  }
  // Each slot's node must lead back to that slot. With slot_to_node {7, 7} and node_to_slot {7: 0,
  // 9: 1}, slot 1 finds node 7 mapped to slot 0 and is refused. As both maps have n entries,
  // passing for every slot also proves that no entry of node_to_slot is left over.
  for (std::uint64_t slot = 0; slot < n; ++slot) {
    const auto found = record.node_to_slot.find(record.slot_to_node[slot]);
    if (found == record.node_to_slot.end() || found->second != slot) {
      return std::unexpected(invalid_section("embedding node/slot maps are not a bijection"));
    }
  }
  return {};
}

std::expected<void, IoError> load_embeddings(std::uint32_t core_data_version, dir_graph::DirGraph& graph,
                                             SectionCursor& cursor, std::uint64_t size, const SectionLimits& limits) {
  // Decided by the version before any byte is taken, so that an old file gets advice on rebuilding
  // its vectors instead of a decoding error. An old file without embeddings does not come here,
  // since a size of 0 skips the call.
  if (core_data_version < 3) return std::unexpected(invalid_section(kOldEmbeddings));
  auto payload = take_payload(cursor, size, "embeddings", limits);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto records = decode_payload<codec::EmbeddingStoresMap>(*payload, "embeddings");
  if (!records) return std::unexpected(std::move(records.error()));
  payload->clear();
  auto stores = validate_and_rebuild_embedding_norms(std::move(*records));
  if (!stores) return std::unexpected(std::move(stores.error()));
  graph.embeddings = std::move(*stores);
  return {};
}

std::expected<void, IoError> load_timeseries(dir_graph::DirGraph& graph, SectionCursor& cursor, std::uint64_t size,
                                             const SectionLimits& limits) {
  auto payload = take_payload(cursor, size, "timeseries", limits);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto series = decode_payload<codec::TimeseriesMap>(*payload, "timeseries");
  if (!series) return std::unexpected(std::move(series.error()));
  std::unordered_map<std::uint32_t, schema::NodeTimeseries> installed(series->size());
  for (auto& [node, one] : *series) {
    // The graph indexes nodes by 32 bits. Without this test the cast below would turn node
    // 4294967296 into node 0 and attach the series to the wrong node.
    if (node > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(invalid_section(fmt::format("timeseries section names node {}, beyond the node index space", node)));
    }
    installed[static_cast<std::uint32_t>(node)] =
        schema::NodeTimeseries{std::move(one.keys), {one.channels.begin(), one.channels.end()}};
  }
  graph.node_timeseries = std::move(installed);
  return {};
}

}  // namespace

codec::EmbeddingStoresMap embedding_records(const dir_graph::DirGraph& graph) {
  codec::EmbeddingStoresMap records;
  // The stores are dereferenced without a test, so the graph must hold no null store.
  for (const auto& [key, store] : graph.embeddings) records.emplace(key, store->to_record());
  return records;
}

codec::TimeseriesMap timeseries_records(const dir_graph::DirGraph& graph) {
  codec::TimeseriesMap records;
  for (const auto& [node, series] : graph.node_timeseries) {
    // The lookup creates the record, so a node whose series has no keys or channels is still
    // saved. Keys and channels are copied, which leaves the graph as it was.
    codec::NodeTimeseries& record = records[node];
    record.keys = series.keys;
    record.channels.insert(series.channels.begin(), series.channels.end());
  }
  return records;
}

// The records come by value so that each can be moved into its store instead of copied. A record
// is checked before from_record consumes it, and the stores built before a failure are dropped
// with the local map.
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
                                                             const NormalisedPairs& rewritten,
                                                             const SectionLimits& limits) {
  // A size of 0 means the section is absent: nothing is read for it and the graph keeps what it
  // has there. This holds for each section below.
  if (sizes.embeddings != 0) {
    if (auto loaded = load_embeddings(core_data_version, graph, cursor, sizes.embeddings, limits); !loaded) return loaded;
  }
  if (sizes.timeseries != 0) {
    if (auto loaded = load_timeseries(graph, cursor, sizes.timeseries, limits); !loaded) return loaded;
  }
  if (sizes.secondary_labels != 0) {
    // The one section given a cap of its own in place of the default; the memory ceiling and the
    // bound of 256 bytes per node apply to it as well.
    auto payload = take_payload(cursor, sizes.secondary_labels, "secondary_labels", limits, kSectionLoadLimit);
    if (!payload) return std::unexpected(std::move(payload.error()));
    if (auto labels = disk::decode_secondary_label_index(*payload, graph); !labels) {
      return std::unexpected(std::move(labels.error()));
    }
  }
  // The vector and text indexes are caches: a section that is stored soundly but whose
  // contents do not fit the graph is dropped, index by index, without a message.
  if (sizes.vector_index != 0) {
    // A cache is not spared here: a payload that passes its limits or does not decompress fails
    // the load. Only the decoding after it reports no error.
    auto payload = take_payload(cursor, sizes.vector_index, "vector_index", limits);
    if (!payload) return std::unexpected(std::move(payload.error()));
    decode_vector_indexes(*payload, graph);
  }
  if (sizes.text_index != 0) {
    auto payload = take_payload(cursor, sizes.text_index, "text_index", limits);
    if (!payload) return std::unexpected(std::move(payload.error()));
    // The rewritten pairs matter to this decoder alone; the sections before it are read without
    // them.
    decode_text_indexes_after_normalization(*payload, graph, rewritten);
  }
  return {};
}

}  // namespace ombrel::graph::io
