/*
 * Pins how json_to_value turns JSON into a Value, including number ranges, non-finite numbers and
 * nesting depth. The table compares debug texts, and a second test tries both sides of the limit
 * param::kMaxJsonNesting.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/json_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {
namespace {

using datatypes::PropMap;
using datatypes::Value;

TEST(ScalarSupport, JsonToValueTable) {
  struct Case {
    nlohmann::json json;
    Value expected;
  };
  // 9223372036854775807 is the largest int64; one more no longer fits and is expected as a
  // float64. JSON text has no infinity or NaN, so those values are built directly instead of
  // parsed, and they become null even inside a nested list.
  const Case cases[] = {
      {nlohmann::json::parse("1"), Value::int64(1)},
      {nlohmann::json::parse("-9223372036854775808"), Value::int64(std::numeric_limits<std::int64_t>::min())},
      {nlohmann::json::parse("9223372036854775807"), Value::int64(std::numeric_limits<std::int64_t>::max())},
      {nlohmann::json::parse("9223372036854775808"), Value::float64(9223372036854775808.0)},
      {nlohmann::json::parse("1.0"), Value::float64(1.0)},
      {nlohmann::json(std::numeric_limits<double>::infinity()), Value::null()},
      {nlohmann::json(std::nan("")), Value::null()},
      {nlohmann::json::parse("null"), Value::null()},
      {nlohmann::json::array({"a", true, nlohmann::json::array({-std::numeric_limits<double>::infinity()})}),
       Value::list({Value::string("a"), Value::boolean(true), Value::list({Value::null()})})},
      {nlohmann::json::parse(R"({"b": {"c": null}, "a": 2})"),
       Value::map(PropMap::from_borrowed({{"a", Value::int64(2)},
                                          {"b", Value::map(PropMap::from_borrowed({{"c", Value::null()}}))}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json.dump());
    // The debug text names the kind, so an integer 1 cannot pass for a float 1.0.
    EXPECT_EQ(datatypes::debug_string(json_to_value(c.json)), datatypes::debug_string(c.expected));
  }
}

TEST(ScalarSupport, JsonToValueOfTooDeepNestingIsNull) {
  // Exactly kMaxJsonNesting arrays, the innermost one empty, still convert.
  const std::string shallow = std::string(param::kMaxJsonNesting, '[') + std::string(param::kMaxJsonNesting, ']');
  EXPECT_TRUE(json_to_value(nlohmann::json::parse(shallow)).is(datatypes::Kind::List));
  // One array more makes the whole result null, not just the innermost level.
  const std::string deep = "[" + shallow + "]";
  EXPECT_TRUE(json_to_value(nlohmann::json::parse(deep)).is_null());
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
