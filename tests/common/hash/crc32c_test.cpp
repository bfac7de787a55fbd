#include "common/hash/crc32c.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace common::hash {
namespace {

std::vector<std::uint8_t> crc_bytes(std::size_t n, std::uint8_t (*byte)(std::size_t)) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = byte(i);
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
  const auto bytes = crc_bytes(100, [](std::size_t i) { return static_cast<std::uint8_t>(i % 251 * 7); });
  const auto bitwise = [](std::span<const std::uint8_t> in) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const std::uint8_t b : in) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    }
    return ~c;
  };
  const std::span<const std::uint8_t> all(bytes);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(crc32c(all.first(n)), bitwise(all.first(n)));
    EXPECT_EQ(crc32c(all.subspan(n), crc32c(all.first(n))), crc32c(all));
  }
}

}  // namespace
}  // namespace common::hash
