#pragma once
// Framed sidecars: the 8-byte magic "OMBDSC1\0", the codec byte 2 and a compact-codec payload
// of at most 2 GiB, the whole frame one zstd stream.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/graph/io/disk/sidecar_file.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::io::disk {

inline constexpr std::string_view kFrameMagic{"OMBDSC1\0", 8};

// The payload of interner.bin.zst: every name once, ascending by bytes.
struct InternerNames {
  std::vector<std::string> names;
  friend bool operator==(const InternerNames&, const InternerNames&) = default;
};

// The frame around `payload`.
Buffer frame_payload(ByteSpan payload);
// Frames, compresses and writes an encoded payload as `dir`/{label}.bin.zst: "{label}
// serialization failed: {}", "{label} compression failed: {}", "Failed to write {label}: {}".
[[nodiscard]] std::expected<void, std::string> write_frame_file(
    const std::filesystem::path& dir, std::string_view label,
    std::expected<Buffer, datatypes::codec::CodecError> payload);

template <class T>
[[nodiscard]] std::expected<void, std::string> write_compressed_disk_frame(const std::filesystem::path& dir,
                                                                           std::string_view label, const T& value) {
  return write_frame_file(dir, label, datatypes::codec::encode_bounded(value));
}

// Writes interner.bin.zst with every name the interner holds, ascending by bytes.
[[nodiscard]] std::expected<void, std::string> write_interner_bin(const std::filesystem::path& dir,
                                                                  const storage::StringInterner& interner);

// The payload of a decompressed frame held in a buffer of `capacity` bytes: the old-format
// refusal without the magic, "disk codec frame is truncated", "disk sidecar has an invalid
// codec tag: {}", or "disk sidecar payload is undecodable: {}" for a payload or buffer past 2 GiB.
[[nodiscard]] std::expected<ByteSpan, IoError> disk_frame_payload(ByteSpan bytes, std::uint64_t capacity);
// "disk sidecar payload is undecodable: {codec error}".
IoError undecodable_payload(const datatypes::codec::CodecError& error);

// Checks the frame and decodes its payload exactly as a T; every failure is InvalidData.
template <class T>
[[nodiscard]] std::expected<T, IoError> decode_disk_frame(ByteSpan bytes, std::uint64_t capacity) {
  auto payload = disk_frame_payload(bytes, capacity);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto value = datatypes::codec::decode_exact<T>(*payload);
  if (!value) return std::unexpected(undecodable_payload(value.error()));
  return std::move(*value);
}

}  // namespace ombrel::graph::io::disk

template <>
struct ombrel::datatypes::codec::WireFormat<ombrel::graph::io::disk::InternerNames> {
  static void encode(Writer& out, const ombrel::graph::io::disk::InternerNames& value);
  static WireResult<ombrel::graph::io::disk::InternerNames> decode(Reader& in);
};
