#pragma once
// The envelope and field reading shared by the vector and text index sections.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/codec/codec.hpp"

namespace ombrel::graph::io::detail {

// An 8-byte magic and a u32 little-endian format version before the body.
inline constexpr std::size_t kMagicBytes = 8;
inline constexpr std::size_t kEnvelopeBytes = kMagicBytes + 4;

// The body of a payload that carries `magic` and `version`, at most the codec's 2 GiB; none
// otherwise.
inline std::optional<std::span<const std::uint8_t>> section_body(std::span<const std::uint8_t> payload,
                                                                 std::string_view magic, std::uint32_t version) {
  if (payload.size() < kEnvelopeBytes || std::memcmp(payload.data(), magic.data(), kMagicBytes) != 0) return std::nullopt;
  std::uint32_t stored = 0;
  for (int i = 3; i >= 0; --i) stored = (stored << 8) | payload[kMagicBytes + static_cast<std::size_t>(i)];
  if (stored != version) return std::nullopt;
  const auto body = payload.subspan(kEnvelopeBytes);
  if (body.size() > datatypes::codec::kEncodedSizeCeiling) return std::nullopt;
  return body;
}

// `magic`, `version` and the body.
inline std::vector<std::uint8_t> with_envelope(std::string_view magic, std::uint32_t version,
                                               std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> payload(magic.begin(), magic.begin() + kMagicBytes);
  for (int shift = 0; shift < 32; shift += 8) payload.push_back(static_cast<std::uint8_t>(version >> shift));
  payload.insert(payload.end(), body.begin(), body.end());
  return payload;
}

// Reads a body field by field. The first failure is kept, and every read after it gives 0 (a
// count of 0 ends any loop), so a decoder reads straight through and checks ok() once.
class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> body) : in_(body) {}

  bool ok() const { return ok_; }
  // Everything read and nothing left over.
  bool finished() const { return ok_ && in_.remaining() == 0; }

  std::uint64_t u64() { return take(in_.u64()); }
  std::uint32_t u32() { return take(in_.u32()); }
  std::uint8_t u8() { return take(in_.u8()); }
  std::string_view text() { return take(in_.text()); }
  bool option() { return take(in_.option()); }
  std::uint32_t variant_index() { return take(in_.variant_index()); }
  // An element count; more elements than bytes left is a truncation (each takes a byte).
  std::uint64_t length() {
    const std::uint64_t count = take(in_.length());
    return count <= in_.remaining() ? count : fail<std::uint64_t>();
  }
  // A counted sequence of u32 values.
  std::vector<std::uint32_t> slots() {
    std::vector<std::uint32_t> values(length());
    for (std::uint32_t& value : values) value = u32();
    return values;
  }
  template <class T>
  T fail() {
    ok_ = false;
    return T{};
  }

 private:
  template <class T>
  T take(datatypes::codec::WireResult<T> value) {
    if (!ok_ || !value) return fail<T>();
    return *value;
  }

  datatypes::codec::Reader in_;
  bool ok_ = true;
};

}  // namespace ombrel::graph::io::detail
