/*
 * Turns wire-level failures and broken limits into the text users see. The encode and decode
 * factories replace a WireError by its fixed message at once, so the enum value is not kept and
 * such errors compare by text. The full sentence is put together only when message() is called,
 * from whichever kind the error holds.
 */
#include "ombrel/datatypes/codec/codec_error.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"

namespace ombrel::datatypes::codec {

// The views point to string literals and so stay valid for the whole run. The switch has no
// default, which lets a compiler warn when a new enumerator has no text.
std::string_view wire_message(WireError error) {
  switch (error) {
    case WireError::kEndOfInput: return "Hit the end of buffer, expected more data";
    case WireError::kVarintOverflow: return "Found a varint that didn't terminate within its width";
    case WireError::kBadBool: return "Found a bool that wasn't 0 or 1";
    case WireError::kBadChar: return "Found an invalid unicode char";
    case WireError::kBadUtf8: return "Tried to parse invalid utf-8";
    case WireError::kBadOption: return "Found an Option discriminant that wasn't 0 or 1";
    case WireError::kVariantIndexTooLarge:
      return "Found an enum variant index above the unsigned 32-bit maximum";
    case WireError::kBadEncoding: return "The original data was not well encoded";
    case WireError::kBadCrc: return "Bad CRC while deserializing";
    case WireError::kBufferFull: return "The serialize buffer is full";
    case WireError::kUnknownLength: return "The length of a sequence must be known";
    case WireError::kDeserialize: return "The decoded type rejected the data";
    case WireError::kSerialize: return "The encoded type rejected its value";
    case WireError::kFormatFailed: return "Formatting a text field failed";
    case WireError::kNotYetSupported: return "This feature is not supported yet";
    case WireError::kNeverSupported: return "This feature is not supported";
    case WireError::kNestingTooDeep: return "Compound values are nested deeper than 128 levels";
  }
  // Reached only by a value that is none of the enumerators.
  return "Unknown wire failure";
}

CodecError CodecError::encode(WireError error) {
  // The message is copied into a string owned by the error, while the codec name remains a view of
  // a constant.
  return CodecError{EncodeFailed{kCodecName, std::string(wire_message(error))}};
}

CodecError CodecError::decode(WireError error) {
  return CodecError{DecodeFailed{kCodecName, std::string(wire_message(error))}};
}

std::string CodecError::message() const {
  // std::visit needs a handler for each alternative, so a new Kind does not compile until its text
  // is added here. As an example, SizeLimit{10, 8} reads "payload is 10 bytes; limit is 8".
  return std::visit(
      common::Overloaded{
          [](const EncodeFailed& e) { return fmt::format("{} encode failed: {}", e.codec, e.message); },
          [](const DecodeFailed& e) { return fmt::format("{} decode failed: {}", e.codec, e.message); },
          [](const SizeLimit& e) {
            return fmt::format("payload is {} bytes; limit is {}", e.actual, e.limit);
          },
          [](const AllocationLimit& e) {
            return fmt::format("payload allocation is {} bytes; limit is {}", e.actual, e.limit);
          },
          [](const TrailingBytes& e) {
            return fmt::format("payload has {} trailing bytes", e.remaining);
          },
          [](const UnknownCodecVersion& e) {
            return fmt::format("unknown binary codec version {}", e.number);
          }},
      kind_);
}

}  // namespace ombrel::datatypes::codec
