/*
 * Turns two maps of per-node edge lists into one compressed byte sequence and back. Encoding
 * writes both maps through a single Writer and compresses the finished bytes; decoding
 * decompresses them, then a single Reader walks the two maps in the same order and must end at the
 * last byte. Reading from a directory only adds the file lookup before that decoding. Failures of
 * either stage come back as IoError.
 */
#include "ombrel/graph/storage/disk/overflow_file.hpp"

#include <zstd.h>

#include "common/fs/read_file.hpp"
#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/io/portable_container.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;
namespace codec = datatypes::codec;

namespace {

constexpr int kOverflowLevel = 3;

// Nodes go out in the unordered_map's iteration order, so equal maps can give different bytes. A
// map with the one node 7 holding the edge {9, 4} is written as 1, 7, 1, 9, 4.
void encode_map(codec::Writer& out, const OverflowMap& map) {
  out.u64(map.size());
  for (const auto& [node, list] : map) {
    out.u32(node);
    out.u64(list.size());
    for (const CsrEdge& entry : list) {
      out.u32(entry.peer);
      out.u32(entry.edge);
    }
  }
}

codec::WireResult<OverflowMap> decode_map(codec::Reader& in) {
  auto count = in.length();
  if (!count) return std::unexpected(count.error());
  OverflowMap map;
  // The count comes from the input, so it is not reserved as it stands; the loop ends at the first
  // read that fails.
  map.reserve(in.reserve_count(*count, sizeof(std::uint32_t) + 1));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto node = in.u32();
    if (!node) return std::unexpected(node.error());
    auto len = in.length();
    if (!len) return std::unexpected(len.error());
    std::vector<CsrEdge> list;
    list.reserve(in.reserve_count(*len, sizeof(CsrEdge)));
    for (std::uint64_t k = 0; k < *len; ++k) {
      auto peer = in.u32();
      if (!peer) return std::unexpected(peer.error());
      auto edge = in.u32();
      if (!edge) return std::unexpected(edge.error());
      list.push_back(CsrEdge{*peer, *edge});
    }
    map.insert_or_assign(*node, std::move(list));
  }
  return map;
}

IoError codec_failure(codec::CodecError error) { return io::codec_io_error(io::IoKind::Other, std::move(error)); }

}  // namespace

std::expected<std::vector<std::uint8_t>, IoError> encode_overflow_file(const OverflowMap& outgoing,
                                                                      const OverflowMap& incoming) {
  codec::Writer out;
  encode_map(out, outgoing);
  encode_map(out, incoming);
  auto bytes = codec::finish_encoding(std::move(out));
  if (!bytes) return std::unexpected(codec_failure(std::move(bytes.error())));
  // ZSTD_compressBound gives the worst-case size, so compression cannot run out of room; the
  // resize below drops the unused tail.
  std::vector<std::uint8_t> packed(ZSTD_compressBound(bytes->size()));
  const std::size_t size = ZSTD_compress(packed.data(), packed.size(), bytes->data(), bytes->size(), kOverflowLevel);
  if (ZSTD_isError(size)) return std::unexpected(io::io_error(io::IoKind::Other, ZSTD_getErrorName(size)));
  packed.resize(size);
  return packed;
}

std::expected<OverflowLists, IoError> decode_overflow_file(std::span<const std::uint8_t> file) {
  auto bytes = io::zstd_decompress(file, codec::kEncodedSizeCeiling);
  if (!bytes) return std::unexpected(io::io_error(io::IoKind::Other, bytes.error().message()));
  codec::Reader in(*bytes);
  // Nothing in the encoding marks a map's direction, so this order must match the encoder's:
  // swapped, both maps would still decode, with their directions exchanged.
  auto outgoing = decode_map(in);
  if (!outgoing) return std::unexpected(codec_failure(codec::CodecError::decode(outgoing.error())));
  auto incoming = decode_map(in);
  if (!incoming) return std::unexpected(codec_failure(codec::CodecError::decode(incoming.error())));
  if (auto rest = codec::check_no_trailing(in); !rest) return std::unexpected(codec_failure(std::move(rest.error())));
  return OverflowLists{std::move(*outgoing), std::move(*incoming)};
}

std::expected<OverflowLists, IoError> read_overflow_file(const fs::path& dir) {
  const fs::path path = dir / kOverflowFile;
  std::error_code ec;
  // Given ec, status reports a failure through its result instead of throwing.
  if (!fs::exists(fs::status(path, ec))) return OverflowLists{};
  auto file = common::fs::read_file(path);
  if (!file) return std::unexpected(IoError{file.error(), {}, std::nullopt});
  return decode_overflow_file({reinterpret_cast<const std::uint8_t*>(file->data()), file->size()});
}

}  // namespace ombrel::graph::storage::disk
