#include "vireo/server/manifest/detail/section_reads.hpp"

#include <utility>

#include "vireo/server/manifest/yaml_to_json.hpp"

namespace vireo::server::manifest::detail {

std::unexpected<ManifestError> fail(const std::filesystem::path& path, std::string message) {
  return std::unexpected(ManifestError::at(path, std::move(message)));
}

std::expected<std::optional<common::json::Value>, ManifestError> optional_json_object(
    const YamlNode* value, std::string message, const std::filesystem::path& path) {
  if (is_absent_or_null(value)) return std::nullopt;
  if (value->as_mapping() == nullptr) return fail(path, std::move(message));
  auto converted = yaml_to_json(*value);
  if (!converted) return std::unexpected(std::move(converted.error()));
  return *std::move(converted);
}

}  // namespace vireo::server::manifest::detail
