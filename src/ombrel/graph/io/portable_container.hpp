#pragma once
// The byte layout of a portable graph file (.omb): a 13-byte header ("RGF", container version,
// codec, core data version, metadata length, all little-endian), the metadata head, then the
// zstd-compressed sections back to back, each guarded by a CRC-32 recorded in the head.
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::io {

using Bytes = std::span<const std::uint8_t>;
using SectionDigests = std::map<std::string, std::uint32_t>;

inline constexpr std::string_view kMagic = "RGF";
inline constexpr std::uint8_t kContainerVersion = 6;
inline constexpr std::uint32_t kCoreDataVersion = 3;
inline constexpr std::size_t kHeaderSize = 13;
inline constexpr std::uint32_t kMetadataLimit = 67108864;  // 64 MiB
// Ceiling of a decompressed section in general, and the compact-codec payload ceiling.
inline constexpr std::uint64_t kSectionLoadLimit = 17179869184ULL;  // 16 GiB
inline constexpr std::uint64_t kCodecPayloadLimit = 2147483648ULL;  // 2 GiB
// The name of the current codec's family and of the record codec of releases before 0.14
// (also named by the disk-directory loader's refusal of such directories).
inline constexpr std::string_view kCodecFamily = "postcard";
inline constexpr std::string_view kLegacyCodecName = "legacy-record";

// The decompression ceiling of a section whose payload is a compact-codec body after a fixed
// header of `header_bytes`: one byte past what its decoder accepts, so the decoder reports the
// size.
constexpr std::uint64_t codec_section_cap(std::uint64_t header_bytes) {
  return kCodecPayloadLimit + header_bytes + 1;
}

// The shared refusal of persistence written before release 0.14; `artifact` names the
// artifact (".omb container v4").
std::string pre_014_refusal(std::string_view artifact);

// Classifies the first four bytes of a file (at least 4 must be given): "v5" or "v6", else an
// InvalidData refusal naming `label` (the path in single quotes) where it applies.
[[nodiscard]] std::expected<std::string_view, IoError> portable_container_format(Bytes bytes, std::string_view label);

// The checked header of a whole file of container label `v`.
struct ContainerHeader {
  std::uint32_t core_data_version = 0;
  std::uint32_t metadata_len = 0;
  Bytes metadata;  // the head's bytes, borrowed from the file
};
// Checks the header in order: size, codec, metadata length, core data version, head present.
[[nodiscard]] std::expected<ContainerHeader, IoError> read_container_header(Bytes file, std::string_view v);

// The 13 header bytes of a current file with a head of `metadata_len` bytes.
std::vector<std::uint8_t> encode_container_header(std::uint32_t metadata_len);

// The check of the header and the head, written after the last section: a tag and the
// CRC-32C of the file's first 13 + metadata_len bytes. Readers older than it stop after the last
// section and never look at it.
inline constexpr std::string_view kHeadCheckTag = "RGFHCRC1";
inline constexpr std::size_t kHeadCheckSize = kHeadCheckTag.size() + 4;
std::vector<std::uint8_t> encode_head_check(Bytes header_and_head);
// The size of the file's head check (0 for a file written without one, which is not checked);
// InvalidData when the check does not match the header and head.
[[nodiscard]] std::expected<std::size_t, IoError> verify_head_check(Bytes file, const ContainerHeader& header);

// CRC-32 (IEEE 802.3, as zlib computes it).
std::uint32_t crc32_ieee(Bytes bytes);

// The reader's position among the sections of one file: sections are taken strictly in file
// order, each verified against its digest (when the head records one) before it is handed out.
class SectionCursor {
 public:
  SectionCursor(Bytes file, std::uint64_t offset, SectionDigests digests)
      : file_(file), offset_(offset), digests_(std::move(digests)) {}
  // The next `size` bytes, borrowed from the file; on failure the offset does not move.
  [[nodiscard]] std::expected<Bytes, IoError> take(std::uint64_t size, std::string_view name);
  std::uint64_t offset() const { return offset_; }

 private:
  Bytes file_;
  std::uint64_t offset_;
  SectionDigests digests_;
};

// One zstd frame of `bytes`: level 1, content checksum on, no declared content size, produced
// by the streaming compressor. Failures are of kind Other with zstd's error name.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> zstd_compress(Bytes bytes);
// The payload of a stored section, streamed into a growing buffer; more than `limit` bytes out
// is refused, and so is a frame that declares more, before anything is allocated for it.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> zstd_decompress(
    Bytes bytes, std::uint64_t limit = kSectionLoadLimit);

// A section as the writer stores it: its name and its compressed bytes.
struct StoredSection {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
// The CRC-32 of every stored section under its name.
SectionDigests build_section_digests(std::span<const StoredSection> sections);

}  // namespace ombrel::graph::io
