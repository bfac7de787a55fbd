#pragma once
// The topology section stored in frames: a frame index, then one zstd frame for the head of
// the payload (everything before the first edge record) and one for each run of
// kEdgeRecordsPerFrame edge records. Each frame starts at a record, so a loader can decompress
// and decode the runs on several threads at once. The index is a zstd skippable frame and the
// frames follow each other as any zstd stream does: a reader that knows nothing of frames
// reads the same payload from the section as from one frame.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ombrel/graph/io/portable_container.hpp"

namespace ombrel::graph::io {

inline constexpr std::uint32_t kEdgeRecordsPerFrame = 8192;

// One frame after the index: where its stored bytes begin in the file, how many there are,
// and the payload bytes they hold.
struct TopologyFrame {
  std::uint64_t offset = 0;
  std::uint32_t stored_size = 0;
  std::uint32_t payload_size = 0;
};

struct TopologyFrames {
  std::uint32_t records_per_frame = 0;
  // The index's own bytes, at the start of the section, and their CRC-32.
  std::uint32_t index_size = 0;
  std::uint32_t index_crc = 0;
  // The head's frame, then the edge runs' in order.
  std::vector<TopologyFrame> frames;
};

// `payload` stored as a frame index and frames cut at `cuts`, the payload offsets where the
// head ends and each later run of `records_per_run` edge records begins, ascending: level 1
// and a content checksum, as zstd_compress stores a section. Failures are of kind Other with
// zstd's error name.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> compress_topology_frames(
    Bytes payload, std::span<const std::size_t> cuts, std::uint32_t records_per_run);

// The frame index at the start of the `stored_size` bytes at `offset` of `file`, when they begin
// with one whose frames fill the rest of them exactly and hold at most `payload_limit` payload
// bytes in all; nothing otherwise, or when the index cannot be read.
std::optional<TopologyFrames> read_topology_frames(const FileSource& file, std::uint64_t offset,
                                                   std::uint64_t stored_size, std::uint64_t payload_limit);

}  // namespace ombrel::graph::io
