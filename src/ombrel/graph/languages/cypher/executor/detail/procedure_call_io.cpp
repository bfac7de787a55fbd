#include "ombrel/graph/languages/cypher/executor/detail/procedure_call_io.hpp"

#include <variant>
#include <vector>

namespace ombrel::graph::languages::cypher::executor::detail {

datatypes::PropMap call_params_map(const Bindings<datatypes::Value>& params) {
  std::vector<datatypes::PropPair> pairs(params.entries.begin(), params.entries.end());
  return datatypes::PropMap::from_pairs(std::move(pairs));
}

std::string procedure_error_text(const datatypes::OmError& error) {
  const auto* refused = std::get_if<datatypes::OmError::CypherExecution>(&error.kind());
  if (refused != nullptr && !refused->position) return refused->message;
  return error.message();
}

}  // namespace ombrel::graph::languages::cypher::executor::detail
