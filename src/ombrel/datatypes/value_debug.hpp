#pragma once
#include <string>
#include <string_view>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::datatypes {

// `text` in double quotes with quotes, backslashes and control characters escaped
// (\", \\, \n, \r, \t, \0, others as \u{hex}).
std::string quoted_literal(std::string_view text);

// Structural dumps for diagnostics: the kind name and its payload, records with named
// fields, strings as quoted literals. `pretty` puts each field and element on its own
// indented line.
std::string debug_string(const Value& value, bool pretty = false);
std::string debug_string(const PropMap& map, bool pretty = false);
std::string debug_string(const PropPair& pair, bool pretty = false);

}  // namespace ombrel::datatypes
