#include "vireo/server/source/ignore.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vireo::server::source::ignore {
namespace {

// The same rules and rows as tests/python/test_ignore_rules.py, which checks them against git.
constexpr const char* kRules = "# build output\n*.log\n!keep.log\nbuild/\n/top\na/**/b\n**/x\n\\#name\ndir/*.c\n\n";

TEST(Ignore, Table) {
  const Rules rules = Rules::parse(kRules);
  const struct {
    const char* path;
    bool is_dir;
    bool ignored;
  } cases[] = {
      {"app.log", false, true},      {"sub/app.log", false, true},  {"keep.log", false, false},
      {"sub/keep.log", false, false}, {"build", true, true},        {"build", false, false},
      {"sub/build", true, true},     {"top", false, true},          {"sub/top", false, false},
      {"a/b", false, true},          {"a/q/r/b", false, true},      {"c/a/b", false, false},
      {"x", false, true},            {"deep/er/x", false, true},    {"#name", false, true},
      {"name", false, false},        {"dir/m.c", false, true},      {"dir/sub/m.c", false, false},
      {"other/dir/m.c", false, false}, {"readme.md", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(rules.decide(c.path, c.is_dir).value_or(false), c.ignored);
  }
}

TEST(Ignore, PatternForms) {
  const struct {
    const char* rules;
    const char* path;
    std::optional<bool> decision;
  } cases[] = {
      {"a.txt  \n", "a.txt", true},          // trailing spaces dropped
      {"a\\ \n", "a ", true},                // an escaped one kept
      {"abc/**\n", "abc/d/e", true},         // "**" at the end: everything inside
      {"[!a]b\n", "cb", true},               // a negated class
      {"[!a]b\n", "ab", std::nullopt},
      {"[ab\nz\n", "z", true},               // an unclosed class is skipped, the next rule stays
      {"[ab\n", "[ab", std::nullopt},
      {"\\!x\n", "!x", true},                // an escaped "!" is literal
      {"*.c\n!*.c\n", "m.c", false},         // the last matching rule decides
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rules) + " / " + c.path);
    EXPECT_EQ(Rules::parse(c.rules).decide(c.path, false), c.decision);
  }
}

}  // namespace
}  // namespace vireo::server::source::ignore
