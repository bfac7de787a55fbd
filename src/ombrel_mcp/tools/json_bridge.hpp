#pragma once
// The crossing between the MCP layer's JSON values and the engine's: tool arguments arrive as
// common::json values, while the engine's parameter and result converters speak nlohmann::json.
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/json/value.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace ombrel_mcp::tools {

// The same JSON value on the engine's side, through its compact text. Never fails.
nlohmann::json to_engine_json(const common::json::Value& value);
// The same JSON value on the MCP side, through its compact text. Never fails (the engine's JSON
// holds no NaN or infinity).
common::json::Value from_engine_json(const nlohmann::json& value);

// The engine parameters of a query's `params` object; absent gives the empty map. A number that
// cannot be held exactly is refused as "Query parameter {name} {reason}", `name` the parameter it
// lies in as written; it is read from the object's own text before any conversion, so a literal
// keeps its precision whatever either JSON library would make of it.
[[nodiscard]] std::expected<ombrel::param::QueryValueMap, std::string> params_from_json(
    const common::json::Value* object);

}  // namespace ombrel_mcp::tools
