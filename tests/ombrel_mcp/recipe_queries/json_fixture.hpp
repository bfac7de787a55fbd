#pragma once
// JSON values for the schema and validation tests, sorted as the callers hand them over.
#include <gtest/gtest.h>

#include <string_view>

#include "common/json/value.hpp"

namespace ombrel_mcp::recipe_queries::testing {

// The value of the JSON text `text`, its objects sorted by key.
inline common::json::Value sorted_json(std::string_view text) {
  auto parsed = common::json::Value::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error().message());
  return parsed ? parsed->sorted() : common::json::Value();
}

}  // namespace ombrel_mcp::recipe_queries::testing
