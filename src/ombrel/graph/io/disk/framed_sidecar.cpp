/*
 * Wraps encoded payloads in a small header, compresses them and writes them as sidecar files, and
 * checks that header again on the way back. Writing runs from an encoded payload through
 * frame_payload and compression to the file, and the first failing step gives the error text.
 * Reading starts from bytes that are already decompressed: disk_frame_payload strips the header
 * and returns the part that decode_disk_frame then decodes. The wire format of InternerNames, a
 * count followed by the texts, is defined here too.
 */
#include "ombrel/graph/io/disk/framed_sidecar.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/io/detail/invalid_data.hpp"

namespace codec = ombrel::datatypes::codec;

void codec::WireFormat<ombrel::graph::io::disk::InternerNames>::encode(
    Writer& out, const ombrel::graph::io::disk::InternerNames& value) {
  out.length(value.names.size());
  for (const auto& name : value.names) out.text(name);
}

// Names are kept in the order they were written, and neither that order nor uniqueness is checked
// here; sorting is done in write_interner_bin.
codec::WireResult<ombrel::graph::io::disk::InternerNames> codec::WireFormat<
    ombrel::graph::io::disk::InternerNames>::decode(Reader& in) {
  ombrel::graph::io::disk::InternerNames value;
  auto count = in.length();
  if (!count) return std::unexpected(count.error());
  // The count comes from the bytes and may be far too large, so the reservation goes through
  // reserve_count instead of using it directly.
  value.names.reserve(in.reserve_count(*count, 1));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto name = in.text();
    if (!name) return std::unexpected(name.error());
    value.names.emplace_back(*name);
  }
  return value;
}

namespace ombrel::graph::io::disk {
namespace {

constexpr std::uint64_t kPayloadLimit = codec::kEncodedSizeCeiling;

using io::detail::invalid;

// The writer messages name the payload by `label` and the file by `shown`.
std::expected<void, std::string> write_framed(const std::filesystem::path& dir, std::string_view label,
                                              const std::string& file, std::string_view shown,
                                              std::expected<Buffer, codec::CodecError> payload) {
  // The payload arrives as a result so that a failed encoding is reported here, before anything is
  // compressed or written.
  if (!payload) return std::unexpected(fmt::format("{} serialization failed: {}", label, payload.error().message()));
  auto compressed = compress_sidecar(frame_payload(*payload));
  if (!compressed) return std::unexpected(fmt::format("{} compression failed: {}", label, compressed.error().message()));
  if (auto written = write_file(dir / file, *compressed); !written) {
    return std::unexpected(fmt::format("Failed to write {}: {}", shown, written.error().message()));
  }
  return {};
}

}  // namespace

// A payload of 5 bytes gives a frame of 14: the magic in bytes 0 to 7, the codec number in byte 8
// and the payload in bytes 9 to 13.
Buffer frame_payload(ByteSpan payload) {
  Buffer frame(kFrameMagic.size() + 1 + payload.size());
  std::memcpy(frame.data(), kFrameMagic.data(), kFrameMagic.size());
  frame[kFrameMagic.size()] = codec::kCodecNumber;
  // An empty span may hold a null pointer, which memcpy must not be given.
  if (!payload.empty()) std::memcpy(frame.data() + kFrameMagic.size() + 1, payload.data(), payload.size());
  return frame;
}

std::expected<void, std::string> write_frame_file(const std::filesystem::path& dir, std::string_view label,
                                                  std::expected<Buffer, codec::CodecError> payload) {
  return write_framed(dir, label, fmt::format("{}.bin.zst", label), label, std::move(payload));
}

std::expected<void, std::string> write_interner_bin(const std::filesystem::path& dir,
                                                    const storage::StringInterner& interner) {
  InternerNames sorted;
  for (const std::string_view name : interner.names()) sorted.names.emplace_back(name);
  // Sorting makes the payload depend only on the set of names, not on the order in which the
  // interner lists them.
  std::sort(sorted.names.begin(), sorted.names.end());
  return write_framed(dir, "interner", "interner.bin.zst", "interner.bin.zst", codec::encode_bounded(sorted));
}

IoError undecodable_payload(const codec::CodecError& error) {
  return codec_io_error(IoKind::InvalidData, error, "disk sidecar payload is undecodable: " + error.message());
}

// The result is a view into `bytes`, so the caller's buffer has to outlive it.
std::expected<ByteSpan, IoError> disk_frame_payload(ByteSpan bytes, std::uint64_t capacity) {
  if (bytes.size() < kFrameMagic.size() || std::memcmp(bytes.data(), kFrameMagic.data(), kFrameMagic.size()) != 0) {
    return std::unexpected(invalid(pre_014_refusal("unframed disk sidecar")));
  }
  // The codec byte is read next, so a frame that ends right after the magic must stop here. A
  // frame of 9 bytes passes and has an empty payload.
  if (bytes.size() == kFrameMagic.size()) return std::unexpected(invalid("disk codec frame is truncated"));
  if (auto known = codec::check_codec_number(bytes[kFrameMagic.size()]); !known) {
    return std::unexpected(codec_io_error(IoKind::InvalidData, known.error(),
                                          "disk sidecar has an invalid codec tag: " + known.error().message()));
  }
  const ByteSpan payload = bytes.subspan(kFrameMagic.size() + 1);
  if (payload.size() > kPayloadLimit) {
    return std::unexpected(undecodable_payload(codec::CodecError{codec::SizeLimit{payload.size(), kPayloadLimit}}));
  }
  // The capacity counts on its own: a small payload in a buffer that has grown past the limit is
  // refused too. A value equal to the limit passes both tests.
  if (capacity > kPayloadLimit) {
    return std::unexpected(undecodable_payload(codec::CodecError{codec::AllocationLimit{capacity, kPayloadLimit}}));
  }
  return payload;
}

}  // namespace ombrel::graph::io::disk
