/*
 * Checks the cache that sits in front of the Cypher parser, using the real parser as the function
 * it calls on a miss. Tests read the cache's own counters (parses made, entries held, insertion
 * order) to tell a hit from a miss, and compare queries by their debug strings. Each test but the
 * last builds its own cache, so its counts start from zero; the last one goes through the cache
 * shared by the whole process.
 */
#include "ombrel/graph/languages/cypher/parse_cache.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel/graph/languages/cypher/query_hash.hpp"

namespace ombrel::graph::languages::cypher {
namespace {

std::string text_of(int i) { return "RETURN " + std::to_string(i); }

TEST(CypherParseCache, SecondCallCopiesWithoutParsing) {
  ParseCache cache(&parser::parse_cypher);
  auto first = cache.get("MATCH (n) RETURN n");
  ASSERT_TRUE(first.has_value());
  auto second = cache.get("MATCH (n) RETURN n");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(cache.parse_count(), 1u);
  EXPECT_EQ(ast::debug_string(*second), ast::debug_string(*first));

  // Changing a returned query must not reach the stored one. If both shared storage, the third
  // result would come back without its MATCH and RETURN clauses.
  first->clauses.clear();
  first->optimizer_tags.push_back("rewritten");
  auto third = cache.get("MATCH (n) RETURN n");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(ast::debug_string(*third), ast::debug_string(*second));
  EXPECT_EQ(third->clauses.size(), 2u);
}

TEST(CypherParseCache, TextsAreKeysAsWritten) {
  ParseCache cache(&parser::parse_cypher);
  for (const char* text : {"RETURN 1", "RETURN  1", "return 1", "RETURN 1 "}) ASSERT_TRUE(cache.get(text).has_value());
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache.parse_count(), 4u);
}

TEST(CypherParseCache, ErrorsAreNeverKept) {
  ParseCache cache(&parser::parse_cypher);
  for (int i = 0; i < 3; ++i) {
    auto result = cache.get("RETURN 'abc");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Cypher syntax error: Unterminated string literal: 'abc");
  }
  EXPECT_EQ(cache.parse_count(), 3u);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(CypherParseCache, EvictsByFirstInsertion) {
  ParseCache cache(&parser::parse_cypher);
  // Fills the cache exactly: "RETURN 0" to "RETURN 255" are 256 distinct keys.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(cache.get(text_of(i)).has_value());
  ASSERT_TRUE(cache.get(text_of(0)).has_value());  // a hit does not refresh the entry
  EXPECT_EQ(cache.parse_count(), 256u);
  // The 257th key pushes out "RETURN 0", the oldest insertion. Eviction by last use would have
  // dropped "RETURN 1" here, because 0 was just hit.
  ASSERT_TRUE(cache.get(text_of(256)).has_value());
  EXPECT_EQ(cache.size(), 256u);
  EXPECT_FALSE(cache.contains(text_of(0)));
  for (int i = 1; i <= 256; ++i) EXPECT_TRUE(cache.contains(text_of(i))) << i;
  const auto order = cache.insertion_order();
  EXPECT_EQ(order.front(), hash_query(text_of(1)));
  EXPECT_EQ(order.back(), hash_query(text_of(256)));
}

TEST(CypherParseCache, ConcurrentHitsAndMissesStayConsistent) {
  ParseCache cache(&parser::parse_cypher);
  std::vector<std::string> texts;
  std::vector<std::string> fresh;
  // 300 texts exceed the capacity, so evictions and repeated misses go on while the threads run.
  for (int i = 0; i < 300; ++i) {
    texts.push_back("MATCH (n) WHERE n.x = " + std::to_string(i) + " RETURN n");
    fresh.push_back(ast::debug_string(*parser::parse_cypher(texts.back())));
  }
  // Each thread writes only its own slot, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 300; ++k) {
          const int i = (k * (2 * t + 1) + round * 37) % 300;
          auto result = cache.get(texts[i]);
          if (!result || ast::debug_string(*result) != fresh[i]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << t;
  const auto order = cache.insertion_order();
  EXPECT_LE(cache.size(), ParseCache::kCapacity);
  EXPECT_EQ(order.size(), cache.size());
  // A duplicate hash would shrink the set, as when two threads miss on one text and both insert
  // it.
  EXPECT_EQ(std::set<std::uint64_t>(order.begin(), order.end()).size(), order.size());
}

TEST(CypherParseCache, ProcessWideCacheServesCopies) {
  auto query = parse_cypher_cached("RETURN 42 AS answer");
  ASSERT_TRUE(query.has_value());
  EXPECT_TRUE(parse_cache().contains("RETURN 42 AS answer"));
  EXPECT_EQ(ast::debug_string(*query), ast::debug_string(*parse_cypher_cached("RETURN 42 AS answer")));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher
