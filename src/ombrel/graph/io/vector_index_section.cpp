/*
 * Saves the HNSW indexes of a graph's embedding stores and puts them back on load. Encoding holds
 * a read of each index until the body is written, then wraps the body in an envelope with magic
 * and version. Decoding has two stages: the whole payload is parsed into loose records first, and
 * only then is each record checked against the live store and attached. The encoder and the reader
 * must keep the same field order, because the format carries no field names.
 */
#include "ombrel/graph/io/vector_index_section.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/graph/algorithms/hnsw.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/detail/index_section_codec.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::io {
namespace {

namespace codec = datatypes::codec;
using algorithms::DistanceMetric;
using algorithms::HnswIndex;

constexpr std::string_view kVectorIndexMagic = "OMBVIDX1";
constexpr std::uint32_t kVectorIndexVersion = 3;
// The metrics a saved index may name: cosine, dot product and Euclidean.
constexpr std::uint32_t kLastSavedMetric = 2;

// Field order here is the file format: `read_saved_vector_index` takes the fields back in exactly
// this sequence, so a change on one side needs the other and a new version. The neighbour lists
// are nested as slot count, then layer count per slot, then a length and the slots for each layer.
void encode_index(codec::Writer& out, const HnswIndex& index) {
  out.u64(index.m);
  out.u64(index.ef_construction);
  out.u64(index.ef_search);
  out.variant_index(static_cast<std::uint32_t>(index.metric));
  out.u64(index.dimension);
  out.u64(index.len);
  out.length(index.levels.size());
  for (const std::uint8_t level : index.levels) out.u8(level);
  out.length(index.neighbors.size());
  for (std::uint32_t slot = 0; slot < index.neighbors.size(); ++slot) {
    out.length(index.neighbors.layers(slot));
    for (std::size_t layer = 0; layer < index.neighbors.layers(slot); ++layer) {
      const auto& list = index.neighbors.list(slot, layer);
      out.length(list.size());
      for (const std::uint32_t other : list) out.u32(other);
    }
  }
  out.option(index.entry_point.has_value());
  if (index.entry_point) out.u32(*index.entry_point);
  out.u64(index.max_level);
  out.u64(index.seed);
  out.u64(index.draws);
}

void encode_freshness(codec::Writer& out, const PersistedFreshness& parts) {
  out.u32(parts.covered);
  out.u64(parts.change_threshold);
  out.length(parts.changed.size());
  for (const std::uint32_t slot : parts.changed) out.u32(slot);
}

// One saved index as decoded, before it is checked against its store.
struct SavedVectorIndex {
  std::string node_type;
  std::string property;
  // A placeholder whose fields are all overwritten while reading.
  HnswIndex index{0, 0, 0, DistanceMetric::Cosine, 0, 0};
  PersistedFreshness freshness;
};

// Failures are not returned here: the reader remembers them and the caller discards everything
// unless it finished well. The record may therefore hold meaningless values until that test.
SavedVectorIndex read_saved_vector_index(detail::FieldReader& in) {
  SavedVectorIndex saved;
  saved.node_type = in.text();
  saved.property = in.text();
  HnswIndex& index = saved.index;
  index.m = in.u64();
  // Built from the degree just read, so this must follow `m` and come before any list is stored.
  index.neighbors = algorithms::lists_for_degree(index.m);
  index.ef_construction = in.u64();
  index.ef_search = in.u64();
  const std::uint32_t metric = in.variant_index();
  // An unknown metric fails the whole payload, not just this index. The clamp on the next line
  // only keeps the cast within the named metrics: a saved 7 becomes 2, in a record that is then
  // thrown away.
  if (metric > kLastSavedMetric) in.fail<int>();
  index.metric = static_cast<DistanceMetric>(std::min(metric, kLastSavedMetric));
  index.dimension = in.u64();
  index.len = in.u64();
  index.levels.resize(in.length());
  for (std::uint8_t& level : index.levels) level = in.u8();
  const std::uint64_t slots = in.length();
  // Testing the reader on each round stops a huge slot count from looping on after the input has
  // failed.
  for (std::uint64_t s = 0; s < slots && in.ok(); ++s) {
    const std::uint64_t layers = in.length();
    if (layers > HnswIndex::kMaxLevel + 1) in.fail<int>();  // no level holds more
    const auto slot = static_cast<std::uint32_t>(s);
    // After a failure the slot gets no layers, so a refused layer count never sizes anything.
    index.neighbors.reset(slot, in.ok() ? layers : 0);
    for (std::size_t layer = 0; layer < index.neighbors.layers(slot); ++layer) index.neighbors.assign(slot, layer, in.slots());
  }
  if (in.option()) index.entry_point = in.u32();
  index.max_level = in.u64();
  index.seed = in.u64();
  index.draws = in.u64();
  saved.freshness.covered = in.u32();
  saved.freshness.change_threshold = in.u64();
  saved.freshness.changed = in.slots();
  return saved;
}

// Every list of `slot` names distinct other slots that reach the list's layer, within the
// layer's bound.
bool sound_lists(const HnswIndex& index, std::uint32_t slot) {
  const std::size_t layers = index.neighbors.layers(slot);
  // A slot of level 0 has one layer, one of level 2 has three. Reading `levels[slot]` relies on
  // `fits` having matched the table sizes first.
  if (layers != index.levels[slot] + std::size_t{1}) return false;
  for (std::size_t layer = 0; layer < layers; ++layer) {
    const auto& list = index.neighbors.list(slot, layer);
    // The bottom layer may hold twice the degree: with `m` 16, up to 32 neighbours there and 16 on
    // each layer above.
    if (list.size() > (layer == 0 ? 2 * index.m : index.m)) return false;
    for (const std::uint32_t other : list) {
      // The range test comes first because it guards the lookup in `levels`.
      if (other >= index.len || other == slot || index.levels[other] < layer) return false;
    }
    // Sorting a copy brings duplicates side by side and leaves the list's own order as saved.
    std::vector<std::uint32_t> sorted(list.begin(), list.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  }
  return true;
}

// Whether `saved` may become the index of `store`.
bool fits(const SavedVectorIndex& saved, const schema::EmbeddingStore& store) {
  const HnswIndex& index = saved.index;
  const std::uint64_t dim = index.dimension;
  if (store.dimension() == 0 || store.dimension() != dim) return false;
  // The upper bound on `m` keeps `2 * index.m` in `sound_lists` from wrapping.
  if (index.m < 2 || index.m >= (std::uint64_t{1} << 63) || index.ef_construction == 0 || index.ef_search == 0) {
    return false;
  }
  // Slots are 32-bit numbers, and the division proves that `len * dim` below cannot overflow;
  // `dim` is nonzero because it equals the store's dimension.
  if (index.len >= (std::uint64_t{1} << 32) || index.len > std::numeric_limits<std::uint64_t>::max() / dim) return false;
  // The store may hold more vectors than the index covers, but not fewer.
  if (store.data().size() < index.len * dim || store.norms().size() < index.len) return false;
  if (index.levels.size() != index.len || index.neighbors.size() != index.len) return false;
  // An empty index has no entry point, and `max_element` below needs at least one level, so this
  // case is judged apart.
  if (index.len == 0) {
    if (index.entry_point || index.max_level != 0 || index.draws != 0) return false;
  } else {
    if (index.draws != index.len || !index.entry_point || *index.entry_point >= index.len) return false;
    for (std::uint32_t slot = 0; slot < index.len; ++slot) {
      if (!sound_lists(index, slot)) return false;
    }
    const std::uint8_t top = *std::max_element(index.levels.begin(), index.levels.end());
    // The entry point must sit on the highest level in use.
    if (top != index.max_level || index.levels[*index.entry_point] != index.max_level) return false;
  }
  // For a vector index the covered bound counts embedding slots: exactly those indexed.
  if (saved.freshness.covered != index.len) return false;
  return std::all_of(saved.freshness.changed.begin(), saved.freshness.changed.end(),
                     [&](std::uint32_t slot) { return slot < saved.freshness.covered; });
}

}  // namespace

std::expected<std::optional<std::vector<std::uint8_t>>, IoError> encode_vector_indexes(
    const dir_graph::DirGraph& graph) {
  struct Kept {
    const dir_graph::TypeProperty* key;
    PersistedFreshness freshness;
    schema::HnswRead read;  // held until the body is encoded
  };
  // The key pointers refer into `graph.embeddings`, so the map must not change before the body is
  // encoded.
  std::vector<Kept> kept;
  for (const auto& [key, store] : graph.embeddings) {  // in key order
    PersistedFreshness freshness = store->freshness().persisted_parts();
    auto read = store->read_index();
    // The file names three metrics; an index of the fourth is not saved (none ever serves it).
    if (!read || read->index->metric == DistanceMetric::Poincare) continue;
    kept.push_back({&key, std::move(freshness), std::move(*read)});
  }
  if (kept.empty()) return std::nullopt;
  codec::Writer out;
  out.length(kept.size());
  for (const Kept& entry : kept) {
    out.text(entry.key->first);
    out.text(entry.key->second);
    encode_index(out, *entry.read.index);
    encode_freshness(out, entry.freshness);
  }
  auto body = codec::finish_encoding(std::move(out));
  if (!body) return std::unexpected(codec_io_error(IoKind::Other, std::move(body.error())));
  return detail::with_envelope(kVectorIndexMagic, kVectorIndexVersion, *body);
}

void decode_vector_indexes(std::span<const std::uint8_t> payload, dir_graph::DirGraph& graph) {
  const auto body = detail::section_body(payload, kVectorIndexMagic, kVectorIndexVersion);
  if (!body) return;
  detail::FieldReader in(*body);
  std::vector<SavedVectorIndex> saved;
  const std::uint64_t count = in.length();
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) saved.push_back(read_saved_vector_index(in));
  // Nothing has touched the graph yet, so a payload that fails or has bytes left over leaves it as
  // it was.
  if (!in.finished()) return;
  for (SavedVectorIndex& entry : saved) {
    const schema::EmbeddingStore* store = graph.embedding_store(entry.node_type, entry.property);
    // The check uses the read-only lookup; the mutable store is asked for only once the index
    // fits, so a skipped entry changes nothing in its store.
    if (store == nullptr || !fits(entry, *store)) continue;
    schema::EmbeddingStore* target = graph.embedding_store_mut(entry.node_type, entry.property);
    target->freshness_mut().restore(entry.freshness);
    target->set_index(std::make_shared<const HnswIndex>(std::move(entry.index)));
  }
}

}  // namespace ombrel::graph::io
