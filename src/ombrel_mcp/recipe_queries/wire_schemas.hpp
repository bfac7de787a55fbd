#pragma once
// The JSON Schemas (2020-12) the recipe tools publish: each tool's argument record as its input
// schema, and the union of its success record and the error envelope as its output schema, with
// every record under "$defs" and no root title. Each is made once per process; thread-safe.
#include <memory>

#include "common/json/value.hpp"

namespace ombrel_mcp::recipe_queries {

const std::shared_ptr<const common::json::Value>& list_recipe_queries_input_schema();
const std::shared_ptr<const common::json::Value>& run_recipe_query_input_schema();
// The root is {"anyOf": [success, RecipeErrorEnvelope], "type": "object"}.
const common::json::Value& list_recipe_queries_output_schema();
const common::json::Value& run_recipe_query_output_schema();

}  // namespace ombrel_mcp::recipe_queries
