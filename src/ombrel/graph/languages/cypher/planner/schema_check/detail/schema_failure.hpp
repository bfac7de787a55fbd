#pragma once
#include <expected>
#include <string>
#include <utility>

#include "ombrel/datatypes/om_error.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check::detail {

// The Schema error of `kind` with `message`, ready to return from a check.
inline std::unexpected<datatypes::OmError> schema_failure(datatypes::SchemaErrorKind kind, std::string message) {
  return std::unexpected(datatypes::OmError{datatypes::OmError::Schema{kind, std::move(message)}});
}

}  // namespace ombrel::graph::languages::cypher::planner::schema_check::detail
