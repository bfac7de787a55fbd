#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace common::text {

namespace detail {
// Whether the first and the last sizeof(Word) bytes of `a` and `b` (at least that long) agree.
template <class Word>
bool same_ends(const char* a, const char* b, std::size_t size) {
  Word a_head, b_head, a_tail, b_tail;
  std::memcpy(&a_head, a, sizeof(Word));
  std::memcpy(&b_head, b, sizeof(Word));
  std::memcpy(&a_tail, a + size - sizeof(Word), sizeof(Word));
  std::memcpy(&b_tail, b + size - sizeof(Word), sizeof(Word));
  return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
}
}  // namespace detail

// The longest text same_text compares in line.
inline constexpr std::size_t kInlineTextBytes = 16;

// Whether `a` and `b` hold the same bytes. Texts of up to kInlineTextBytes, such as names and
// short keys compared for every row of a query, are compared in line, by their first and last
// words: a call of memcmp costs more than their few bytes.
inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  if (size > kInlineTextBytes) return a == b;
  if (size >= 8) return detail::same_ends<std::uint64_t>(a.data(), b.data(), size);
  if (size >= 4) return detail::same_ends<std::uint32_t>(a.data(), b.data(), size);
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace common::text
