/*
 * Checks a bounded cache of compiled regular expressions and the compile function behind it. The
 * cache drops patterns in order of insertion, hands out shared ownership so that an evicted
 * expression stays usable, and keeps no trace of a pattern that failed to compile.
 */
#include "ombrel/graph/languages/cypher/executor/values/regex_cache.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <string>

namespace ombrel::graph::languages::cypher::executor {
namespace {

// Gives a different pattern for each i; for 0 it is "p0x*", which fully matches "p0xx".
std::string numbered_pattern(int i) { return fmt::format("p{}x*", i); }

TEST(RegexCache, EvictsTheOldestInsertedAtThe129thPattern) {
  RegexCache cache;
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(cache.get_or_compile(numbered_pattern(i)).has_value());
  EXPECT_EQ(cache.size(), RegexCache::kCapacity);
  const SharedRegex first = *cache.get_or_compile(numbered_pattern(0));  // a hit refreshes nothing
  EXPECT_EQ(cache.size(), 128u);

  // Patterns 0 to 127 fill the cache, so 128 pushes one out. It must be 0, despite the hit just
  // before.
  ASSERT_TRUE(cache.get_or_compile(numbered_pattern(128)).has_value());
  EXPECT_EQ(cache.size(), 128u);
  EXPECT_FALSE(cache.contains(numbered_pattern(0)));
  EXPECT_TRUE(cache.contains(numbered_pattern(1)));
  EXPECT_TRUE(cache.contains(numbered_pattern(128)));
  EXPECT_TRUE(RE2::FullMatch("p0xx", *first)) << "a holder keeps its expression after eviction";

  // Pattern 0 is now the newest, so putting it back evicts 1, the oldest left.
  ASSERT_TRUE(cache.get_or_compile(numbered_pattern(0)).has_value());
  EXPECT_FALSE(cache.contains(numbered_pattern(1)));
}

TEST(RegexCache, AHitReturnsTheStoredExpressionAndAFailureStoresNothing) {
  RegexCache cache;
  const SharedRegex stored = *cache.get_or_compile("a+");
  EXPECT_EQ(cache.get_or_compile("a+")->get(), stored.get());
  EXPECT_NE(cache.get_or_compile("a+ ")->get(), stored.get()) << "the key is the exact text";

  // The minimum 2 exceeds the maximum 1, so compilation fails; the size stays at 2, for "a+" and
  // "a+ ".
  const RegexResult failed = cache.get_or_compile("a{2,1}");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "invalid repetition size: {2,1}");
  EXPECT_FALSE(cache.contains("a{2,1}"));
  EXPECT_EQ(cache.size(), 2u);
}

TEST(RegexCache, CompiledProgramsAreLimitedToTwoMebibytes) {
  // A letter class repeated 200 times compiles under the engine's default 8 MiB, not under 2.
  EXPECT_TRUE(compile_regex("\\pL{100}").has_value());
  const RegexResult large = compile_regex("\\pL{200}");
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error(), "pattern too large - compile failed");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
