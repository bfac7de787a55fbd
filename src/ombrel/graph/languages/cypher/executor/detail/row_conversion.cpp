#include "ombrel/graph/languages/cypher/executor/detail/row_conversion.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/text/short_text.hpp"
#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/parallel/query_pool.hpp"

namespace ombrel::graph::languages::cypher::executor::detail {
namespace {

using datatypes::Value;

constexpr std::size_t kCheckStride = 4096;
constexpr std::size_t kChunksPerWorker = 4;

// Moves rows' values into their result lists, reusing its scratch marks from row to row.
class RowConverter {
 public:
  explicit RowConverter(std::span<const std::string> columns) : columns_(columns) {}

  // Moves the row's values into `values`, which is empty; the emptied row stays where it is. A
  // row in column order is moved here, in line at every call: called, returning each row's list
  // through memory and releasing two lists cost a third as much as the moves. Any other row is
  // matched by name out of line.
  [[gnu::always_inline]] void take_values(ResultRow& row, std::vector<Value>& values) {
    auto& entries = row.projected.entries;
    if (!in_column_order(entries)) [[unlikely]] {
      take_by_name(entries, values);
      return;
    }
    values.reserve(entries.size());
    for (auto& entry : entries) values.push_back(std::move(entry.second));
  }

 private:
  using Entries = std::vector<std::pair<std::string, Value>>;

  // Whether `entries` bind exactly the columns, in column order, as a projection binds them:
  // then each column's value is the entry at its position, moved out without marking entries
  // taken (marking them and matching each column on its own took a third of the conversion).
  // Flattened: called, each comparison of a name cost a tenth of the conversion.
  [[gnu::flatten]] bool in_column_order(const Entries& entries) const {
    if (entries.size() != columns_.size()) return false;
    for (std::size_t column = 0; column < columns_.size(); ++column) {
      if (!common::text::same_text(entries[column].first, columns_[column])) return false;
    }
    return true;
  }

  [[gnu::noinline]] void take_by_name(Entries& entries, std::vector<Value>& values) {
    values.reserve(columns_.size());
    taken_.assign(entries.size(), 0);
    for (std::size_t column = 0; column < columns_.size(); ++column) values.push_back(take(entries, column));
  }

  Value take(Entries& entries, std::size_t column) {
    const std::string& name = columns_[column];
    // A projection binds its columns in column order, so the entry at the same position is
    // tried before the scan. Names are compared in line: a call of memcmp per column and row
    // cost more than the rest of the conversion.
    if (column < entries.size() && !taken_[column] && common::text::same_text(entries[column].first, name)) {
      return take_at(entries, column);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!taken_[i] && common::text::same_text(entries[i].first, name)) return take_at(entries, i);
    }
    return Value::null();
  }

  Value take_at(Entries& entries, std::size_t i) {
    taken_[i] = 1;
    return std::move(entries[i].second);
  }

  std::span<const std::string> columns_;
  // The entries of the current row already moved out (1), by position: bytes, as clearing a
  // vector of bits for every row cost more than marking its few entries.
  std::vector<std::uint8_t> taken_;
};

// Releases the emptied `rows` on one of `pool`'s workers while the caller goes on with the
// result (here without a pool). Each row gives back a block to the heap of the thread that made
// it, under that heap's one lock: spread over the workers the frees would wait on each other,
// and on the calling thread they took longer than the whole conversion.
void release_on_a_worker(std::vector<ResultRow> rows, core::parallel::QueryPool* pool) {
  if (pool == nullptr) return;
  auto held = std::make_shared<std::vector<ResultRow>>(std::move(rows));
  pool->hand_off([held] { std::vector<ResultRow>().swap(*held); });
}

}  // namespace

ValueRows convert_rows(std::vector<ResultRow> rows, std::span<const std::string> columns) {
  RowConverter converter(columns);
  ValueRows converted;
  converted.reserve(rows.size());
  for (ResultRow& row : rows) {
    ResultRow released = std::move(row);
    converter.take_values(released, converted.emplace_back());
  }
  return converted;
}

std::expected<ValueRows, std::string> convert_rows_in_parallel(std::vector<ResultRow> rows,
                                                              std::span<const std::string> columns,
                                                              const InterruptContext& interrupt,
                                                              core::parallel::QueryPool* pool) {
  const std::size_t workers = pool != nullptr ? pool->worker_count() : 1;
  const std::size_t chunks = std::max<std::size_t>(1, std::min(rows.size(), kChunksPerWorker * workers));
  core::parallel::ParallelInterrupt<RegionInterruptCheck> region(RegionInterruptCheck{interrupt});
  ValueRows converted(rows.size());
  core::parallel::run_chunks(pool, chunks, [&](std::size_t chunk) {
    RowConverter converter(columns);
    const std::size_t end = rows.size() * (chunk + 1) / chunks;
    for (std::size_t i = rows.size() * chunk / chunks; i < end; ++i) {
      if (region.stopped()) return;
      if (i % kCheckStride == 0) {
        if (auto failure = region.check()) {
          region.fail(std::move(*failure));
          return;
        }
      }
      converter.take_values(rows[i], converted[i]);
    }
  });
  if (region.stopped()) return std::unexpected(region.recorded());
  release_on_a_worker(std::move(rows), pool);
  return converted;
}

}  // namespace ombrel::graph::languages::cypher::executor::detail
