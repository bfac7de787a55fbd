#include "cadentia/curation/types/json_value_form.hpp"

#include <cassert>

namespace cadentia::curation::types {

common::json::Value sorted_json_value(std::string_view json_text) {
  auto parsed = common::json::Value::parse(json_text);
  assert(parsed.has_value());
  return parsed->sorted();
}

}  // namespace cadentia::curation::types
