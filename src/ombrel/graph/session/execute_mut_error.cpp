/*
 * Turns the plain failure text of a writing statement into a typed error by comparing it with the
 * violation record kept on the graph. The record is taken out first, so no return leaves it
 * behind; cancellation, the constraint match and exec_err's classification then follow in that
 * order.
 */
#include "ombrel/graph/session/execute_mut_error.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "ombrel/graph/constraints/constraint_violation.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::OmError;

// Whether the violation was met by declaring a constraint over existing data, not by a write.
bool met_by_declaration(const constraints::ConstraintViolation& violation) {
  using namespace constraints;  // NOLINT: the failure kinds
  return std::holds_alternative<PreexistingDuplicates>(violation.failure) ||
         std::holds_alternative<PreexistingMissing>(violation.failure) ||
         std::holds_alternative<PreexistingTypeMismatch>(violation.failure);
}

OmError violation_error(dir_graph::LastViolation last) {
  const constraints::ConstraintViolation& violation = last.violation;
  // Type and properties are copied because `violation` is a const view into `last`; the message is
  // a separate member and can be moved.
  datatypes::ConstraintFields fields{.kind = constraints::kind_name(violation.kind, violation.entity),
                                     .node_type = violation.node_type,
                                     .properties = violation.properties,
                                     .descriptor = constraints::descriptor(violation.node_type, violation.properties),
                                     .message = std::move(last.message)};
  if (met_by_declaration(violation)) return OmError{OmError::ConstraintCreationFailed{std::move(fields)}};
  return OmError{OmError::ConstraintViolation{std::move(fields)}};
}

}  // namespace

OmError mutation_err(dir_graph::DirGraph& graph, const ExecuteOptions& options, Instant start, std::string message) {
  std::optional<dir_graph::LastViolation> pending = std::exchange(graph.last_violation, std::nullopt);
  // Cancellation wins even over a matching violation.
  if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) {
    return OmError{OmError::Cancelled{}};
  }
  // A recorded violation need not be what ended the statement: if a later step failed with other
  // text, the texts differ and exec_err classifies the failure.
  if (pending && pending->message == message) return violation_error(std::move(*pending));
  return exec_err(options, start, std::move(message));
}

}  // namespace ombrel::graph::session
