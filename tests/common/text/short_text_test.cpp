#include "common/text/short_text.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace common::text {
namespace {

// Every length around the word sizes, against a copy and against a copy differing in one byte
// at each position: the words compared must cover every byte.
TEST(SameText, AgreesWithByteComparisonAtEveryLengthAndPosition) {
  for (std::size_t size = 0; size <= 20; ++size) {
    SCOPED_TRACE(size);
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + i));
    const std::string copy = text;
    EXPECT_TRUE(same_text(text, copy));
    EXPECT_FALSE(same_text(text, copy + "x"));
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = copy;
      changed[at] = '\xFF';
      EXPECT_FALSE(same_text(text, changed)) << at;
    }
  }
}

// A text of `n` bytes in a heap block of exactly that size, so that the sanitizer build sees
// any load past either end.
std::unique_ptr<char[]> text_of(std::size_t n, char first) {
  auto bytes = std::make_unique<char[]>(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(first + i % 23);
  return bytes;
}

// Every length from 1 to 40 (the word compares up to 32, memcmp past), equal, and differing in
// one byte only, at each position in turn: the first, the middle and the last byte among them,
// so every load a length uses is the one that tells some pair apart.
TEST(SameText, EveryLengthTellsEachDifferingByteWithinItsOwnBytes) {
  EXPECT_TRUE(same_text("", ""));
  for (std::size_t n = 1; n <= 40; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    const auto a = text_of(n, 'a');
    const auto b = text_of(n, 'a');
    EXPECT_TRUE(same_text({a.get(), n}, {b.get(), n}));
    for (std::size_t at = 0; at < n; ++at) {
      SCOPED_TRACE("byte " + std::to_string(at));
      b[at] ^= 0x20;
      EXPECT_FALSE(same_text({a.get(), n}, {b.get(), n}));
      EXPECT_FALSE(same_text({b.get(), n}, {a.get(), n}));
      b[at] ^= 0x20;
    }
    EXPECT_FALSE(same_text({a.get(), n}, {b.get(), n - 1})) << "a prefix is another text";
  }
}

}  // namespace
}  // namespace common::text
