#pragma once
// What passes between a CALL and the procedure bodies that take a parameter map and give their
// rows or an OmError: the change-capture procedures and the table procedures.
#include <string>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::languages::cypher::executor::detail {

// The evaluated CALL arguments as a parameter map.
datatypes::PropMap call_params_map(const Bindings<datatypes::Value>& params);

// A procedure's failure as the query's message: a refusal worded by the procedure (a Cypher
// execution error without position) as its own words, which the session wraps once; any other
// error as its display text.
std::string procedure_error_text(const datatypes::OmError& error);

}  // namespace ombrel::graph::languages::cypher::executor::detail
