#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ombrel::graph::storage::detail {

// Reads a little-endian T at `p` (the host is little-endian; unaligned reads are fine).
template <class T>
T read_le(const std::uint8_t* p) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

template <class T>
void append_le(std::vector<std::uint8_t>& out, T value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

// The bytes of `text`, borrowed from it.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Resize and copy, rather than insert, which g++ 12 misreads as an overflow.
inline void append_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + bytes.size());
  std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

// Appends a u16 length and the text.
inline void append_short_text(std::vector<std::uint8_t>& out, std::string_view text) {
  append_le<std::uint16_t>(out, static_cast<std::uint16_t>(text.size()));
  append_bytes(out, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Appends a packed column record of kind "raw": name, kind tag, u64 payload length, payload.
inline void append_raw_record(std::vector<std::uint8_t>& out, std::string_view name,
                              std::span<const std::uint8_t> payload) {
  append_short_text(out, name);
  append_short_text(out, "raw");
  append_le<std::uint64_t>(out, payload.size());
  append_bytes(out, payload);
}

}  // namespace ombrel::graph::storage::detail
