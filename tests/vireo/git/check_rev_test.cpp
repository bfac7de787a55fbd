/*
 * Checks which revision strings are accepted for git: ordinary names and UTF-8 pass, while empty
 * strings, a leading dash and control characters are refused.
 */
#include "vireo/git/check_rev.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vireo::git {
namespace {

TEST(CheckRev, Table) {
  struct Case {
    // A std::string, since a C string would end at the embedded NUL.
    std::string rev;
    bool accepted;
  };
  const Case cases[] = {
      {"main", true},
      {"v1.2.3", true},
      {"HEAD~2", true},
      {"a-b", true},
      {"caf\xc3\xa9", true},
      {"", false},
      {"-", false},
      {"--output=/tmp/x", false},
      {"-n1", false},
      {std::string("ma\0in", 5), false},
      {"main\n", false},
      {"a\tb", false},
      {"a\x7f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rev);
    EXPECT_EQ(check_rev(c.rev), c.accepted);
  }
}

}  // namespace
}  // namespace vireo::git
