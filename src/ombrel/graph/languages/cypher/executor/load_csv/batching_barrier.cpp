/*
 * Decides whether the clauses after a LOAD CSV can run on separate batches of rows, and words the
 * outcome for the user. Each clause is mapped to a reason phrase, or to nothing when it handles
 * rows one at a time, and the first phrase found is the answer. That phrase is later placed in the
 * middle of the ceiling message, after "because", so it must read as a clause without a closing
 * full stop.
 */
#include "ombrel/graph/languages/cypher/executor/load_csv/batching_barrier.hpp"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"

namespace ombrel::graph::languages::cypher::executor::load_csv {
namespace {

using namespace ast;  // NOLINT: the clause forms

bool any_aggregate(const std::vector<ReturnItem>& items) {
  return std::any_of(items.begin(), items.end(),
                     [](const ReturnItem& item) { return is_aggregate_expression(item.expression); });
}

// The tests run in a fixed order and the first hit is reported, so a RETURN that has both DISTINCT
// and an aggregate names DISTINCT. A plain projection gives nothing and may stream.
std::optional<std::string> return_reason(const ReturnClause& clause) {
  if (clause.distinct) return "RETURN DISTINCT dedupes across the whole result";
  if (clause.having) return "HAVING filters post-aggregation";
  if (any_aggregate(clause.items)) return "RETURN aggregates over the whole result";
  return std::nullopt;
}

std::optional<std::string> with_reason(const WithClause& clause) {
  if (clause.distinct) return "WITH DISTINCT dedupes across the whole result";
  if (any_aggregate(clause.items)) return "WITH aggregates over the whole result";
  return std::nullopt;
}

// The clauses that act on one row at a time.
template <class T>
constexpr bool kStreams = std::is_same_v<T, MatchClause> || std::is_same_v<T, OptionalMatchClause> ||
                          std::is_same_v<T, WhereClause> || std::is_same_v<T, UnwindClause> ||
                          std::is_same_v<T, CreateClause> || std::is_same_v<T, SetClause> ||
                          std::is_same_v<T, DeleteClause> || std::is_same_v<T, RemoveClause> ||
                          std::is_same_v<T, MergeClause> || std::is_same_v<T, Foreach>;

std::optional<std::string> clause_reason(const Clause& clause) {
  return std::visit(
      [&](const auto& form) -> std::optional<std::string> {
        using T = std::decay_t<decltype(form)>;
        // The branch is picked at compile time from the clause's type. A clause form that is
        // neither listed in kStreams nor named below falls to the last branch and blocks batching,
        // so a new form is held back until it is added to one of them.
        if constexpr (kStreams<T>) return std::nullopt;
        else if constexpr (std::is_same_v<T, ReturnClause>) return return_reason(form);
        else if constexpr (std::is_same_v<T, WithClause>) return with_reason(form);
        else if constexpr (std::is_same_v<T, OrderByClause>) return "ORDER BY sorts the whole result";
        else if constexpr (std::is_same_v<T, SkipClause>) return "SKIP counts across the whole result";
        else if constexpr (std::is_same_v<T, LimitClause>) return "LIMIT counts across the whole result";
        else if constexpr (std::is_same_v<T, LoadCsvClause>) return "LOAD CSV cannot appear twice";
        else if constexpr (std::is_same_v<T, UnionClause>) return "UNION combines whole result sets";
        else if constexpr (std::is_same_v<T, CallClause>) return "CALL yields rows independently of the input rows";
        else if constexpr (std::is_same_v<T, SchemaCommand>) return "schema DDL is a standalone statement";
        else if constexpr (std::is_same_v<T, CallSubquery>)
          return "an uncorrelated CALL { } subquery body runs once per invocation";
        else return fmt::format("{} is not batchable", clause_display_name(clause));
      },
      clause.form);
}

}  // namespace

std::optional<std::string> batching_barrier(std::span<const Clause> clauses) {
  for (const Clause& clause : clauses) {
    // Clause order decides which reason is shown: WITH DISTINCT followed by LIMIT reports the
    // WITH.
    if (auto reason = clause_reason(clause)) return reason;
  }
  return std::nullopt;
}

// The arguments fill the placeholders in order: the reason, the path, then the row ceiling, which
// prints as plain digits, 1000000.
std::string csv_ceiling_message(std::string_view reason, std::string_view path) {
  return fmt::format(
      "LOAD CSV cannot stream this query because {}, so every row must be held in memory at once \u2014 and {} has "
      "more than {} rows. Restructure the query so the clauses after LOAD CSV act on one row at a time (CREATE / "
      "MERGE / SET / DELETE ingest streams at any file size), or aggregate the file outside the query.",
      reason, path, kCsvMaxHeldRows);
}

}  // namespace ombrel::graph::languages::cypher::executor::load_csv
