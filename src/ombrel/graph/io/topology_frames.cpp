/*
 * Writes and reads the framed form of a topology section. Writing cuts the payload into pieces,
 * compresses each by itself, and puts in front an index of the stored and payload size of every
 * piece. Reading checks that index against the section's bounds and turns the sizes into absolute
 * file offsets, without decompressing a frame. Both sides rely on the same field order, all
 * little-endian 32-bit values.
 */
#include "ombrel/graph/io/topology_frames.hpp"

#include <limits>

#include "ombrel/graph/storage/detail/le_bytes.hpp"

namespace ombrel::graph::io {
namespace {

using storage::detail::append_bytes;
using storage::detail::append_le;
using storage::detail::read_le;

// The first of zstd's sixteen skippable-frame magic numbers, which decoders pass over.
constexpr std::uint32_t kSkippableMagic = 0x184D2A50;
// Comes to 0x184D2A5B, still within the sixteen skippable values, so a plain zstd decoder steps
// over the index.
constexpr std::uint32_t kIndexMagic = kSkippableMagic + 0xB;
constexpr std::uint32_t kIndexLayout = 1;
// Magic number and body size, then layout, records per frame and frame count.
constexpr std::size_t kFrameHeaderBytes = 8;
// Three 32-bit fields; with three frames the body is 12 + 8 * 3 = 36 bytes and the whole index 44.
constexpr std::size_t kIndexFixedBytes = 12;
constexpr std::size_t kIndexEntryBytes = 8;

}  // namespace

// The cuts must ascend and stay within the payload, since each piece is the span between
// neighbours. With 100 payload bytes and cuts 20 and 60 the pieces are 0-20, 20-60 and 60-100;
// with no cuts the whole payload is one frame, so the index never counts zero frames.
std::expected<std::vector<std::uint8_t>, IoError> compress_topology_frames(Bytes payload,
                                                                           std::span<const std::size_t> cuts,
                                                                           std::uint32_t records_per_run) {
  std::vector<Bytes> pieces;
  std::size_t start = 0;
  for (const std::size_t cut : cuts) {
    pieces.push_back(payload.subspan(start, cut - start));
    start = cut;
  }
  pieces.push_back(payload.subspan(start));
  auto frames = zstd_compress_each(pieces);
  if (!frames) return std::unexpected(std::move(frames.error()));
  // Index entries are 32 bits wide, so a larger size would be cut short by the casts below.
  constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].size() > kMost || (*frames)[i].size() > kMost) {
      return std::unexpected(io_error(IoKind::Other, "a topology frame is too large to index"));
    }
  }

  const std::size_t body = kIndexFixedBytes + kIndexEntryBytes * frames->size();
  std::size_t stored = kFrameHeaderBytes + body;
  for (const auto& frame : *frames) stored += frame.size();
  std::vector<std::uint8_t> out;
  out.reserve(stored);
  append_le<std::uint32_t>(out, kIndexMagic);
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(body));
  append_le<std::uint32_t>(out, kIndexLayout);
  append_le<std::uint32_t>(out, records_per_run);
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(frames->size()));
  for (std::size_t i = 0; i < frames->size(); ++i) {
    append_le<std::uint32_t>(out, static_cast<std::uint32_t>((*frames)[i].size()));
    append_le<std::uint32_t>(out, static_cast<std::uint32_t>(pieces[i].size()));
  }
  for (const auto& frame : *frames) append_bytes(out, frame);
  return out;
}

std::optional<TopologyFrames> read_topology_frames(const FileSource& file, std::uint64_t offset,
                                                   std::uint64_t stored_size, std::uint64_t payload_limit) {
  std::uint8_t header[kFrameHeaderBytes + kIndexFixedBytes];
  if (stored_size < sizeof header || !file.read_at(offset, header)) return std::nullopt;
  // Widened to 64 bits so that the size arithmetic on a count read from the file cannot wrap.
  const std::uint64_t body = read_le<std::uint32_t>(header + 4);
  const std::uint64_t frame_count = read_le<std::uint32_t>(header + 16);
  if (read_le<std::uint32_t>(header) != kIndexMagic || read_le<std::uint32_t>(header + 8) != kIndexLayout ||
      body != kIndexFixedBytes + kIndexEntryBytes * frame_count || kFrameHeaderBytes + body > stored_size ||
      frame_count == 0) {
    return std::nullopt;
  }
  TopologyFrames index;
  index.records_per_frame = read_le<std::uint32_t>(header + 12);
  index.index_size = static_cast<std::uint32_t>(kFrameHeaderBytes + body);
  if (index.records_per_frame == 0) return std::nullopt;
  // The entries lie within the section, so they are no more than the file holds.
  std::vector<std::uint8_t> entries(static_cast<std::size_t>(kIndexEntryBytes * frame_count));
  if (!file.read_at(offset + sizeof header, entries)) return std::nullopt;
  // The entries' CRC continues from the header's, covering the index as one run of bytes.
  index.index_crc = crc32_ieee(entries, crc32_ieee(header));
  std::uint64_t at = offset + index.index_size;
  const std::uint64_t end = offset + stored_size;
  std::uint64_t payload = 0;
  index.frames.reserve(static_cast<std::size_t>(frame_count));
  for (std::size_t i = 0; i < frame_count; ++i) {
    const TopologyFrame frame{at, read_le<std::uint32_t>(entries.data() + kIndexEntryBytes * i),
                              read_le<std::uint32_t>(entries.data() + kIndexEntryBytes * i + 4)};
    // `at` never passes `end`, so the subtraction cannot wrap; an empty frame is refused because
    // even empty content takes stored bytes in zstd.
    if (frame.stored_size == 0 || frame.stored_size > end - at) return std::nullopt;
    payload += frame.payload_size;
    if (payload > payload_limit) return std::nullopt;
    at += frame.stored_size;
    index.frames.push_back(frame);
  }
  // Bytes left over after the last frame mean that the index does not describe this section.
  if (at != end) return std::nullopt;
  return index;
}

}  // namespace ombrel::graph::io
