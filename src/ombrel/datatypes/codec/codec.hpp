#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "ombrel/datatypes/codec/codec_error.hpp"
#include "ombrel/datatypes/codec/reader.hpp"
#include "ombrel/datatypes/codec/writer.hpp"

namespace ombrel::datatypes::codec {

// The wire form of one record type, specialised beside the type's codec:
//   static void encode(Writer& out, const T& value);
//   static WireResult<T> decode(Reader& in);
template <class T>
struct WireFormat;

// Largest encoding the encoders return: 2 GiB.
inline constexpr std::uint64_t kEncodedSizeCeiling = 0x80000000ULL;

// Caller limits of decode_exact_with.
struct DecodeLimits {
  std::uint64_t max_bytes;
  std::uint64_t max_allocation;
};

// Hands out the writer's bytes: Encode when a write failed, SizeLimit past the 2 GiB ceiling.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CodecError> finish_encoding(Writer&& out);
// SizeLimit when `length` exceeds the 2 GiB ceiling; equal to it passes.
[[nodiscard]] std::expected<void, CodecError> check_encoded_size(std::uint64_t length);
// Ends a decode: TrailingBytes when the reader has bytes left.
[[nodiscard]] std::expected<void, CodecError> check_no_trailing(const Reader& in);
// SizeLimit when the input exceeds max_bytes, else AllocationLimit when the estimate exceeds
// max_allocation; a value equal to its limit passes.
[[nodiscard]] std::expected<void, CodecError> check_decode_limits(std::uint64_t byte_length,
                                                                  std::uint64_t allocation_estimate,
                                                                  const DecodeLimits& limits);
// UnknownCodecVersion unless `number` is the codec's number, 2.
[[nodiscard]] std::expected<void, CodecError> check_codec_number(std::uint8_t number);

// The codec's own encoder: the whole value into one buffer, at most 2 GiB.
template <class T>
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CodecError> encode_bounded(const T& value) {
  Writer out;
  WireFormat<T>::encode(out, value);
  return finish_encoding(std::move(out));
}

// Encodes with the current codec, "postcard-v1"; the same result as encode_bounded.
template <class T>
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CodecError> encode_versioned(
    const T& value) {
  return encode_bounded(value);
}

// Decodes one T that must span the bytes exactly: Decode on a wire failure, TrailingBytes when
// bytes remain after the value.
template <class T>
[[nodiscard]] std::expected<T, CodecError> decode_exact(std::span<const std::uint8_t> bytes) {
  Reader in(bytes);
  auto value = WireFormat<T>::decode(in);
  if (!value) return std::unexpected(CodecError::decode(value.error()));
  if (auto rest = check_no_trailing(in); !rest) return std::unexpected(std::move(rest.error()));
  return std::move(*value);
}

// decode_exact after the caller's size and allocation limits (checked in that order).
template <class T>
[[nodiscard]] std::expected<T, CodecError> decode_exact_with(std::span<const std::uint8_t> bytes,
                                                             std::uint64_t allocation_estimate,
                                                             const DecodeLimits& limits) {
  if (auto ok = check_decode_limits(bytes.size(), allocation_estimate, limits); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return decode_exact<T>(bytes);
}

}  // namespace ombrel::datatypes::codec
