/*
 * Checks UUID text from fixed bits first, where the result is exact, and then random output, where
 * the tests look at shape, range and distinctness.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {
namespace {

bool lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ScalarSupport, UuidTextSetsVersionAndVariant) {
  EXPECT_EQ(uuid_text(0, 0), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(uuid_text(~0ull, ~0ull), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  // The hex digit c gives way to version 4, and the top two bits of f (1111) become 10, which
  // makes b (1011).
  EXPECT_EQ(uuid_text(0x0123456789abcdefull, 0xfedcba9876543210ull), "01234567-89ab-4def-bedc-ba9876543210");
}

TEST(ScalarSupport, RandomUuidsAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string uuid = random_uuid();
    // substr throws when its start lies past the end, so the length must hold before the groups
    // are cut.
    ASSERT_EQ(uuid.size(), 36u);
    const std::string groups[] = {uuid.substr(0, 8), uuid.substr(9, 4), uuid.substr(14, 4), uuid.substr(19, 4),
                                  uuid.substr(24, 12)};
    for (const std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[dash], '-') << uuid;
    for (const std::string& group : groups) EXPECT_TRUE(lower_hex(group)) << uuid;
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(ScalarSupport, RandomUnitStaysInRangeAndThreadsDrawApart) {
  for (int i = 0; i < 10000; ++i) {
    const double x = next_random_unit();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
  }
  // Each thread writes a slot of its own, read after both joins. Generators that started from the
  // same state would give equal first draws.
  std::uint64_t first[2] = {};
  std::thread a([&] { first[0] = next_random_u64(); });
  std::thread b([&] { first[1] = next_random_u64(); });
  a.join();
  b.join();
  EXPECT_NE(first[0], first[1]);
  EXPECT_NE(first[0], 0u);
  const auto [high, low] = next_random_u128_halves();
  EXPECT_NE(high, low);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
