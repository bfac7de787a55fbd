#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace common::text {

namespace detail {
// The bytes at `at` as one Word, in the machine's order.
template <class Word>
Word word_at(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}
}  // namespace detail

// The longest text same_text compares in line.
inline constexpr std::size_t kInlineTextBytes = 32;

// Whether `a` and `b` hold the same bytes. Texts of up to kInlineTextBytes, such as names,
// short keys and type names compared for every row of a query, are compared in line by a few
// word loads that stay inside both texts (two that overlap in the middle cover any length from
// a word to two); longer ones by memcmp, whose call costs more than a short text's few bytes.
inline bool same_text(std::string_view a, std::string_view b) {
  using detail::word_at;
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n > kInlineTextBytes) return std::memcmp(x, y, n) == 0;
  if (n > 16) {
    return ((word_at<std::uint64_t>(x) ^ word_at<std::uint64_t>(y)) |
            (word_at<std::uint64_t>(x + 8) ^ word_at<std::uint64_t>(y + 8)) |
            (word_at<std::uint64_t>(x + n - 16) ^ word_at<std::uint64_t>(y + n - 16)) |
            (word_at<std::uint64_t>(x + n - 8) ^ word_at<std::uint64_t>(y + n - 8))) == 0;
  }
  if (n >= 8) {
    return ((word_at<std::uint64_t>(x) ^ word_at<std::uint64_t>(y)) |
            (word_at<std::uint64_t>(x + n - 8) ^ word_at<std::uint64_t>(y + n - 8))) == 0;
  }
  if (n >= 4) {
    return ((word_at<std::uint32_t>(x) ^ word_at<std::uint32_t>(y)) |
            (word_at<std::uint32_t>(x + n - 4) ^ word_at<std::uint32_t>(y + n - 4))) == 0;
  }
  // One to three bytes: the first, middle and last byte are all of them.
  return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
}

}  // namespace common::text
