#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

// The records that flow between the clauses of a query run and the result that leaves it.
// All are plain values owned by one thread at a time.
namespace ombrel::graph::languages::cypher {

using executor::ResultRow;

// What every clause consumes and produces.
struct ResultSet {
  std::vector<ResultRow> rows;
  std::vector<std::string> columns;  // empty until a RETURN or WITH names them
  // Present when a final RETURN was left unprojected: the rows keep their raw bindings and
  // the reader of the result evaluates these items.
  std::optional<std::vector<ast::ReturnItem>> lazy_return;
};

// A result whose projection was deferred, with the graph and version it was produced on.
struct LazyResultDescriptor {
  std::vector<ResultRow> rows;
  std::vector<ast::ReturnItem> return_items;
  std::uint64_t graph_id = 0;
  std::uint64_t graph_version = 0;
};

// How one vector or text top-k retrieval was served.
struct RetrievalDiagnostics {
  std::string requested_policy;  // "auto" or "exact"
  std::string actual_mode;
  std::optional<std::string> fallback_reason;
  std::optional<std::string> store;

  // Requested "auto", served "exact" for `reason`, no store.
  static RetrievalDiagnostics exact(std::string_view reason);
  // `record` with its fallback reason replaced by `reason`.
  static RetrievalDiagnostics fallback(RetrievalDiagnostics record, std::string_view reason);

  friend bool operator==(const RetrievalDiagnostics&, const RetrievalDiagnostics&) = default;
};

// True when some record of `records` equals `record`.
bool contains_retrieval(std::span<const RetrievalDiagnostics> records, const RetrievalDiagnostics& record);
// A JSON array of one key-sorted object per record, in list order: "actual_mode",
// "fallback_reason", "requested_policy", "store", an absent option as null.
nlohmann::json retrieval_diagnostics_json(std::span<const RetrievalDiagnostics> records);

// The diagnostics of one query run.
struct QueryDiagnostics {
  std::optional<std::uint64_t> timeout_ms;      // the deadline after the run's start
  std::optional<std::uint64_t> row_limit;       // the row cap applied
  std::optional<std::uint64_t> truncated_from;  // rows before the cap, when it removed some
  std::vector<RetrievalDiagnostics> retrieval;  // no duplicates, first recorded first
  std::vector<std::string> warnings;            // preparation warnings, then execution ones
  std::uint64_t elapsed_ms = 0;
};

// One PROFILE entry, fields in the documented column order.
struct ClauseStats {
  std::string clause;  // the clause's display name
  std::uint64_t rows_in = 0;
  std::uint64_t rows_out = 0;
  std::uint64_t elapsed_us = 0;
};

// The final result of one query run: one value per column in every row. With `lazy`, `rows`
// is empty and `columns` holds the RETURN's column names.
struct CypherResult {
  std::optional<executor::MutationStats> mutation_stats;  // absent for read-only runs
  std::optional<QueryDiagnostics> diagnostics;
  std::vector<std::string> columns;
  std::vector<std::vector<datatypes::Value>> rows;
  std::optional<std::vector<ClauseStats>> profile;  // only under PROFILE
  std::optional<LazyResultDescriptor> lazy;
};

// Appends `field` to `out` as one CSV field: between double quotes, with every double quote
// doubled, when it holds a comma, double quote, line feed or carriage return; unchanged (an
// empty text appends nothing) otherwise.
void csv_field(std::string& out, std::string_view field);

}  // namespace ombrel::graph::languages::cypher
