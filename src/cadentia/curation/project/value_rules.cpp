#include "cadentia/curation/project/value_rules.hpp"

#include <cmath>

#include "common/text/utf8.hpp"
#include "ombrel/datatypes/value.hpp"

namespace cadentia::curation::project {

using ombrel::datatypes::Kind;

std::optional<std::string> string_rule(const ombrel::datatypes::Value& value) {
  if (!value.is(Kind::String)) return std::nullopt;
  return string_rule(value.as_string());
}

std::optional<std::string> string_rule(std::string_view text) {
  // A text is blank exactly when trimming its start leaves nothing; its end need not be looked at.
  if (common::text::trim_unicode_start(text).empty()) return std::nullopt;
  return std::string(text);
}

std::optional<double> number_rule(const ombrel::datatypes::Value& value) {
  if (value.is(Kind::Int64)) return static_cast<double>(value.as_int64());
  if (value.is(Kind::Float64) && std::isfinite(value.as_float64())) return value.as_float64();
  return std::nullopt;
}

std::string group_key(std::string_view text) { return common::text::to_lower(common::text::trim_unicode(text)); }

}  // namespace cadentia::curation::project
