#pragma once
// Manifest JSON as the engine's dynamic value, for the boot steps that hand it to the engine.
#include <expected>
#include <string>

#include "common/json/value.hpp"
#include "ombrel/datatypes/value.hpp"

namespace ombrel_mcp::boot {

// `json` as a Value: null, booleans, integers that fit 64 signed bits as Int64, other numbers
// as Float64, strings, lists and maps. Fails with "internal error: value at {path} nests too
// deeply" only past the engine's nesting limit, which no parsed JSON document reaches.
[[nodiscard]] std::expected<ombrel::datatypes::Value, std::string> engine_value_of(const common::json::Value& json);

}  // namespace ombrel_mcp::boot
