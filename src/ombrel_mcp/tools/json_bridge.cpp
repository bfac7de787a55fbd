#include "ombrel_mcp/tools/json_bridge.hpp"

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/json/writer.hpp"
#include "ombrel/param/raw_json.hpp"

namespace ombrel_mcp::tools {
namespace {

constexpr std::string_view kParamsNotObject = "Query parameters must be a JSON object";

// The name of the parameter a failure lies in, as the caller wrote it: the first member name of
// its path, the parameters object being the root.
std::string parameter_name(const ombrel::param::NumberFailure& failure) {
  if (failure.path.empty()) return {};
  const auto* key = std::get_if<ombrel::param::KeySegment>(&failure.path.front());
  return key != nullptr ? key->name : std::string();
}

}  // namespace

nlohmann::json to_engine_json(const common::json::Value& value) {
  return nlohmann::json::parse(value.to_text(common::json::Layout::kCompact));
}

common::json::Value from_engine_json(const nlohmann::json& value) {
  // The text nlohmann writes is JSON that the strict parser reads back.
  return common::json::Value::parse(value.dump()).value_or(common::json::Value());
}

std::expected<ombrel::param::QueryValueMap, std::string> params_from_json(const common::json::Value* object) {
  if (object == nullptr) return ombrel::param::QueryValueMap{};
  if (object->as_object() == nullptr) return std::unexpected(std::string(kParamsNotObject));
  const std::string text = object->to_text(common::json::Layout::kCompact);
  const auto failures = ombrel::param::scan_number_failures(text, {});
  if (failures && !failures->empty()) {
    const ombrel::param::NumberFailure& first = failures->front();
    return std::unexpected(ombrel::param::query_parameter_sentence(parameter_name(first), first.kind));
  }
  auto converted = ombrel::param::json_object_to_query_value_map(nlohmann::json::parse(text));
  if (!converted) return std::unexpected(converted.error().message());
  return std::move(*converted);
}

}  // namespace ombrel_mcp::tools
