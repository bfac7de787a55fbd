#pragma once
#include <string_view>

#include "vireo/server/manifest/yaml_node.hpp"

namespace vireo::server::manifest::detail {

// The value of a plain (unquoted) scalar by the YAML 1.2 core schema: null, bool, integer
// (decimal, 0o octal, 0x hexadecimal; a decimal too large for 64 bits is a float), float
// (.inf and .nan included) or, failing all of these, the string itself.
YamlNode::Data plain_scalar(std::string_view text);

}  // namespace vireo::server::manifest::detail
