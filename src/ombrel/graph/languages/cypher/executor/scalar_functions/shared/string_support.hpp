#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {

// The number of Unicode scalar values of UTF-8 `text` (not its bytes).
std::size_t string_scalar_length(std::string_view text);

// The String pieces of `text` cut at every non-overlapping `separator` from the left, empty
// pieces kept; an empty separator gives one piece per character; an empty text gives one empty
// piece.
std::vector<datatypes::Value> split_string(std::string_view text, std::string_view separator);

// Null for Null; otherwise a String of the value's compact text.
datatypes::Value to_string_or_null(const datatypes::Value& value);

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
