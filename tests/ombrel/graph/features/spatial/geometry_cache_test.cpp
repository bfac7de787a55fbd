/*
 * Exercises parse_wkt_cached, which looks a text up in a GeometryCache and parses it on a miss.
 * Comparing get() tells a hit, which gives the same object, from a second parse. The tests also
 * read entries and key_bytes to see what was stored, including after use by several threads and at
 * a byte limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/features/spatial/geometry.hpp"
#include "ombrel/graph/features/spatial/geometry_cache.hpp"
#include "ombrel/graph/features/spatial/wkt_reader.hpp"
#include "ombrel/graph/features/spatial/wkt_writer.hpp"

namespace ombrel::graph::features::spatial {
namespace {

using dir_graph::GeometryCache;

TEST(GeometryCache, OneTextGivesOneGeometry) {
  GeometryCache cache;
  const auto first = parse_wkt_cached(cache, "POINT(1 2)");
  const auto second = parse_wkt_cached(cache, "POINT(1 2)");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(write_wkt(**first), "POINT(1 2)");

  // The key is the exact text: a trailing blank is another entry.
  const auto blank = parse_wkt_cached(cache, "POINT(1 2) ");
  ASSERT_TRUE(blank);
  EXPECT_NE(blank->get(), first->get());
  EXPECT_EQ(**blank, **first);
  EXPECT_EQ(cache.entries.size(), 2u);
  // key_bytes sums the lengths of the stored texts, here 10 + 11 = 21.
  EXPECT_EQ(cache.key_bytes, std::string("POINT(1 2)POINT(1 2) ").size());
}

TEST(GeometryCache, BadTextIsNeverStored) {
  GeometryCache cache;
  // The second attempt asks again for a text that already failed; both must report what parse_wkt
  // itself reports.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto parsed = parse_wkt_cached(cache, "POINT(1");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), parse_wkt("POINT(1").error());
  }
  EXPECT_TRUE(cache.entries.empty());
  EXPECT_EQ(cache.key_bytes, 0u);
}

TEST(GeometryCache, GraphCopiesShareIt) {
  dir_graph::DirGraph graph;
  auto copy = graph.clone();
  ASSERT_TRUE(copy);
  const auto from_graph = parse_wkt_cached(*graph.geometry_cache, "LINESTRING(0 0,1 1)");
  const auto from_copy = parse_wkt_cached(*copy->geometry_cache, "LINESTRING(0 0,1 1)");
  ASSERT_TRUE(from_graph && from_copy);
  EXPECT_EQ(from_graph->get(), from_copy->get());
}

TEST(GeometryCache, ThreadsAgree) {
  GeometryCache cache;
  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) texts.push_back("POINT(" + std::to_string(i) + " " + std::to_string(-i) + ")");
  std::vector<std::vector<std::string>> seen(8);
  std::vector<std::thread> threads;
  // Each thread appends only to its own seen[t], and seen has its full size before the first
  // thread starts, so the results need no lock. They are read only after join.
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (const std::string& text : texts) {
          const auto parsed = parse_wkt_cached(cache, text);
          seen[t].push_back(parsed ? write_wkt(**parsed) : parsed.error());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& results : seen) {
    ASSERT_EQ(results.size(), texts.size() * 20);
    // Result 130 comes from text 130 % 64 = 2 in the third round. The texts are already in the
    // form write_wkt gives, so they compare directly.
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], texts[i % texts.size()]);
  }
  EXPECT_EQ(cache.entries.size(), texts.size());
  for (const std::string& text : texts) {
    const auto again = parse_wkt_cached(cache, text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), cache.entries.find(text)->second.get());
  }
}

TEST(GeometryCache, StopsGrowingAtItsBound) {
  GeometryCache cache;
  constexpr std::size_t kLimit = 40;  // four keys of ten bytes
  for (int i = 0; i < 10; ++i) {
    const std::string text = "POINT(" + std::to_string(i) + " 9)";
    ASSERT_EQ(text.size(), 10u);
    // A fifth key would bring the total to 50 bytes, so from there on the call still succeeds but
    // its geometry is not stored.
    const auto parsed = parse_wkt_cached(cache, text, kLimit);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(write_wkt(**parsed), text);
  }
  EXPECT_EQ(cache.entries.size(), 4u);
  EXPECT_EQ(cache.key_bytes, kLimit);
  // The stored texts still hit; the others are parsed anew each time.
  EXPECT_EQ(parse_wkt_cached(cache, "POINT(0 9)", kLimit)->get(), parse_wkt_cached(cache, "POINT(0 9)", kLimit)->get());
  // Both results live until the comparison ends, so the two geometries exist at once and cannot
  // share an address.
  EXPECT_NE(parse_wkt_cached(cache, "POINT(7 9)", kLimit)->get(), parse_wkt_cached(cache, "POINT(7 9)", kLimit)->get());
  EXPECT_EQ(cache.entries.size(), 4u);
}

}  // namespace
}  // namespace ombrel::graph::features::spatial
