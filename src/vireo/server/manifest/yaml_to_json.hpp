#pragma once
#include <expected>

#include "common/json/value.hpp"
#include "vireo/server/manifest/manifest_error.hpp"

namespace vireo::server::manifest {

class YamlNode;

// `node` as a JSON value: objects sorted by key (byte order, the later of two equal keys kept),
// a tagged node as a one-entry object under its tag without the leading "!", non-finite floats
// as null. Fails at path "<manifest>" with "yaml→json conversion failed: {}" on a key that is
// not a string, bool, number or finite float.
[[nodiscard]] std::expected<common::json::Value, ManifestError> yaml_to_json(const YamlNode& node);

}  // namespace vireo::server::manifest
