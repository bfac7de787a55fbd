#pragma once
// The byte layout of a portable graph file (.omb): a 13-byte header ("RGF", container version,
// codec, core data version, metadata length, all little-endian), the metadata head, then the
// zstd-compressed sections back to back, each guarded by a CRC-32 recorded in the head.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/io/io_error.hpp"

namespace common::fs {
class RegularFile;
}  // namespace common::fs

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

// Where the bytes of a portable file are read from: a whole file already in memory, or an open
// regular file read in place through its descriptor, one piece at a time, so that the load
// never holds the whole file. A file cut short while it is read gives fewer bytes than its
// size promised, which reads refuse as a truncated file.
class FileSource {
 public:
  FileSource(Bytes bytes) : bytes_(bytes), size_(bytes.size()) {}  // NOLINT: a file in memory is a source
  // A failed read names the file as `shown`, which outlives the source.
  FileSource(const common::fs::RegularFile& file, std::uint64_t size, std::string_view shown)
      : file_(&file), size_(size), shown_(shown) {}

  std::uint64_t size() const { return size_; }
  // The same source ending after its first `size` bytes (at most size()).
  FileSource first(std::uint64_t size) const {
    FileSource part = *this;
    part.size_ = std::min(size, size_);
    if (!file_) part.bytes_ = bytes_.first(part.size_);
    return part;
  }
  // The bytes at `offset`, borrowed, when the file is in memory; nothing when it is read in place.
  std::optional<Bytes> view(std::uint64_t offset, std::uint64_t size) const;
  // Exactly `out.size()` bytes at `offset`, which the caller has checked lie within size().
  [[nodiscard]] std::expected<void, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  Bytes bytes_;
  const common::fs::RegularFile* file_ = nullptr;
  std::uint64_t size_;
  std::string_view shown_;
};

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

// The header and the head read from a source, with the same checks; `bytes` holds the file's
// first 13 + metadata_len bytes and `header.metadata` borrows from it.
struct SourceHead {
  std::vector<std::uint8_t> bytes;
  ContainerHeader header;
};
[[nodiscard]] std::expected<SourceHead, IoError> read_source_head(const FileSource& file, std::string_view v);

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
// The same check of a source whose first bytes, header and head, are `header_and_head`.
[[nodiscard]] std::expected<std::size_t, IoError> verify_head_check(const FileSource& file, Bytes header_and_head);

// CRC-32 (IEEE 802.3, as zlib computes it), continuing from `crc` (that of the bytes before).
std::uint32_t crc32_ieee(Bytes bytes, std::uint32_t crc = 0);

// The refusal of a section whose bytes do not match the digest the head recorded for it.
IoError section_digest_refusal(std::string_view name, std::uint32_t recorded, std::uint32_t computed);

// A section's stored bytes: borrowed from a file in memory, else read into a buffer of their own.
class SectionBytes {
 public:
  explicit SectionBytes(Bytes borrowed) : bytes_(borrowed) {}
  explicit SectionBytes(std::vector<std::uint8_t> owned) : owned_(std::move(owned)), bytes_(owned_) {}
  SectionBytes(SectionBytes&& other) noexcept : owned_(std::move(other.owned_)), bytes_(other.bytes_) {}
  SectionBytes& operator=(SectionBytes&&) = delete;

  operator Bytes() const { return bytes_; }  // NOLINT: read wherever bytes are read
  const std::uint8_t* begin() const { return bytes_.data(); }
  const std::uint8_t* end() const { return bytes_.data() + bytes_.size(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> owned_;
  Bytes bytes_;
};

class SectionStream;

// The reader's position among the sections of one file: sections are taken strictly in file
// order. A section taken whole is verified against its digest (when the head records one)
// before it is handed out; a section opened as a stream is verified as it is read.
// Where a stored section's bytes lie in a file, and the digest recorded for them.
struct SectionExtent {
  FileSource file;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> digest;
};

class SectionCursor {
 public:
  SectionCursor(FileSource file, std::uint64_t offset, SectionDigests digests)
      : file_(file), offset_(offset), digests_(std::move(digests)) {}
  SectionCursor(Bytes file, std::uint64_t offset, SectionDigests digests)
      : SectionCursor(FileSource(file), offset, std::move(digests)) {}
  // The next `size` bytes; on failure the offset does not move.
  [[nodiscard]] std::expected<SectionBytes, IoError> take(std::uint64_t size, std::string_view name);
  // The next `size` bytes as a stream of their decompressed payload, at most `limit` bytes of it.
  [[nodiscard]] std::expected<SectionStream, IoError> open(std::uint64_t size, std::string_view name,
                                                           std::uint64_t limit);
  // Past the next `size` bytes without reading them; on failure the offset does not move.
  [[nodiscard]] std::expected<void, IoError> skip(std::uint64_t size, std::string_view name);
  // Where the next `size` bytes of section `name` lie, refused past the end of the file;
  // the offset does not move.
  [[nodiscard]] std::expected<SectionExtent, IoError> extent(std::uint64_t size, std::string_view name) const;
  std::uint64_t offset() const { return offset_; }

 private:
  // The end of the next `size` bytes, refused past the end of the file.
  std::expected<std::uint64_t, IoError> end_of(std::uint64_t size, std::string_view name) const;
  std::optional<std::uint32_t> digest_of(std::string_view name) const;

  FileSource file_;
  std::uint64_t offset_;
  SectionDigests digests_;
};

// zstd's name of a failure, as a refusal of the section.
IoError zstd_invalid(std::size_t code);
// The refusal of a section whose payload passes `limit` bytes.
IoError section_exceeds(std::uint64_t limit);

// One zstd frame of `bytes`: level 1, content checksum on, no declared content size, produced
// by the streaming compressor. Failures are of kind Other with zstd's error name.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> zstd_compress(Bytes bytes);
// The same for each of `pieces`, a frame each, with one compression context for them all.
[[nodiscard]] std::expected<std::vector<std::vector<std::uint8_t>>, IoError> zstd_compress_each(
    std::span<const Bytes> pieces);
// The payload of a stored section, in a buffer of exactly its size; more than `limit` bytes out
// is refused, and so is a frame that declares more, before anything is allocated for it. A
// buffer the process cannot reserve is refused with kind OutOfMemory.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, IoError> zstd_decompress(
    Bytes bytes, std::uint64_t limit = kSectionLoadLimit);
// True when `error` is the refusal of a payload past `limit` bytes.
bool is_section_exceeds(const IoError& error, std::uint64_t limit);

// A section as the writer stores it: its name and its compressed bytes.
struct StoredSection {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
// The CRC-32 of every stored section under its name.
SectionDigests build_section_digests(std::span<const StoredSection> sections);

}  // namespace ombrel::graph::io
