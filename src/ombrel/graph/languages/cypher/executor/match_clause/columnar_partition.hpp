#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "ombrel/graph/languages/cypher/executor/match_clause/scan_partition.hpp"

// A fused node-scan aggregate read column by column: the candidates' rows are gathered once,
// then each aggregated column is folded over them as an array, with no value built per node.
namespace ombrel::graph::languages::cypher::executor::match_clause {

// The partial of `chunk` read column by column when the scan allows it: at most one group key,
// a stored Int64 or text column, a banding CASE of number columns, or arithmetic over one stored
// Int64 column (evaluated once per distinct cell); no DISTINCT; every argument a row count or a
// stored Int64, Float64 or text column; the predicate absent or a null test of a stored
// property; and every candidate a row of one node type's store that holds all its cells in its
// own columns (the title in the title column, no record holding its own). None otherwise, and
// also when a computed key fails to evaluate: then the row-by-row scan runs and reports the
// error. Answers as scan_partition does, interrupts included. A scan that only counts rows
// counts the passing ones from the tested column's null flags over runs of consecutive rows.
[[nodiscard]] std::optional<std::expected<ScanPartial, std::string>> columnar_partition(
    std::span<const std::uint32_t> chunk, const ScanInputs& inputs, ScanInterrupt& stop);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
