#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ombrel::graph::storage::detail {

// The eight (or four) bytes at `at`, in the machine's order.
inline std::uint64_t word_at(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}
inline std::uint32_t half_word_at(const char* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether `a` and `b` hold the same bytes. Texts of up to 32 bytes, as type names are, are
// compared in line by a few word loads that stay inside both texts (two that overlap in the
// middle cover any length from a word to two), longer ones by memcmp: for a caller that
// compares one short name per row, where a call to memcmp costs more than the compare.
inline bool same_short_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n > 32) return std::memcmp(x, y, n) == 0;
  if (n > 16) {
    return ((word_at(x) ^ word_at(y)) | (word_at(x + 8) ^ word_at(y + 8)) | (word_at(x + n - 16) ^ word_at(y + n - 16)) |
            (word_at(x + n - 8) ^ word_at(y + n - 8))) == 0;
  }
  if (n >= 8) return ((word_at(x) ^ word_at(y)) | (word_at(x + n - 8) ^ word_at(y + n - 8))) == 0;
  if (n >= 4) return ((half_word_at(x) ^ half_word_at(y)) | (half_word_at(x + n - 4) ^ half_word_at(y + n - 4))) == 0;
  // One to three bytes: the first, middle and last byte are all of them.
  return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
}

}  // namespace ombrel::graph::storage::detail
