#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json/value.hpp"
#include "vireo/server/manifest/manifest_error.hpp"
#include "vireo/server/manifest/yaml_node.hpp"

namespace vireo::server::manifest::detail {

// The error `message` at the manifest's `path`.
std::unexpected<ManifestError> fail(const std::filesystem::path& path, std::string message);

// Whether an optional value counts as not given: absent, or an untagged null.
inline bool is_absent(const YamlNode* value) { return value == nullptr || (!value->has_tag() && value->is_null()); }
// Whether an optional value whose tag is looked through counts as not given.
inline bool is_absent_or_null(const YamlNode* value) { return value == nullptr || value->is_null(); }

// The string or boolean of `node` where a tagged value counts as the wrong type; null pointer
// otherwise. Borrows from `node`.
inline const std::string* untagged_string(const YamlNode& node) { return node.has_tag() ? nullptr : node.as_string(); }
inline const bool* untagged_bool(const YamlNode& node) { return node.has_tag() ? nullptr : node.as_bool(); }

// A free-form mapping converted to JSON as written (tag included): none when absent or null;
// `message` when it is no mapping; a conversion error passed on unchanged.
std::expected<std::optional<common::json::Value>, ManifestError> optional_json_object(
    const YamlNode* value, std::string message, const std::filesystem::path& path);

}  // namespace vireo::server::manifest::detail
