#pragma once
// The topology section of a portable graph file: the node and edge table with stable slot
// indices. Payload: live node count, the live node records (id, title, type name, properties),
// the vacant slots below the node bound, a directed flag (1), the edge slot bound, and every
// edge slot below it (0 for vacant; 1, source, target, type name, properties).
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "ombrel/datatypes/codec/codec_error.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/io/legacy_references.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/io/topology_frames.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::io {

// Encodes the tables; keys are written by name through the serialize interner the caller has
// installed (and node properties left out while properties are stripped). Fails with the
// codec's error for an unknown key or an encoding past 2 GiB.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, datatypes::codec::CodecError> encode_topology(
    const storage::StableGraph& graph);

// The same payload, with the offsets where its edge records begin a run: the first record,
// then every `records_per_run`-th, none without edges. The head ends at the first.
struct EncodedTopology {
  std::vector<std::uint8_t> payload;
  std::vector<std::size_t> run_starts;
  std::uint32_t records_per_run = 0;
};
[[nodiscard]] std::expected<EncodedTopology, datatypes::codec::CodecError> encode_topology_in_runs(
    const storage::StableGraph& graph, std::uint32_t records_per_run = kEdgeRecordsPerFrame);

// The decoded tables and the name of every key met in them; the edges whose properties hold
// node references when the decode collected them as it went.
struct DecodedTopology {
  storage::StableGraph graph;
  storage::StringInterner interner;
  std::optional<std::vector<EdgeChanges>> edge_changes;
};
// Decodes a payload of at most 2 GiB. Refuses, as a decode failure, slot counts past the
// 32-bit index space or past what the rest of the payload can hold, a misplaced vacancy, and
// an edge endpoint that is not a live node slot; tables that cannot be allocated refuse the
// payload as InvalidData too, never ending the process. With a memory ceiling, slot tables
// that need more than the ceiling on their own are refused as OutOfMemory before any of them
// is reserved.
[[nodiscard]] std::expected<DecodedTopology, IoError> decode_topology(
    Bytes payload, std::optional<std::uint64_t> memory_ceiling = std::nullopt);

// The decode of a topology section stored in frames, its runs of edges decompressed and decoded
// on the query pool's threads at once, with the checks of the decode below; nothing when the
// section has no frame index or anything in it does not hold, which the decode of the section
// as one stream then reports as it does.
[[nodiscard]] std::optional<DecodedTopology> decode_topology_frames(const SectionExtent& section,
                                                                    std::optional<std::uint64_t> memory_ceiling);

class SectionStream;
// The same decode of a stored section's payload as it is decompressed, a window at a time, so
// that the whole payload is never held; counts are held against the most the rest of the
// section can give. A section that does not match its digest is refused as such, whatever
// its payload would have given.
[[nodiscard]] std::expected<DecodedTopology, IoError> decode_topology(
    SectionStream& stream, std::optional<std::uint64_t> memory_ceiling = std::nullopt);

// The same decode of the next section of `cursor`, stored in `stored_size` bytes, with its
// edges decoded in batches on the query pool's threads while the section is decompressed,
// and with the edges holding node references collected. When anything in it fails, the
// section is read again and decoded record by record, so that a refusal is the one that
// decode gives.
[[nodiscard]] std::expected<DecodedTopology, IoError> decode_topology(SectionCursor& cursor, std::uint64_t stored_size,
                                                                      std::optional<std::uint64_t> memory_ceiling);

}  // namespace ombrel::graph::io
