/*
 * Builds values from plain literals so that a test table can keep one case per row; the functions
 * are inline because several test files include them.
 */
#pragma once
#include <string_view>

#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/datatypes/value.hpp"

namespace ombrel::datatypes::testing {

inline Value I(std::int64_t i) { return Value::int64(i); }
inline Value F(double f) { return Value::float64(f); }
inline Value S(std::string_view s) { return Value::string(s); }
inline Value date(std::string_view text) {
  // The text must be a valid date, since the parse result is dereferenced directly; just its date
  // part is kept.
  return Value::date_time(parse_timestamp(text, "%Y-%m-%d")->date);
}
inline Value ts(std::string_view text) {
  return Value::timestamp(*parse_timestamp(text, "%Y-%m-%dT%H:%M:%S%.f"));
}
inline Value L(std::vector<Value> items) { return Value::list(std::move(items)); }
inline Value M(std::initializer_list<std::pair<std::string_view, Value>> pairs) {
  return Value::map(PropMap::from_borrowed(pairs));
}

}  // namespace ombrel::datatypes::testing
