/*
 * Reads and writes the outer layers of a portable graph file: the fixed header, the metadata head
 * with its trailing check, and the zstd frames of the sections. On a load, the first four bytes
 * are classified, the header and head are read and checked, and a SectionCursor then hands out
 * stored sections by moving an offset forward. The cursor compares stored bytes with their
 * recorded CRC before they reach zstd_decompress. On a save, the pieces are compressed first,
 * since the digests are taken over the compressed bytes and the header needs the length of the
 * finished head. Failures come back as IoError values whose texts are partly compared by other
 * code here.
 */
#include "ombrel/graph/io/portable_container.hpp"

#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_decompressBound
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "common/fs/read_file.hpp"
#include "common/hash/crc32c.hpp"
#include "ombrel/datatypes/codec/codec.hpp"

namespace ombrel::graph::io {
namespace {

// Serves both as the output step of the compressor and as the fixed allowance in one_pass_size, so
// changing it shifts both.
constexpr std::size_t kStreamStep = 32 * 1024;

IoError invalid_container(std::string message) { return io_error(IoKind::InvalidData, std::move(message)); }

std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a fourth byte of 0x80 or more would be
  // shifted into the sign bit. The bytes 00 01 00 00 give 256.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // The cast keeps the low eight bits, so 0x01020304 is appended as 04 03 02 01, the order le32
  // reads back.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

bool printable(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// Needs at least four bytes. The text form is added when all four are printable: 25 50 44 46 gives
// `25 50 44 46 = "%PDF"`, while 50 4b 03 04 stays hex because 03 is a control byte.
std::string first_bytes_text(Bytes bytes) {
  std::string text = fmt::format("{:02x} {:02x} {:02x} {:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
  if (std::all_of(bytes.begin(), bytes.begin() + 4, printable)) {
    text += fmt::format(" = \"{}\"", std::string_view(reinterpret_cast<const char*>(bytes.data()), 4));
  }
  return text;
}

std::string v3_refusal() {
  return fmt::format(
      "ombrel .omb file format v3 is not supported by this binary. It predates the current RGF v5/{} container; the "
      "Value enum gained structured Node / Relationship / Path / List / Map variants, which changes the serialised "
      "property representation. Rebuild your graph from its original source (CSV, DataFrame, dataset loader) and "
      "save again, or downgrade ombrel to the 0.9.x line if you need to read this file. If you no longer have the "
      "original source but can still run the old binary, open the file there and export a portable, format-stable "
      "copy with g.export_csv('backup/'), then rebuild here with ombrel.from_blueprint('backup/blueprint.json').",
      kCodecFamily);
}

struct DctxFree {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};
struct CctxFree {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};

// A section's frame names the most its blocks can give (a full block, but for the last);
// within the limit and within this many times the stored size, the payload is decompressed in
// one pass into a buffer of that size, with no copy of what came out. A frame past either
// (a run of repeated bytes, or a crafted one) is measured first, so that nothing is reserved
// for output a damaged frame never gives.
constexpr std::uint64_t kOnePassExpansion = 64;

// Returns an upper bound of the payload, not its exact size, so the caller has to trim the buffer
// afterwards. Nothing tells the caller to measure the frame instead.
std::optional<std::size_t> one_pass_size(Bytes bytes, std::uint64_t limit) {
  // Walks the frame and block headers without decompressing anything.
  const unsigned long long bound = ZSTD_decompressBound(bytes.data(), bytes.size());
  // For 1,000 stored bytes the expansion cap is 64 * 1,000 + 32,768 = 96,768, so a bound of
  // 131,072 goes to the measuring pass. A frame zstd cannot parse goes there too, where the
  // decoder gives the precise error.
  if (bound == ZSTD_CONTENTSIZE_ERROR || bound > limit || bound > kOnePassExpansion * bytes.size() + kStreamStep) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(bound);
}

// Uses the public refusal so that the text is identical, because is_section_exceeds recognises it
// by comparing messages.
IoError exceeds(std::uint64_t limit) { return section_exceeds(limit); }

// The exact payload size of a frame that may expand far past its stored size (a run of
// repeated bytes, or a crafted one), found by decompressing it into a small scratch buffer
// and counting: nothing is reserved for output before the size is known to be within `limit`,
// and a payload past it is refused once its first byte over the limit has come out.
std::expected<std::size_t, IoError> measured_size(ZSTD_DCtx& ctx, Bytes bytes, std::uint64_t limit) {
  std::vector<std::uint8_t> scratch(ZSTD_DStreamOutSize());
  std::uint64_t produced = 0;
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  // The hint is zero once the frame is fully decoded and flushed; starting at 1 just lets the loop
  // begin.
  for (std::size_t hint = 1; hint != 0;) {
    ZSTD_outBuffer buffer{scratch.data(), scratch.size(), 0};
    hint = ZSTD_decompressStream(&ctx, &buffer, &in);
    if (ZSTD_isError(hint)) return std::unexpected(zstd_invalid(hint));
    produced += buffer.pos;
    // Checked after each scratch buffer, so the work done past the limit is at most one buffer of
    // output.
    if (produced > limit) return std::unexpected(exceeds(limit));
    // With the input used up and room left in the output, the decoder has nothing more to give,
    // yet the frame is unfinished. A full output buffer is not proof of this, since more may be
    // waiting to be flushed. Without this test a cut frame would keep the loop from ending
    // properly.
    if (hint != 0 && in.pos == in.size && buffer.pos < buffer.size) {
      return std::unexpected(invalid_container("invalid zstd section: the frame is truncated"));
    }
  }
  // Puts the context back at the start of a frame, ready for the caller's real decompression; the
  // parameters are kept.
  ZSTD_DCtx_reset(&ctx, ZSTD_reset_session_only);
  return static_cast<std::size_t>(produced);
}

// A payload buffer of `size` bytes; a reservation the process cannot make is refused as an
// error rather than ending it.
std::expected<std::vector<std::uint8_t>, IoError> payload_buffer(std::size_t size) {
  try {
    return std::vector<std::uint8_t>(size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(io_error(
        IoKind::OutOfMemory, fmt::format("a decompressed section of {} bytes does not fit in this process's memory", size)));
  }
}

}  // namespace

IoError zstd_invalid(std::size_t code) {
  return invalid_container(fmt::format("invalid zstd section: {}", ZSTD_getErrorName(code)));
}

// The limit is part of the text, so refusals for two different limits do not compare equal.
IoError section_exceeds(std::uint64_t limit) {
  return invalid_container(fmt::format("decompressed section exceeds the {} byte load limit", limit));
}

// The range is not checked here: the caller must have shown that it lies within the source, as
// SectionCursor::take does through end_of.
std::optional<Bytes> FileSource::view(std::uint64_t offset, std::uint64_t size) const {
  if (file_) return std::nullopt;
  return bytes_.subspan(offset, size);
}

std::expected<void, IoError> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (!file_) {
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
  }
  // A read may give fewer bytes than asked, so the rest is requested again: if 60 of 100 bytes
  // arrive, the next call asks for 40 at offset + 60.
  for (std::size_t done = 0; done < out.size();) {
    auto got = file_->read_at(offset + done, out.subspan(done));
    if (!got) return std::unexpected(io_context("reading", std::string(shown_), os_error(got.error().value())));
    // Zero bytes before the range is full means the file ended earlier than its known size. Going
    // on would repeat the same read forever.
    if (*got == 0) {
      return std::unexpected(
          invalid_container(fmt::format("file is truncated — it ended at {} bytes while it was read", offset + done)));
    }
    done += *got;
  }
  return {};
}

std::string pre_014_refusal(std::string_view artifact) {
  return fmt::format(
      "Unsupported pre-0.14 {} persistence: {}. This build reads {} persistence only. Open the artifact with ombrel "
      "0.13.4 and re-save or re-export it, then retry; alternatively rebuild it from the original source.",
      kLegacyCodecName, artifact, kCodecFamily);
}

std::expected<std::string_view, IoError> portable_container_format(Bytes bytes, std::string_view label) {
  if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
    return std::unexpected(invalid_container(fmt::format(
        "{} is not a ombrel graph: it does not start with the .omb container magic \"RGF\" (first bytes: {}). Check "
        "the path — a disk-mode graph is a directory, not a file inside it, and every .omb ombrel has ever written "
        "begins with RGF.",
        label, first_bytes_text(bytes))));
  }
  // The version is the raw value of the fourth byte, not an ASCII digit: v6 is stored as 0x06.
  const std::uint8_t version = bytes[3];
  switch (version) {
    case 5: return "v5";
    case 6: return "v6";
    case 3: return std::unexpected(invalid_container(v3_refusal()));
    case 4: return std::unexpected(invalid_container(pre_014_refusal(".omb container v4")));
    default: break;
  }
  // Versions 3 to 6 have returned above, so this covers 0, 1 and 2, and the refusal after it
  // covers 7 to 255.
  if (version < 7) {
    return std::unexpected(invalid_container(fmt::format(
        "Unrecognized .omb container version {} in {}. This file was saved with an older version of ombrel. Please "
        "rebuild the graph with the current version and save again. If you no longer have the original source but can "
        "still run the old binary, open the file there and export a portable copy with g.export_csv('backup/'), then "
        "rebuild here with ombrel.from_blueprint('backup/blueprint.json').",
        version, label)));
  }
  return std::unexpected(invalid_container(fmt::format(
      "File uses .omb container version {}, but this library only supports up to version 6. Please upgrade ombrel.",
      version)));
}

// Expects the magic and version to have been classified already and does not look at bytes 0 to 3.
// The codec is at byte 4, the core data version at bytes 5 to 8 and the metadata length at bytes 9
// to 12.
std::expected<ContainerHeader, IoError> read_container_header(Bytes file, std::string_view v) {
  if (file.size() < kHeaderSize) return std::unexpected(invalid_container(fmt::format("{} file is truncated — header incomplete", v)));
  if (auto codec = datatypes::codec::check_codec_number(file[4]); !codec) {
    return std::unexpected(invalid_container(fmt::format("{} header has an invalid codec tag: {}", v, codec.error().message())));
  }
  ContainerHeader header;
  header.core_data_version = le32(file.data() + 5);
  header.metadata_len = le32(file.data() + 9);
  // Has to come before the test that the metadata is present: for a length over the limit,
  // read_source_head passes just the 13 header bytes, and the refusal should name the limit rather
  // than a truncated file.
  if (header.metadata_len > kMetadataLimit) {
    return std::unexpected(
        invalid_container(fmt::format("{} metadata is {} bytes; limit is {}", v, header.metadata_len, kMetadataLimit)));
  }
  if (header.core_data_version > kCoreDataVersion) {
    return std::unexpected(invalid_container(fmt::format(
        "File uses core data version {} but this library only supports up to version 3. Please upgrade ombrel.",
        header.core_data_version)));
  }
  // The subtraction cannot wrap because the size was checked first. A 100-byte file has 87 bytes
  // left after the header, so a declared length of 88 is refused.
  if (file.size() - kHeaderSize < header.metadata_len) {
    return std::unexpected(invalid_container(fmt::format("{} file is truncated — metadata incomplete", v)));
  }
  header.metadata = file.subspan(kHeaderSize, header.metadata_len);
  return header;
}

// The file's first bytes as read_container_header needs them to decide as it would on the
// whole file: the header, then the head when its length is within the limit (all of the file
// when it is shorter).
std::expected<SourceHead, IoError> read_source_head(const FileSource& file, std::string_view v) {
  SourceHead head;
  // A file shorter than the header gives what it has, and read_container_header then reports the
  // incomplete header.
  head.bytes.resize(std::min<std::uint64_t>(file.size(), kHeaderSize));
  if (auto read = file.read_at(0, head.bytes); !read) return std::unexpected(std::move(read.error()));
  if (head.bytes.size() == kHeaderSize) {
    const std::uint32_t declared = le32(head.bytes.data() + 9);
    // An oversized length asks for no metadata at all, so a damaged length field cannot cause a
    // large allocation before it is refused.
    const std::uint64_t wanted = declared > kMetadataLimit ? 0 : declared;
    // Clamped to the file size to keep read_at within its precondition; a head cut short is then
    // refused by read_container_header.
    head.bytes.resize(std::min(file.size(), kHeaderSize + wanted));
    if (auto read = file.read_at(kHeaderSize, std::span(head.bytes).subspan(kHeaderSize)); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  auto header = read_container_header(head.bytes, v);
  if (!header) return std::unexpected(std::move(header.error()));
  // The metadata span points into the heap buffer of head.bytes. Moving the vector carries that
  // buffer along, so the returned head stays valid, but a copied SourceHead would still point into
  // the buffer of the one it was copied from.
  head.header = *header;
  return head;
}

// The order and widths must match what read_container_header reads: 3 + 1 + 1 + 4 + 4 = 13 bytes.
std::vector<std::uint8_t> encode_container_header(std::uint32_t metadata_len) {
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  out.push_back(kContainerVersion);
  out.push_back(datatypes::codec::kCodecNumber);
  put_le32(out, kCoreDataVersion);
  put_le32(out, metadata_len);
  return out;
}

std::vector<std::uint8_t> encode_head_check(Bytes header_and_head) {
  std::vector<std::uint8_t> out(kHeadCheckTag.begin(), kHeadCheckTag.end());
  put_le32(out, common::hash::crc32c(header_and_head));
  return out;
}

std::expected<std::size_t, IoError> verify_head_check(Bytes file, const ContainerHeader& header) {
  return verify_head_check(FileSource(file), file.first(std::min<std::size_t>(file.size(), kHeaderSize + header.metadata_len)));
}

std::expected<std::size_t, IoError> verify_head_check(const FileSource& file, Bytes header_and_head) {
  // A file too short to hold the head and a separate check has none. This also keeps the last
  // bytes of the head from being taken for the tag.
  if (file.size() < header_and_head.size() + kHeadCheckSize) return 0;
  std::array<std::uint8_t, kHeadCheckSize> check{};
  if (auto read = file.read_at(file.size() - kHeadCheckSize, check); !read) return std::unexpected(std::move(read.error()));
  // Without the tag, the trailing bytes are treated as belonging to a file written without a
  // check, which is accepted.
  if (std::memcmp(check.data(), kHeadCheckTag.data(), kHeadCheckTag.size()) != 0) return 0;
  const std::uint32_t recorded = le32(check.data() + kHeadCheckTag.size());
  const std::uint32_t computed = common::hash::crc32c(header_and_head);
  if (computed != recorded) {
    return std::unexpected(invalid_container(fmt::format(
        "the metadata head of this .omb file is corrupt — it does not match the CRC-32C recorded when the file was "
        "written (recorded 0x{:08x}, computed 0x{:08x}). Restore the file from a backup or rebuild the graph from its "
        "source.",
        recorded, computed)));
  }
  return kHeadCheckSize;
}

// The result for a piece can be passed as the start for the next, giving the same value as one
// call over both; 0 is the start of a new checksum.
std::uint32_t crc32_ieee(Bytes bytes, std::uint32_t start) {
  uLong crc = start;
  // zlib takes lengths as uInt: feed large inputs in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  // An input of 2.5 GiB takes three rounds, of 1, 1 and 0.5 GiB. Empty input returns the start
  // value unchanged.
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    crc = ::crc32(crc, bytes.data() + at, static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
}

IoError section_digest_refusal(std::string_view name, std::uint32_t recorded, std::uint32_t computed) {
  return invalid_container(fmt::format(
      "the '{}' section of this .omb file is corrupt — it does not match the CRC32 digest recorded when the file "
      "was written (recorded 0x{:08x}, computed 0x{:08x}). Restore the file from a backup or rebuild the graph "
      "from its source.",
      name, recorded, computed));
}

std::expected<std::uint64_t, IoError> SectionCursor::end_of(std::uint64_t size, std::string_view name) const {
  std::uint64_t end = 0;
  // The overflow test has to come before the comparison with the file size: at offset 100, a size
  // of 2^64 - 50 would wrap to an end of 50 and pass.
  if (__builtin_add_overflow(offset_, size, &end)) {
    return std::unexpected(invalid_container(fmt::format("{} section offset overflow", name)));
  }
  if (end > file_.size()) {
    return std::unexpected(invalid_container(
        fmt::format("file is truncated — {} section needs {} bytes at offset {}", name, size, offset_)));
  }
  return end;
}

// No entry means the head recorded no digest for this section, and take then hands out the bytes
// unchecked.
std::optional<std::uint32_t> SectionCursor::digest_of(std::string_view name) const {
  const auto recorded = digests_.find(std::string(name));
  if (recorded == digests_.end()) return std::nullopt;
  return recorded->second;
}

// Reads nothing and compares no digest; the recorded one travels with the extent for whoever reads
// the bytes.
std::expected<SectionExtent, IoError> SectionCursor::extent(std::uint64_t size, std::string_view name) const {
  if (auto end = end_of(size, name); !end) return std::unexpected(std::move(end.error()));
  return SectionExtent{file_, offset_, size, digest_of(name)};
}

std::expected<void, IoError> SectionCursor::skip(std::uint64_t size, std::string_view name) {
  const auto end = end_of(size, name);
  if (!end) return std::unexpected(std::move(end.error()));
  offset_ = *end;
  return {};
}

std::expected<SectionBytes, IoError> SectionCursor::take(std::uint64_t size, std::string_view name) {
  const auto end = end_of(size, name);
  if (!end) return std::unexpected(std::move(end.error()));
  // Held in an optional because SectionBytes has no default constructor and cannot be assigned, so
  // each branch constructs it in place.
  std::optional<SectionBytes> bytes;
  if (const auto borrowed = file_.view(offset_, size)) {
    bytes.emplace(*borrowed);
  } else {
    std::vector<std::uint8_t> owned(static_cast<std::size_t>(size));
    if (auto read = file_.read_at(offset_, owned); !read) return std::unexpected(std::move(read.error()));
    bytes.emplace(std::move(owned));
  }
  // The digest covers the stored, still compressed bytes, so damage is reported as a corrupt
  // section before zstd sees it.
  if (const auto recorded = digest_of(name)) {
    const std::uint32_t computed = crc32_ieee(*bytes);
    if (computed != *recorded) return std::unexpected(section_digest_refusal(name, *recorded, computed));
  }
  // Moved last, so that a failed read or a digest mismatch leaves the cursor where it was.
  offset_ = *end;
  return std::move(*bytes);
}

std::expected<std::vector<std::vector<std::uint8_t>>, IoError> zstd_compress_each(std::span<const Bytes> pieces) {
  std::unique_ptr<ZSTD_CCtx, CctxFree> ctx(ZSTD_createCCtx());
  const auto other = [](std::size_t code) { return io_error(IoKind::Other, ZSTD_getErrorName(code)); };
  if (!ctx) return std::unexpected(io_error(IoKind::Other, "Allocation error : not enough memory"));
  // These parameters stay set on the context from frame to frame, so setting them once covers all
  // the pieces. With the content size left out, zstd_decompress has to size its buffer from the
  // block headers or by measuring.
  for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, 1}, std::pair{ZSTD_c_checksumFlag, 1},
                              std::pair{ZSTD_c_contentSizeFlag, 0}}) {
    if (const std::size_t rc = ZSTD_CCtx_setParameter(ctx.get(), param, value); ZSTD_isError(rc)) {
      return std::unexpected(other(rc));
    }
  }
  std::vector<std::vector<std::uint8_t>> frames;
  frames.reserve(pieces.size());
  for (const Bytes bytes : pieces) {
    std::vector<std::uint8_t>& out = frames.emplace_back();
    // A starting guess of half the worst case plus one step; output that compresses less well just
    // makes the vector grow.
    out.reserve(ZSTD_compressBound(bytes.size()) / 2 + kStreamStep);
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    for (;;) {
      const std::size_t used = out.size();
      // Opens room for one step, and the resize after the call cuts off what was not filled: with
      // 32,768 bytes used and 5,000 more written, the size ends at 37,768.
      out.resize(used + kStreamStep);
      ZSTD_outBuffer buffer{out.data() + used, kStreamStep, 0};
      // Ending the frame may take several calls: a result above zero means output is still held
      // back, and zero means the frame is complete and the context can begin the next one. An
      // empty piece still yields a frame.
      const std::size_t left = ZSTD_compressStream2(ctx.get(), &buffer, &in, ZSTD_e_end);
      out.resize(used + buffer.pos);
      if (ZSTD_isError(left)) return std::unexpected(other(left));
      if (left == 0) break;
    }
  }
  return frames;
}

std::expected<std::vector<std::uint8_t>, IoError> zstd_compress(Bytes bytes) {
  auto frames = zstd_compress_each(std::span(&bytes, 1));
  if (!frames) return std::unexpected(std::move(frames.error()));
  return std::move(frames->front());
}

std::expected<std::vector<std::uint8_t>, IoError> zstd_decompress(Bytes bytes, std::uint64_t limit) {
  const unsigned long long declared = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
  // zstd's unknown and error markers are huge values at the top of the range, so they are excluded
  // before the comparison; otherwise frames without a declared size, such as those zstd_compress
  // writes, would all be refused.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR && declared > limit) {
    return std::unexpected(exceeds(limit));
  }
  std::unique_ptr<ZSTD_DCtx, DctxFree> ctx(ZSTD_createDCtx());
  if (!ctx) return std::unexpected(invalid_container("invalid zstd section: Allocation error : not enough memory"));
  auto size = one_pass_size(bytes, limit);
  if (!size) {
    // This path decompresses the frame twice, once to count and once into the buffer, in exchange
    // for reserving no more than the counted size.
    auto measured = measured_size(*ctx, bytes, limit);
    if (!measured) return std::unexpected(std::move(measured.error()));
    size = *measured;
  }
  auto out = payload_buffer(*size);
  if (!out) return std::unexpected(std::move(out.error()));
  const std::size_t written = ZSTD_decompressDCtx(ctx.get(), out->data(), out->size(), bytes.data(), bytes.size());
  if (ZSTD_isError(written)) return std::unexpected(zstd_invalid(written));
  // The one-pass size may be larger than the payload, so the buffer is cut to the bytes really
  // written.
  out->resize(written);
  return out;
}

// Matches on kind and full text, so it holds just for the same limit that the refusal was made
// with.
bool is_section_exceeds(const IoError& error, std::uint64_t limit) {
  return has_kind(error, IoKind::InvalidData) && error.message() == section_exceeds(limit).message();
}

SectionDigests build_section_digests(std::span<const StoredSection> sections) {
  SectionDigests digests;
  // Should two sections share a name, emplace keeps the digest of the first.
  for (const StoredSection& section : sections) digests.emplace(section.name, crc32_ieee(section.bytes));
  return digests;
}

}  // namespace ombrel::graph::io
