#pragma once
// How boot messages show a manifest value of an unexpected form, as in "(got: {})".
#include <string>

#include "common/json/value.hpp"

namespace ombrel_mcp::boot {

// The value's kind word (boolean, number, string, array or object), a blank and its compact
// JSON text: `string "x"`, `array [1,2]`, `object {"a":1}`. A null, whose kind word is its
// whole content, is just "null". Never fails.
std::string debug_form(const common::json::Value& value);

}  // namespace ombrel_mcp::boot
