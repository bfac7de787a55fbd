#include "ombrel_mcp/recipe_queries/wire.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel_mcp/recipe_queries/errors.hpp"
#include "ombrel_mcp/recipe_queries/json_fixture.hpp"

namespace ombrel_mcp::recipe_queries {
namespace {

using common::json::Value;

TEST(StructuredError, OneTextItemMirroringTheStructuredContent) {
  const RunRecipeQueryArgs request{"r", "q", testing::sorted_json(R"({"z": [1, {"y": 2, "x": 3}], "a": null})"), true};
  const auto answer = structured_error_result(RecipeErrorEnvelope::result_limit_exceeded(request, "RETURN 1", 250));
  ASSERT_TRUE(answer.has_value());
  const auto& result = *answer;
  EXPECT_TRUE(result.is_error);
  ASSERT_TRUE(result.structured_content.has_value());
  ASSERT_EQ(result.content.size(), 1u);
  const Value& item = result.content.front();
  ASSERT_EQ(item.as_object()->size(), 2u) << "only type and text";
  EXPECT_EQ(*item.find("type")->as_string(), "text");
  const std::string& text = *item.find("text")->as_string();
  EXPECT_EQ(text,
            R"({"code":"result_limit_exceeded","cypher":"RETURN 1","details":{"limit":200,"observed_count":250,)"
            R"("query":"q","recipe":"r"},"message":"Recipe query returned 250 rows, exceeding the 200-row MCP )"
            R"(payload limit.","parameters":{"a":null,"z":[1,{"x":3,"y":2}]}})");
  const auto parsed = Value::parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, *result.structured_content);
  EXPECT_EQ(structured_error(RecipeErrorEnvelope::result_limit_exceeded(request, "RETURN 1", 250)).content, result.content);
}

}  // namespace
}  // namespace ombrel_mcp::recipe_queries
