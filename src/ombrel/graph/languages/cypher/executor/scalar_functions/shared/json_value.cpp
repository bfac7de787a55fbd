/*
 * Turns parsed JSON into a Value through the shared parameter conversion, with Null in place of a
 * refusal, so callers have no error to handle.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/json_value.hpp"

#include <nlohmann/json.hpp>

#include "ombrel/param/json_conversion.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {

datatypes::Value json_to_value(const nlohmann::json& json) {
  auto value = param::json_value_to_finite_value(json);
  return value ? std::move(*value) : datatypes::Value::null();
}

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
