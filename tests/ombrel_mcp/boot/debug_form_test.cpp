/*
 * Parses small JSON texts and checks the form debug_form gives them: the kind of the value, then
 * its JSON without optional blanks.
 */
#include "ombrel_mcp/boot/debug_form.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/json/value.hpp"

namespace ombrel_mcp::boot {
namespace {

TEST(DebugForm, ShowsKindAndCompactJson) {
  struct Case {
    const char* json;
    std::string shown;
  };
  // Null shows its kind alone. Numbers keep their spelling, so -1.5e3 is not turned into -1500.
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean true"},
      {"7", "number 7"},
      {"-1.5e3", "number -1.5e3"},
      {R"("x \"y\"")", R"(string "x \"y\"")"},
      {"[1, 2]", "array [1,2]"},
      {R"({"a": [1, {"b": null}]})", R"(object {"a":[1,{"b":null}]})"},
      {"{}", "object {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = common::json::Value::parse(c.json);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(debug_form(*value), c.shown);
  }
}

}  // namespace
}  // namespace ombrel_mcp::boot
