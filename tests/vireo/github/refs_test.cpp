#include "vireo/github/refs.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vireo::github {
namespace {

using Json = nlohmann::json;

// The related_refs that the thread a/b#5 with `body` gets, as "repo#number" texts.
std::vector<std::string> related_of(Json record) {
  select_related_refs(record, "a/b", 5);
  std::vector<std::string> refs;
  if (!record.contains("related_refs")) return refs;
  for (const Json& ref : record["related_refs"]) {
    EXPECT_EQ(ref.size(), 2u);
    refs.push_back(ref["repo"].get<std::string>() + "#" + std::to_string(ref["number"].get<std::uint64_t>()));
  }
  return refs;
}

std::vector<std::string> related_in_body(const std::string& body) { return related_of(Json{{"body", body}}); }

TEST(Refs, Table) {
  const struct {
    std::string body;
    std::vector<std::string> refs;
  } cases[] = {
      {"Fixed in #12.", {"a/b#12"}},
      {"see #5", {}},
      {"foo#12 path/#12 #12abc #12_x #12\u00e9 9#12", {}},
      {"#12.", {"a/b#12"}},
      {"(#7) and #8", {"a/b#7", "a/b#8"}},
      {"x/y#3 and https://github.com/x/y/issues/3", {"x/y#3"}},
      {"see [it](https://github.com/x/y/pull/7/files)", {"x/y#7"}},
      {"https://github.com/x/y/discussions/7", {}},
      {"http://github.com/x/y/issues/4", {"x/y#4"}},
      {"https://github.com/x/y/blob/main/README.md#12", {"main/README.md#12"}},
      {"https://github.com/x/y/issues/12abc", {"x/y#12"}},
      {"x/y#12abc", {}},
      {"Org/Repo#1 org/repo#1", {"Org/Repo#1", "org/repo#1"}},
      {"a/b#10 a/b#9", {"a/b#9", "a/b#10"}},
      {"#18446744073709551616 #99999999999999999999 and #18446744073709551615", {"a/b#18446744073709551615"}},
      {"#\u0661\u0662 (Arabic-Indic digits)", {}},
      {"```\n#3\n```", {"a/b#3"}},
      {"#1 #2 #3 #4 #5 #6 #7 #8 #9 #10 #11 #12 #13", {"a/b#1", "a/b#2", "a/b#3", "a/b#4", "a/b#6", "a/b#7", "a/b#8", "a/b#9",
                                                       "a/b#10", "a/b#11"}},
  };
  for (const auto& c : cases) EXPECT_EQ(related_in_body(c.body), c.refs) << c.body;
}

TEST(Refs, OrderIsRepositoryThenNumber) {
  EXPECT_EQ(related_in_body("c/d#1 a/b#12 a/b#9 a/b#10 a/b#11 a/b#13 a/b#14 a/b#15 a/b#16 a/b#17 a/b#18 a/b#19"),
            (std::vector<std::string>{"a/b#9", "a/b#10", "a/b#11", "a/b#12", "a/b#13", "a/b#14", "a/b#15", "a/b#16",
                                      "a/b#17", "a/b#18"}));
}

TEST(Refs, TextsAndTimeline) {
  const Json record = {
      {"title", "#1 in the title"},
      {"body", 5},
      {"comments", Json::array({{{"body", "#2"}, {"replies", Json::array({{{"body", "#3"}}, "#99"})}}, "#98"})},
      {"reviews",
       Json::array({{{"body", nullptr},
                     {"inline_comments",
                      Json::array({{{"body", "#4"}, {"diff_hunk", "#97"}, {"replies", Json::array({{{"body", "#6"}}})}}})}}})},
      {"files", Json::array({{{"patch", "#96"}}})},
      {"referenced_by", Json::array({{{"event", "cross-reference"}, {"source_number", 8}},
                                     {{"event", "cross-reference"}, {"source_number", 3}, {"source_repo", "x/y"}},
                                     {{"event", "cross-referenced"}, {"source_number", 9}},
                                     {{"event", "cross-reference"}, {"source_number", -2}}})},
  };
  EXPECT_EQ(related_of(record), (std::vector<std::string>{"a/b#2", "a/b#3", "a/b#4", "a/b#6", "a/b#8", "x/y#3"}));
}

TEST(Refs, UrlOfACrossReference) {
  const std::string url = "https://github.com/Org/Name/issues/4";
  const auto match = URL_RE().find(url);
  ASSERT_TRUE(match.has_value() && match->has_value());
  const auto& group = *(**match).groups.at(1);
  EXPECT_EQ(url.substr(group.begin, group.end - group.begin), "Org/Name");
  const auto miss = URL_RE().find("see https://github.com/Org/Name/issues/4");
  ASSERT_TRUE(miss.has_value());
  EXPECT_FALSE(miss->has_value());
}

}  // namespace
}  // namespace vireo::github
