#include "cadentia/curation/types/json_value_form.hpp"

#include <cassert>

namespace cadentia::curation::types {

common::json::Value sorted_json_value(std::string_view json_text) {
  // The records' texts all come from JSON text or from a graph built from JSON records, so
  // they are valid UTF-8 and the written text always parses.
  auto parsed = common::json::Value::parse(json_text);
  assert(parsed.has_value());
  return parsed ? parsed->sorted() : common::json::Value();
}

}  // namespace cadentia::curation::types
