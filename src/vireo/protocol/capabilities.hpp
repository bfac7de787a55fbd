#pragma once
// Extension keys in a capabilities object ({"extensions": {"<key>": {...}}}).
#include <string_view>

#include "common/json/value.hpp"

namespace vireo::protocol {

inline constexpr std::string_view kTasksExtension = "io.modelcontextprotocol/tasks";

// Whether `capabilities` (may be null, not owned) carries the extension `key`.
bool has_extension(const common::json::Value* capabilities, std::string_view key);

// A capabilities object with only the extension `key` enabled.
common::json::Value capabilities_with_extension(std::string_view key);

}  // namespace vireo::protocol
