#include "ombrel/graph/storage/detail/short_text.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ombrel::graph::storage::detail {
namespace {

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
TEST(SameShortText, EveryLengthTellsEachDifferingByte) {
  EXPECT_TRUE(same_short_text("", ""));
  for (std::size_t n = 1; n <= 40; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    const auto a = text_of(n, 'a');
    const auto b = text_of(n, 'a');
    EXPECT_TRUE(same_short_text({a.get(), n}, {b.get(), n}));
    for (std::size_t at = 0; at < n; ++at) {
      SCOPED_TRACE("byte " + std::to_string(at));
      b[at] ^= 0x20;
      EXPECT_FALSE(same_short_text({a.get(), n}, {b.get(), n}));
      EXPECT_FALSE(same_short_text({b.get(), n}, {a.get(), n}));
      b[at] ^= 0x20;
    }
    EXPECT_FALSE(same_short_text({a.get(), n}, {b.get(), n - 1})) << "a prefix is another text";
  }
}

}  // namespace
}  // namespace ombrel::graph::storage::detail
