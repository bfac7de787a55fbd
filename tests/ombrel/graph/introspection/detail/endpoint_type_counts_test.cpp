#include "ombrel/graph/introspection/detail/endpoint_type_counts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace ombrel::graph::introspection::detail {
namespace {

using storage::InternedKey;
using Fields = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, bool, bool>;

Fields fields_of(const EndpointTypes& key) {
  return {key.conn.value, key.source.value, key.target.value, key.has_source, key.has_target};
}

// 378 keys drawn from 90 distinct ones, among them keys that differ only in an end's flag (a
// typeless end beside an end whose type key is zero), so the table doubles from its first 64
// cells twice; every count is the one a plain map counts.
TEST(EndpointTypeCounts, CountsWhatAPlainMapCountsAcrossGrowth) {
  EndpointTypeCounts counts;
  std::map<Fields, std::uint64_t> expected;
  for (std::uint64_t i = 0; i < 378; ++i) {
    const std::uint64_t kind = (i * 37) % 90;
    EndpointTypes key;
    key.conn = InternedKey{InternedKey::from_name("C").value + kind % 3};
    key.source = InternedKey{kind % 5 == 0 ? 0 : InternedKey::from_name("S").value * (kind % 5)};
    key.target = InternedKey{(kind / 15) << 40};
    key.has_source = kind % 10 != 0;
    key.has_target = (kind / 3) % 5 != 0 || kind % 2 == 0;
    counts.add(key);
    ++expected[fields_of(key)];
  }
  ASSERT_EQ(expected.size(), 90u) << "the fixture makes 90 distinct keys";
  std::map<Fields, std::uint64_t> counted;
  for (const EndpointTypeCounts::Entry& entry : counts.entries()) {
    EXPECT_TRUE(counted.emplace(fields_of(entry.key), entry.count).second) << "a key listed twice";
  }
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(counts.size(), 90u);
}

}  // namespace
}  // namespace ombrel::graph::introspection::detail
