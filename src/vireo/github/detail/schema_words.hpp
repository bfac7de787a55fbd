#pragma once
// The described fields of the GitHub tools' argument schemas.
#include <string>
#include <string_view>
#include <utility>

#include "common/json/schema.hpp"

namespace vireo::github::detail {

// `schema` with the "description" keyword `description`.
inline common::json::Value described(common::json::Value schema, std::string_view description) {
  return common::json::with_keyword(std::move(schema), "description",
                                    common::json::Value::string(std::string(description)));
}

}  // namespace vireo::github::detail
