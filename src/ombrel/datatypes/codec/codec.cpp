/*
 * Holds the checks around encoding and decoding that do not depend on the record type, so the
 * templates in the header can share them. An encoding goes through finish_encoding after its last
 * write; a decode may first pass the caller's limits and ends with the check for trailing bytes.
 */
#include "ombrel/datatypes/codec/codec.hpp"

namespace ombrel::datatypes::codec {

std::expected<void, CodecError> check_encoded_size(std::uint64_t length) {
  if (length > kEncodedSizeCeiling) {
    return std::unexpected(CodecError{SizeLimit{length, kEncodedSizeCeiling}});
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, CodecError> finish_encoding(Writer&& out) {
  // The encode functions return nothing, so a failed write shows only here and must be looked for
  // before the bytes are handed out.
  if (out.failure()) return std::unexpected(CodecError::encode(*out.failure()));
  if (auto fits = check_encoded_size(out.size()); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  return out.take();
}

std::expected<void, CodecError> check_no_trailing(const Reader& in) {
  if (in.remaining() != 0) return std::unexpected(CodecError{TrailingBytes{in.remaining()}});
  return {};
}

std::expected<void, CodecError> check_decode_limits(std::uint64_t byte_length,
                                                    std::uint64_t allocation_estimate,
                                                    const DecodeLimits& limits) {
  if (byte_length > limits.max_bytes) {
    return std::unexpected(CodecError{SizeLimit{byte_length, limits.max_bytes}});
  }
  if (allocation_estimate > limits.max_allocation) {
    return std::unexpected(CodecError{AllocationLimit{allocation_estimate, limits.max_allocation}});
  }
  return {};
}

std::expected<void, CodecError> check_codec_number(std::uint8_t number) {
  if (number != kCodecNumber) return std::unexpected(CodecError{UnknownCodecVersion{number}});
  return {};
}

}  // namespace ombrel::datatypes::codec
