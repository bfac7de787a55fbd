#pragma once
#include <nlohmann/json_fwd.hpp>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {

// A parsed JSON value as a Value: null, booleans and strings as themselves, arrays as Lists,
// objects as Maps (the later of two equal keys kept); an integer in the signed 64-bit range as
// Int64, a larger one and every float as Float64, a non-finite float as Null. A value whose
// arrays and objects nest deeper than param::kMaxJsonNesting is Null as a whole. Never fails.
datatypes::Value json_to_value(const nlohmann::json& json);

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
