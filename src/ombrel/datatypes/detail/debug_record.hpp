#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::datatypes::detail {

using DebugField = std::pair<std::string_view, std::string>;

// "Name { a: x, b: y }", or the bare name without fields. `pretty` puts each field on its own
// line, indented four blanks and followed by a comma, the closing brace on a line of its own.
std::string debug_record(std::string_view name, std::initializer_list<DebugField> fields, bool pretty = false);
// The name and one unnamed field: "Name(x)".
std::string debug_tuple(std::string_view name, std::string_view field);
// Debug texts of common field types.
std::string debug_text(std::string_view text);  // a quoted literal
std::string debug_number(std::uint64_t n);
std::string debug_optional(const std::optional<std::uint64_t>& n);  // "Some(n)" or "None"
std::string debug_texts(const std::vector<std::string>& texts);     // ["a", "b"]

}  // namespace ombrel::datatypes::detail
