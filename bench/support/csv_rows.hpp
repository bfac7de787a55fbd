#pragma once
// LOAD CSV's row reader over a whole file in the batches a streaming statement reads: the floor
// of the benchmarks of what runs on those rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>

#include "ombrel/graph/languages/cypher/executor/load_csv/batching_barrier.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/row_reader.hpp"

namespace bench_support {

// The data rows of `path` read in batches of kCsvBatchRows (after a header row when
// `with_headers`); 0 when the file cannot be opened or read.
inline std::uint64_t rows_read_in_batches(const std::filesystem::path& path, bool with_headers) {
  namespace load_csv = ombrel::graph::languages::cypher::executor::load_csv;
  ombrel::graph::languages::cypher::ast::LoadCsvClause clause;
  clause.with_headers = with_headers;
  clause.variable = "row";
  auto reader = load_csv::RowReader::open(clause, path, load_csv::Unrestricted{});
  if (!reader) return 0;
  std::uint64_t rows = 0;
  for (;;) {
    auto batch = reader->next_batch(load_csv::kCsvBatchRows);
    if (!batch) return 0;
    rows += batch->size();
    benchmark::DoNotOptimize(batch->data());
    if (batch->size() < load_csv::kCsvBatchRows) return rows;
    reader->reuse(std::move(*batch));  // as the statement's batch loop hands each batch back
  }
}

}  // namespace bench_support
