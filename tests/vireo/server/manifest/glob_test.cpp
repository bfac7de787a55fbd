/*
 * Tests Glob, which compiles a pattern once and then matches whole names against it. The first
 * table covers matching, the second the errors compile returns, and the last test a pattern that
 * would be very slow under backtracking.
 */
#include "vireo/server/manifest/glob.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vireo::server::manifest {
namespace {

TEST(Glob, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // Matching is case-sensitive and covers the whole name, so "xrepo-a" fails repo-*. A group takes
  // exactly one alternative, which may be empty. A "]" right after "[" and a "-" at the end of a
  // class are literal, as are "}" and "," outside a group. "?" takes one character, not one byte:
  // the two-byte name matches.
  const Case cases[] = {
      {"repo-*", "repo-a", true},   {"repo-*", "repo-", true},    {"repo-*", "docs", false},
      {"repo-*", "Repo-a", false},  {"repo-*", "xrepo-a", false}, {"{a,b}x", "ax", true},
      {"{a,b}x", "bx", true},       {"{a,b}x", "cx", false},      {"{a,b}x", "abx", false},
      {"x{,y}", "x", true},         {"{a*,?b}c", "aqqc", true},   {"{a*,?b}c", "zbc", true},
      {"[!a]b", "ab", false},       {"[!a]b", "bb", true},        {"[^a]b", "ab", false},
      {"[a-c]x", "bx", true},       {"[a-c]x", "dx", false},      {"[]a]", "]", true},
      {"[a-]", "-", true},          {"\\*", "*", true},           {"\\*", "a", false},
      {"[\\]]", "]", true},         {"?", "\xC3\xA9", true},      {"?", "ab", false},
      {"a*b*c", "aXbYbZc", true},   {"a*b*c", "aXbYbZ", false},   {"", "", true},
      {"{a,b}", "a", true},         {"a}", "a}", true},           {"a,b", "a,b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    const auto glob = Glob::compile(c.pattern);
    ASSERT_TRUE(glob.has_value()) << glob.error().message();
    EXPECT_EQ(glob->matches(c.name), c.matches);
  }
}

TEST(Glob, CompileErrors) {
  struct Case {
    const char* pattern;
    const char* message;
  };
  // "[]" is unclosed because its "]" counts as the first member of the class.
  const Case cases[] = {
      {"[abc", "unclosed character class"}, {"[!", "unclosed character class"},
      {"[]", "unclosed character class"},   {"{a,b", "unclosed alternate group"},
      {"{a,{b}}", "nested alternate groups"}, {"abc\\", "dangling escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto glob = Glob::compile(c.pattern);
    ASSERT_FALSE(glob.has_value());
    EXPECT_EQ(glob.error().message(), c.message);
  }
}

// A pattern is run as a set of states, so stars do not multiply the work of a miss.
TEST(Glob, LongRunsOfStars) {
  // Trying every way to share 200 letters among 2000 stars would never end in practice; tracking
  // states takes about 2000 times 200 steps.
  const auto glob = Glob::compile(std::string(2000, '*') + "b");
  ASSERT_TRUE(glob.has_value());
  EXPECT_FALSE(glob->matches(std::string(200, 'a')));
  EXPECT_TRUE(glob->matches(std::string(200, 'a') + "b"));
}

}  // namespace
}  // namespace vireo::server::manifest
