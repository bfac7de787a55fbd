/*
 * Checks crc32c against known values and against a slow bit-by-bit reference, then checks the two
 * ways of building a checksum from parts. Passing an earlier result as the second argument
 * continues it over the following bytes, while crc32c_combine joins two checksums computed
 * independently. Random inputs come from fixed seeds, so a failure repeats on the next run.
 */
#include "common/hash/crc32c.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace common::hash {
namespace {

std::vector<std::uint8_t> crc_bytes(std::size_t n, std::uint8_t (*byte)(std::size_t)) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = byte(i);
  return out;
}

// The definition: one bit at a time, least significant first.
std::uint32_t bitwise(std::span<const std::uint8_t> in) {
  // Starting from all ones and inverting at the end makes empty input give 0, the value the
  // "empty" case expects.
  std::uint32_t c = 0xFFFFFFFFu;
  for (const std::uint8_t b : in) {
    c ^= b;
    // The low bit shifted out decides whether the polynomial is folded in, which is why the
    // constant is in reflected form.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return ~c;
}

std::vector<std::uint8_t> random_bytes(std::size_t n, std::mt19937_64& rng) {
  std::vector<std::uint8_t> out(n);
  for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

TEST(Crc32c, MatchesTheStandardCheckValues) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t crc;
  };
  const std::string_view digits = "123456789";
  const Case cases[] = {
      {"empty", {}, 0},
      {"digits", {digits.begin(), digits.end()}, 0xE3069283u},
      {"32 zeros", std::vector<std::uint8_t>(32, 0), 0x8A9136AAu},
      {"32 ones", std::vector<std::uint8_t>(32, 0xFF), 0x62A8AB43u},
      {"ascending", crc_bytes(32, [](std::size_t i) { return static_cast<std::uint8_t>(i); }), 0x46DD794Eu},
      {"descending", crc_bytes(32, [](std::size_t i) { return static_cast<std::uint8_t>(31 - i); }), 0x113FDB5Cu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crc32c(c.bytes), c.crc);
  }
}

TEST(Crc32c, ContinuesAcrossEverySplitAndAgreesWithTheBitwiseDefinition) {
  // The cast keeps the low byte: index 37 gives 259, stored as 3.
  const auto bytes = crc_bytes(100, [](std::size_t i) { return static_cast<std::uint8_t>(i % 251 * 7); });
  const std::span<const std::uint8_t> all(bytes);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(crc32c(all.first(n)), bitwise(all.first(n)));
    // At n = 0 the seed is the checksum of nothing, and at n = 100 the rest is empty and must
    // return the seed unchanged.
    EXPECT_EQ(crc32c(all.subspan(n), crc32c(all.first(n))), crc32c(all));
  }
}

// Inputs long enough for every blocking of the instruction path (blocks of three stripes of
// 8192 and of 256 bytes, then single words and bytes), at every alignment of their start.
TEST(Crc32c, AgreesWithTheBitwiseDefinitionAtEveryBlockBoundaryAndAlignment) {
  std::mt19937_64 rng(7);
  // The sizes sit around the block lengths 3 * 256 = 768 and 3 * 8192 = 24576. For example, 25351
  // is 24576 + 768 + 7, one block of either kind and seven single bytes.
  std::vector<std::size_t> sizes = {0,     1,     7,     8,     9,     767,   768,   769,   1543,
                                    24575, 24576, 24577, 25344, 25351, 49152, 49920, 50687, 74500};
  for (int i = 0; i < 12; ++i) sizes.push_back(rng() % 80000);
  // A size is at most 79999 and an offset at most 7, so 80008 bytes hold each subspan.
  const auto bytes = random_bytes(80000 + 8, rng);
  for (const std::size_t size : sizes) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      SCOPED_TRACE(testing::Message() << size << " bytes at offset " << offset);
      const auto input = std::span<const std::uint8_t>(bytes).subspan(offset, size);
      EXPECT_EQ(crc32c(input), bitwise(input));
    }
  }
}

TEST(Crc32c, CombineJoinsTheResultsOfTwoParts) {
  std::mt19937_64 rng(3);
  const auto bytes = random_bytes(60000, rng);
  const std::span<const std::uint8_t> all(bytes);
  const std::uint32_t whole = crc32c(all);
  // The splits 0 and 60000 leave one part empty.
  for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{4096},
                                  std::size_t{24576}, std::size_t{59999}, std::size_t{60000}}) {
    SCOPED_TRACE(split);
    // The third argument is the length of the second part, which its checksum alone does not
    // reveal.
    EXPECT_EQ(crc32c_combine(crc32c(all.first(split)), crc32c(all.subspan(split)), all.size() - split), whole);
  }
  const std::string_view digits = "123456789";
  const auto digit = [&](std::size_t from, std::size_t to) {
    return crc32c({reinterpret_cast<const std::uint8_t*>(digits.data()) + from, to - from});
  };
  // Joins "1234" and "56789", hence the length 5. The result is the check value of the "digits"
  // case above.
  EXPECT_EQ(crc32c_combine(digit(0, 4), digit(4, 9), 5), 0xE3069283u);
}

}  // namespace
}  // namespace common::hash
