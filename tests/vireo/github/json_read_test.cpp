#include "vireo/github/json_read.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vireo::github {
namespace {

using Json = nlohmann::json;

TEST(JsonRead, Table) {
  const Json value = Json::parse(
      R"({"n": 3, "neg": -1, "frac": 2.5, "text": "3", "big": 18446744073709551615, "s": "x",
          "user": {"login": ""}, "author": {"login": 5}, "actor": null, "body": " \u3000 "})");
  EXPECT_EQ(unsigned_of(value, "n"), 3u);
  EXPECT_EQ(unsigned_of(Json{{"n", 3}}, "n"), 3u);  // a signed integer built in code
  EXPECT_EQ(unsigned_of(value, "big"), 18446744073709551615u);
  for (const char* key : {"neg", "frac", "text", "missing"}) EXPECT_EQ(unsigned_of(value, key), std::nullopt) << key;
  EXPECT_EQ(unsigned_of(Json::array({1}), "n"), std::nullopt);
  EXPECT_EQ(text_or(value, "s", "d"), "x");
  EXPECT_EQ(text_or(value, "n", "d"), "d");
  EXPECT_EQ(text_or(Json("s"), "s", "d"), "d");
  EXPECT_EQ(author_of(value, "user"), "");
  EXPECT_EQ(author_of(value, "author"), "(deleted)");
  EXPECT_EQ(author_of(value, "actor"), "(deleted)");
  EXPECT_TRUE(trimmed_body(value).is_null());
  EXPECT_TRUE(trimmed_body(Json{{"body", 5}}).is_null());
  EXPECT_EQ(trimmed_body(Json{{"body", "\n a  b \u2003"}}), "a  b");
}

}  // namespace
}  // namespace vireo::github
