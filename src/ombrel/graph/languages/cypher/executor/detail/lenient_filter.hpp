#pragma once
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "ombrel/datatypes/filtering.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::executor::detail {

// The truth of a row's predicate, or the message of its failure.
using RowJudge = std::function<std::expected<datatypes::Truth, std::string>(const ResultRow&)>;

// The pass of retain_rows_matching with `judge` deciding each row: every row is judged, in
// order; true keeps it, false, Null and a failure drop it. A stop text fails the pass at once;
// otherwise the first user-input error fails it once every row is judged.
[[nodiscard]] std::expected<void, std::string> retain_judged_rows(std::vector<ResultRow>& rows,
                                                                  const RowJudge& judge);

}  // namespace ombrel::graph::languages::cypher::executor::detail
