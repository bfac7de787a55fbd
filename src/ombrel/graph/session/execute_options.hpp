#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "ombrel/datatypes/membership.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_source.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"
#include "ombrel/graph/languages/cypher/value_codec.hpp"
#include "ombrel/graph/storage/walk_types.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace ombrel::graph::algorithms {
class Embedder;  // held through a shared pointer only
}  // namespace ombrel::graph::algorithms
namespace ombrel::graph::core::budget {
class MemoryBudget;  // held through a shared pointer only
}  // namespace ombrel::graph::core::budget

// What a caller hands to a query session, and what the session gives back.
namespace ombrel::graph::session {

using QueryParams = param::QueryValueMap;
using TypeScope = std::unordered_set<std::string, datatypes::TextHash, std::equal_to<>>;

// The parameter map of a call without parameters. Lives until the process ends.
const QueryParams& no_params();

// The settings of one session call. The session borrows everything referenced here for the
// call only; the caller keeps it alive until the call returns.
struct ExecuteOptions {
  std::optional<std::uint64_t> max_work_units;  // the run's work budget; none: the default ceiling
  std::optional<std::uint64_t> row_limit;       // the cap on result rows
  // How far the process's memory may grow while the query runs, in MiB; none: half the
  // physical memory.
  std::optional<std::uint64_t> max_memory_mb;
  languages::cypher::executor::load_csv::LoadCsvAccess csv_import =
      languages::cypher::executor::load_csv::Disabled{};
  storage::Deadline deadline;  // when long loops stop with a timeout
  std::reference_wrapper<const QueryParams> params = no_params();
  const languages::cypher::planner::DisabledPasses* disabled_passes = nullptr;  // may be null: every pass runs
  std::shared_ptr<algorithms::Embedder> embedder;  // may be null: text_score() cannot embed
  std::span<const languages::cypher::ValueCodec> value_codecs;  // by property; empty: none
  const std::atomic<bool>* cancel = nullptr;  // may be null: no cancel flag; set means stop
  // Writing sessions only; reads ignore them.
  const TypeScope* write_scope = nullptr;  // may be null: writes may touch every type
  std::optional<std::string> git_sha;
  std::optional<std::string> modified_by;
  bool lazy_results = false;  // allows a lazily projected final RETURN
  bool parallel = false;      // allows the pattern engine's parallel candidate filtering
};

// What a session call gives back; the caller owns it.
struct ExecuteOutcome {
  languages::cypher::CypherResult result;  // the rows, or the EXPLAIN rows
  bool is_mutation = false;  // the statement holds a writing clause
  languages::cypher::ast::OutputFormat output_format = languages::cypher::ast::OutputFormat::Default;
  bool explained = false;  // `result` holds EXPLAIN rows, not query rows
  // The memory budget the statement ran under: whoever turns the rows into text counts that
  // text against it, so a result cannot outgrow the budget on its way out. Null when no
  // statement ran (an EXPLAIN) and for an outcome made by hand.
  std::shared_ptr<const core::budget::MemoryBudget> memory;
};

}  // namespace ombrel::graph::session
