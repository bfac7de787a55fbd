#include "ombrel_mcp/recipe_queries/wire.hpp"

#include <utility>

#include "common/json/writer.hpp"

namespace ombrel_mcp::recipe_queries {

using vireo::server::server::CallToolResult;

CallToolResult structured_error(const RecipeErrorEnvelope& envelope) {
  common::json::Value json = to_json(envelope);
  CallToolResult result = CallToolResult::text(json.to_text(common::json::Layout::kCompact), true);
  result.structured_content = std::move(json);
  return result;
}

std::expected<CallToolResult, vireo::protocol::ErrorObject> structured_error_result(RecipeErrorEnvelope envelope) {
  return structured_error(envelope);
}

}  // namespace ombrel_mcp::recipe_queries
