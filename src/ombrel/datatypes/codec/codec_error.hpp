#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ombrel::datatypes::codec {

// Name and number of the compact binary codec. Containers store the number in their own
// header; the codec itself writes neither.
inline constexpr std::string_view kCodecName = "postcard-v1";
inline constexpr std::uint8_t kCodecNumber = 2;

// A failure at the level of the wire rules, raised by Reader and Writer while one value is
// read or written. The entry points turn it into CodecError Encode or Decode.
enum class WireError : std::uint8_t {
  kEndOfInput,          // input ended early, or a length exceeds the bytes left
  kVarintOverflow,      // a varint longer than its width allows
  kBadBool,             // a boolean byte other than 0 or 1
  kBadChar,             // a character that is not a Unicode scalar value
  kBadUtf8,             // text that is not valid UTF-8
  kBadOption,           // an optional-value byte other than 0 or 1
  kVariantIndexTooLarge,// an enum variant index above 32 bits
  kBadEncoding,         // data not well formed for a specialised decoder
  kBadCrc,              // checksum mismatch in a checksummed stream
  kBufferFull,          // the output buffer is full
  kUnknownLength,       // a sequence of unknown length
  kDeserialize,         // the decoded type rejects a well-formed value
  kSerialize,           // the encoded type rejects its value
  kFormatFailed,        // formatting a date or date-time text failed
  kNotYetSupported,     // a feature the codec does not support yet
  kNeverSupported,      // a feature the codec will never support
  kNestingTooDeep,      // compound values nested deeper than the decoder allows
};

// The fixed text of a wire-level failure.
std::string_view wire_message(WireError error);

struct EncodeFailed {
  std::string_view codec;  // always kCodecName
  std::string message;     // the wire-level failure's text
  friend bool operator==(const EncodeFailed&, const EncodeFailed&) = default;
};
struct DecodeFailed {
  std::string_view codec;  // always kCodecName
  std::string message;     // the wire-level failure's text
  friend bool operator==(const DecodeFailed&, const DecodeFailed&) = default;
};
struct SizeLimit {
  std::uint64_t actual;
  std::uint64_t limit;
  friend bool operator==(const SizeLimit&, const SizeLimit&) = default;
};
struct AllocationLimit {
  std::uint64_t actual;
  std::uint64_t limit;
  friend bool operator==(const AllocationLimit&, const AllocationLimit&) = default;
};
struct TrailingBytes {
  std::uint64_t remaining;
  friend bool operator==(const TrailingBytes&, const TrailingBytes&) = default;
};
struct UnknownCodecVersion {
  std::uint8_t number;
  friend bool operator==(const UnknownCodecVersion&, const UnknownCodecVersion&) = default;
};

// The codec's error: a kind with its payload and one display text. It has no inner cause.
class CodecError {
 public:
  using Kind = std::variant<EncodeFailed, DecodeFailed, SizeLimit, AllocationLimit, TrailingBytes,
                            UnknownCodecVersion>;
  explicit CodecError(Kind kind) : kind_(std::move(kind)) {}
  static CodecError encode(WireError error);
  static CodecError decode(WireError error);

  const Kind& kind() const { return kind_; }
  // The text users see, e.g. "postcard-v1 decode failed: Hit the end of buffer, expected more data".
  std::string message() const;
  friend bool operator==(const CodecError&, const CodecError&) = default;

 private:
  Kind kind_;
};

}  // namespace ombrel::datatypes::codec
