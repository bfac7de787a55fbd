/*
 * Checks the JSON that the recipe query tools accept and return, comparing exact text so that a
 * changed key order or message shows up. Error and success records become tool results that carry
 * the same data twice, as one text item and as structured content. Input goes the other way: JSON
 * arguments are decoded into typed records or into a fault message. The schemas for both
 * directions are compared with golden files.
 */
#include "ombrel_mcp/recipe_queries/wire.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel_mcp/recipe_queries/errors.hpp"
#include "ombrel_mcp/recipe_queries/json_fixture.hpp"
#include "ombrel_mcp/recipe_queries/wire_schemas.hpp"
#include "vireo/support/tool_call.hpp"
#include "test_data_dir.hpp"

namespace ombrel_mcp::recipe_queries {
namespace {

using common::json::Value;

// Pins the error result for a row count over the limit, 250 observed against 200 allowed. A reader
// may use the text or the structured content, so both have to agree.
TEST(StructuredError, OneTextItemMirroringTheStructuredContent) {
  // The keys are given out of order, z before a and y before x; the text expected below has them
  // sorted at both levels, while the array keeps its order.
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

// The bytes of the golden schema `name`.
std::string golden_schema(std::string_view name) {
  // A file that cannot be opened gives an empty string here, so the schema comparison fails on it
  // instead of passing unnoticed.
  std::ifstream in(std::filesystem::path(CADENTIA_TEST_DATA_DIR) / "ombrel_mcp" / "schemas" /
                   (std::string(name) + ".json"));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Wire, Schemas) {
  const struct {
    const char* name;
    const Value& schema;
  } cases[] = {
      {"ListRecipeQueriesArgs", *list_recipe_queries_input_schema()},
      {"RunRecipeQueryArgs", *run_recipe_query_input_schema()},
      {"ListRecipeQueriesOutput", list_recipe_queries_output_schema()},
      {"RunRecipeQueryOutput", run_recipe_query_output_schema()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The golden files end with a newline, which is added here to the serialized text. The
    // comparison is byte for byte, so a schema change needs its golden file changed with it.
    EXPECT_EQ(c.schema.to_text(common::json::Layout::kPretty) + "\n", golden_schema(c.name));
    EXPECT_EQ(c.schema.find("title"), nullptr);
  }
  const Value& run = *run_recipe_query_input_schema();
  EXPECT_EQ(*run.find("required"), Value::array({Value::string("recipe"), Value::string("query"),
                                                 Value::string("variables")}));
  EXPECT_EQ(*run.find("properties")->find("include_cypher")->find("default"), Value::boolean(false));
  // Pointer equality, not value equality: two calls must hand out the same object.
  EXPECT_EQ(run_recipe_query_input_schema().get(), run_recipe_query_input_schema().get()) << "made once";
}

// Decoding stops at the first fault, so the key that is met first decides the message.
TEST(Wire, Decode) {
  struct Case {
    const char* name;
    std::optional<std::string_view> arguments;  // none: the call has no arguments
    std::string_view fault;                     // empty: decodes
  };
  // The keys reach the decoder sorted. It meets aaa before recipe and reports the unknown key, but
  // meets recipe before zzz and reports the wrong type. Missing fields also surface one at a time:
  // with no arguments at all, recipe is named though query and variables are missing too.
  const Case cases[] = {
      {"no arguments", std::nullopt, "missing field `recipe`"},
      {"no variables", R"({"recipe": "r", "query": "q"})", "missing field `variables`"},
      {"an unknown key before a mistyped one", R"({"recipe": 5, "aaa": 1})",
       "unknown field `aaa`, expected one of `recipe`, `query`, `variables`, `include_cypher`"},
      {"a mistyped key before an unknown one", R"({"zzz": 1, "recipe": 5})",
       "invalid type: integer `5`, expected a string"},
      {"include_cypher null", R"({"recipe": "r", "query": "q", "variables": {}, "include_cypher": null})",
       "invalid type: null, expected a boolean"},
      {"variables not an object", R"({"recipe": "r", "query": "q", "variables": [1]})",
       "invalid type: sequence, expected a map"},
      {"params beside the fields", R"({"recipe": "r", "query": "q", "variables": {}, "params": {}})",
       "unknown field `params`, expected one of `recipe`, `query`, `variables`, `include_cypher`"},
      {"an empty variables object", R"({"recipe": "r", "query": "q", "variables": {}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Absent arguments and an empty object are different inputs, so the optional stays empty
    // instead of being filled with {}.
    const std::optional<Value> arguments =
        c.arguments ? std::optional<Value>(testing::sorted_json(*c.arguments)) : std::nullopt;
    const auto decoded = decode_run_args(arguments);
    if (c.fault.empty()) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_FALSE(decoded->include_cypher) << "absent means false";
      EXPECT_EQ(decoded->variables, Value::object());
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), c.fault);
    }
  }
  // Numbers keep their written form: 1.50 comes back as 1.50, not 1.5, so a variable is not
  // altered on its way through.
  const auto kept = decode_run_args(testing::sorted_json(
      R"({"recipe": "r", "query": "q", "variables": {"b": [1.50], "a": null}, "include_cypher": true})"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->include_cypher);
  EXPECT_EQ(kept->variables.to_text(common::json::Layout::kCompact), R"({"a":null,"b":[1.50]})");

  // The listing has one optional field, and an explicit null counts as absent here, unlike the
  // null include_cypher above, which is rejected.
  const struct {
    const char* name;
    std::string_view arguments;
    std::string_view fault;
  } list_cases[] = {
      {"a null recipe", R"({"recipe": null})", ""},
      {"a second key", R"({"recipe": "r", "verbose": true})", "unknown field `verbose`, expected `recipe`"},
      {"a number", R"({"recipe": 5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : list_cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_list_args(testing::sorted_json(c.arguments));
    if (c.fault.empty()) {
      ASSERT_TRUE(decoded.has_value());
      EXPECT_FALSE(decoded->recipe.has_value());
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), c.fault);
    }
  }
}

// Optional parts are left out of the JSON when unset, not written as null. The columns stay in the
// given order, b before a, because the cells of a row match them by position.
TEST(Wire, SuccessResultLayout) {
  RunRecipeQuerySuccess success{"r", "q", {}, std::nullopt, std::nullopt};
  success.result.columns = {"b", "a"};
  success.result.rows = {{Value::from_u64(1), Value::string("x")}};
  success.result.row_count = 1;
  const auto bare = structured_success(success);  // a copy: the record is used again
  EXPECT_FALSE(bare.is_error);
  EXPECT_EQ(vireo::test_support::text_of(bare),
            R"({"query":"q","recipe":"r","result":{"columns":["b","a"],"row_count":1,"rows":[[1,"x"]]}})");
  EXPECT_EQ(*bare.structured_content, *Value::parse(vireo::test_support::text_of(bare)));
  // Setting the three optional members makes their keys appear, each at its sorted place; the
  // empty diagnostics object is written too, because it is set.
  success.cypher = "RETURN 1";
  success.parameters = testing::sorted_json(R"({"z": 1, "a": {}})");
  success.result.diagnostics = Value::object();
  EXPECT_EQ(vireo::test_support::text_of(structured_success(success)),
            R"({"cypher":"RETURN 1","parameters":{"a":{},"z":1},"query":"q","recipe":"r",)"
            R"("result":{"columns":["b","a"],"diagnostics":{},"row_count":1,"rows":[[1,"x"]]}})");

  // The first recipe has no query list and the second has one, so the queries key must appear for
  // s alone, while query_count is present for both.
  ListRecipeQueriesSuccess listing{{RecipeSummary{"r", "d", 2, std::nullopt},
                                    RecipeSummary{"s", "e", 1, std::vector<RecipeQuerySummary>{
                                                                   {"q", "f", testing::sorted_json(R"({"type":"object"})")}}}}};
  const auto listed = structured_success(listing);
  EXPECT_FALSE(listed.is_error);
  EXPECT_EQ(vireo::test_support::text_of(listed),
            R"({"recipes":[{"description":"d","name":"r","query_count":2},{"description":"e","name":"s",)"
            R"("queries":[{"description":"f","name":"q","parameters":{"type":"object"}}],"query_count":1}]})");
}

}  // namespace
}  // namespace ombrel_mcp::recipe_queries
