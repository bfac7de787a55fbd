#pragma once
// How the projection reads one property value into a candidate field.
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::datatypes {
class Value;
}

namespace cadentia::curation::project {

// The text of a String that is not blank once trimmed of Unicode white space, untrimmed;
// none for every other value.
std::optional<std::string> string_rule(const ombrel::datatypes::Value& value);
// The same rule on a text read without building a Value.
std::optional<std::string> string_rule(std::string_view text);

// An Int64 as a double, or a finite Float64; none for every other value.
std::optional<double> number_rule(const ombrel::datatypes::Value& value);

// The form in which artist, album, style, genre and decade keys compare: trimmed of Unicode
// white space and lower-cased by the full Unicode mapping; a blank text gives the empty text.
std::string group_key(std::string_view text);

}  // namespace cadentia::curation::project
