/*
 * Converts in two steps, from the server's JSON to the engine's JSON and from there to its dynamic
 * value, and rewords the engine's error as a message with the failing path.
 */
#include "ombrel_mcp/boot/engine_value.hpp"

#include <nlohmann/json.hpp>

#include "ombrel/param/json_conversion.hpp"
#include "ombrel_mcp/tools/json_bridge.hpp"

namespace ombrel_mcp::boot {

std::expected<ombrel::datatypes::Value, std::string> engine_value_of(const common::json::Value& json) {
  auto value = ombrel::param::json_value_to_ombrel_value(tools::to_engine_json(json));
  if (!value) return std::unexpected("internal error: value at " + value.error().path_text() + " nests too deeply");
  return std::move(*value);
}

}  // namespace ombrel_mcp::boot
