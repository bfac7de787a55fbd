#pragma once
#include <string>
#include <string_view>

// How a label, type or property name is written in Cypher text.
namespace ombrel::datatypes {

// The name in backticks, inner backticks doubled.
std::string backtick_quote(std::string_view name);
// The name as pattern text reads it back: unchanged when it is a plain word (an ASCII letter
// or `_`, then ASCII letters, digits and `_`) other than true or false in any case, or
// empty; backtick-quoted otherwise.
std::string quote_identifier(std::string_view name);

}  // namespace ombrel::datatypes
