#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"

namespace ombrel::graph::languages::cypher::executor::load_csv {

// Rows per batch when the clauses after LOAD CSV may run batch by batch.
inline constexpr std::size_t kCsvBatchRows = 1000;
// The most rows held at once when they may not; one batch pulls one more to see the excess.
inline constexpr std::uint64_t kCsvMaxHeldRows = 1'000'000;

// Why the clauses after a LOAD CSV need the whole file at once: the reason of the first clause
// that does (DISTINCT, aggregates, HAVING, ORDER BY, SKIP, LIMIT, a second LOAD CSV, UNION,
// CALL, schema commands, CALL { }, any planner-made clause); nothing when every clause may run
// batch by batch, as for an empty list.
std::optional<std::string> batching_barrier(std::span<const ast::Clause> clauses);

// The failure of a LOAD CSV whose file at `path` holds more than kCsvMaxHeldRows rows while
// `reason` (from batching_barrier) keeps it from streaming.
std::string csv_ceiling_message(std::string_view reason, std::string_view path);

}  // namespace ombrel::graph::languages::cypher::executor::load_csv
