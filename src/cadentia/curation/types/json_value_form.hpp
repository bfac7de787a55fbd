#pragma once
#include <string_view>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"

namespace cadentia::curation::types {

// `json_text` (written by one of this module's writers, so valid JSON) as a value whose objects
// hold their members sorted by name, at every level.
common::json::Value sorted_json_value(std::string_view json_text);

// The JSON value form of a record that has a writer: the same content as its text forms, every
// object sorted by name.
template <class Record>
common::json::Value to_json_value(const Record& record) {
  return sorted_json_value(common::json::encode(record, common::json::Layout::kCompact));
}

}  // namespace cadentia::curation::types
