#pragma once
#include <string>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::param {

// The text of one CSV cell holding a top-level value (not CSV-quoted: the caller quotes each
// cell as a field). Null gives an empty cell; containers hold their elements' nested texts.
std::string ombrel_value_to_csv_text(const datatypes::Value& value);
// The text of a value inside a list or map: strings and dates in double quotes (inner
// characters unchanged), Null as "NULL", a NodeRef as "node#{index}".
std::string ombrel_nested_value_to_csv_text(const datatypes::Value& value);

}  // namespace ombrel::param
