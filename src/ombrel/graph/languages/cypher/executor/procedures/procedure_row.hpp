#pragma once
#include <string>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::languages::cypher::executor {

// One output row of a procedure body: column name and value, in the procedure's column order.
using ProcedureRow = std::vector<std::pair<std::string, datatypes::Value>>;

}  // namespace ombrel::graph::languages::cypher::executor
