#pragma once
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"
#include "ombrel/graph/session/execute_options.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct CypherQuery;  // read only
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;  // configured in place
}  // namespace ombrel::graph::languages::cypher::executor
namespace ombrel::graph::languages::cypher::executor::budget {
class ExecutionBudget;  // shared by the statement's run and its outcome
}  // namespace ombrel::graph::languages::cypher::executor::budget

// The steps both session operations take around the executor run: setting the executor up from
// the options, classifying its failure, and stamping the result's diagnostics.
namespace ombrel::graph::session {

struct PreparedQuery;  // read only

using Instant = std::chrono::steady_clock::time_point;

using StatementBudget = std::shared_ptr<languages::cypher::executor::budget::ExecutionBudget>;

// A fresh budget of one statement: the options' work units and memory.
StatementBudget statement_budget(const ExecuteOptions& options);
// The memory part of `budget`, for the statement's outcome; shares its ownership.
std::shared_ptr<const core::budget::MemoryBudget> outcome_memory(const StatementBudget& budget);

// Gives `executor` the options' row cap, LOAD CSV access, the cancel flag and the lazy and
// parallel switches. The executor then borrows the cancel flag.
void configure_executor(languages::cypher::executor::CypherExecutor& executor, const ExecuteOptions& options);

// The error a caller sees for the executor's failure `message` of a run that started at
// `start`: Cancelled when the cancel flag is set; else CypherTimeout when the deadline has
// passed, with the elapsed time and the deadline after the start in whole milliseconds (0 when
// negative); else CypherExecution without position.
datatypes::OmError exec_err(const ExecuteOptions& options, Instant start, std::string message);

// The clause names of a statement joined by spaces, for a text about the whole statement.
std::string statement_label(const languages::cypher::ast::CypherQuery& query);

// Fills the diagnostics of `result` (made when missing): `warnings` first, then those it held,
// the time since `start` and, with a deadline, the deadline after the start, both in whole
// milliseconds (0 when negative).
void attach_diagnostics(languages::cypher::CypherResult& result, std::span<const std::string> warnings,
                        Instant start, const storage::Deadline& deadline);

// The caller's form of a statement's rows, their node references already resolved: the
// prepared statement's codecs applied to its columns, the diagnostics attached (its preparation
// warnings first) and the statement's memory budget handed on.
ExecuteOutcome finish_outcome(const PreparedQuery& prepared, languages::cypher::CypherResult result,
                              const ExecuteOptions& options, Instant start, bool is_mutation,
                              const StatementBudget& budget);

}  // namespace ombrel::graph::session
