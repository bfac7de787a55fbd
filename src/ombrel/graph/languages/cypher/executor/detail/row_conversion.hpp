#pragma once
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::core::parallel {
class QueryPool;
}  // namespace ombrel::graph::core::parallel

// The conversion of projected rows into result rows that finalisation runs.
namespace ombrel::graph::languages::cypher::executor::detail {

using ValueRows = std::vector<std::vector<datatypes::Value>>;

// One value per column for each of `rows`, in order: the projected value of exactly the
// column's name, moved out of the row (so a repeated column gets Null), else Null. The rows are
// released as they are converted. On the calling thread, with no checks.
ValueRows convert_rows(std::vector<ResultRow> rows, std::span<const std::string> columns);

// The same conversion in runs of rows on `pool`'s workers (in order on the calling thread
// without a pool), rows kept in input order; the emptied rows are released on one of the
// pool's workers once every run is done, while the caller goes on (on the calling thread
// without a pool or after a failure). At each row position that is a multiple of 4096
// (0 included) a worker checks `interrupt`; the first failure stops every worker and is the
// result ("parallel region failed" when a worker stopped without a text).
[[nodiscard]] std::expected<ValueRows, std::string> convert_rows_in_parallel(std::vector<ResultRow> rows,
                                                                            std::span<const std::string> columns,
                                                                            const InterruptContext& interrupt,
                                                                            core::parallel::QueryPool* pool);

}  // namespace ombrel::graph::languages::cypher::executor::detail
