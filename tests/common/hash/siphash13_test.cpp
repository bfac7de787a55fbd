/*
 * Checks SipHash-1-3 under one fixed key against a table of expected results, indexed by message
 * length.
 */
#include "common/hash/siphash13.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

namespace common::hash {
namespace {

TEST(SipHash13, Vectors) {
  // SipHash-1-3 with the key 00 01 .. 0f over the messages 00 01 .. of length 0 to 15.
  constexpr std::uint64_t kVectors[] = {
      0xabac0158050fc4dcULL, 0xc9f49bf37d57ca93ULL, 0x82cb9b024dc7d44dULL, 0x8bf80ab8e7ddf7fbULL,
      0xcf75576088d38328ULL, 0xdef9d52f49533b67ULL, 0xc50d2b50c59f22a7ULL, 0xd3927d989bb11140ULL,
      0x369095118d299a8eULL, 0x25a48eb36c063de4ULL, 0x79de85ee92ff097fULL, 0x70c118c1f94dc352ULL,
      0x78a384b157b4d9a2ULL, 0x306f760c1229ffa7ULL, 0x605aa111c0f95d34ULL, 0xd320d86d2a519956ULL,
  };
  std::string message;
  for (std::size_t length = 0; length < std::size(kVectors); ++length) {
    // The key bytes 00 to 0f are given as two little-endian words, so 00 ends up lowest in the
    // first.
    SipHasher13 hasher(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    hasher.write_bytes(message);
    EXPECT_EQ(hasher.finish(), kVectors[length]) << length;
    // Growing after the check means entry 3, for example, is compared for the bytes 00 01 02.
    message += static_cast<char>(length);
  }
}

}  // namespace
}  // namespace common::hash
