#include "vireo/github/regex/regex.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vireo::github::regex {
namespace {

TEST(Regex, FindAndRemove) {
  const auto word = Regex::compile("^```(\\w*)");
  ASSERT_TRUE(word.has_value()) << word.error();
  const auto match = word->find("```caf\xC3\xA9 x");
  ASSERT_TRUE(match.has_value());
  ASSERT_TRUE(match->has_value());
  const Span group = *(*match)->groups.at(1);
  EXPECT_EQ(group.end - group.begin, 5u) << "\\w takes its Unicode meaning";
  EXPECT_FALSE(*word->find("no fence"));

  const auto tags = Regex::compile("(?i)</?summary[^>]*>");
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(tags->remove_all("<Summary a=1>Logs</SUMMARY> x"), "Logs x");
}

TEST(Regex, Errors) {
  const auto bad = Regex::compile("(");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "missing closing parenthesis at offset 1");

  const auto catastrophic = Regex::compile("(a+)+$");
  ASSERT_TRUE(catastrophic.has_value());
  const auto hit = catastrophic->find(std::string(40, 'a') + "b");
  ASSERT_FALSE(hit.has_value());
  EXPECT_TRUE(hit.error().limit_hit);
}

}  // namespace
}  // namespace vireo::github::regex
