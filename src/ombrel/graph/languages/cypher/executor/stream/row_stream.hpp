#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::executor::stream {

// One pull of a row stream: the next row, nothing at the end, or the error that ends it.
using RowPull = std::expected<std::optional<ResultRow>, std::string>;

// Rows handed from one streaming operator to the next, one at a time, with the column names
// of the rows. Move-only; pulling past the end or past an error is not allowed.
class RowStream {
 public:
  using Pull = std::move_only_function<RowPull()>;

  RowStream(std::vector<std::string> columns, Pull pull) : columns_(std::move(columns)), pull_(std::move(pull)) {}
  // The stream over a finished row list, in its order.
  static RowStream from_vec(std::vector<ResultRow> rows, std::vector<std::string> columns);

  const std::vector<std::string>& columns() const { return columns_; }
  std::vector<std::string> take_columns() { return std::move(columns_); }
  RowPull next() { return pull_(); }
  // Every remaining row in order, or the first error.
  [[nodiscard]] std::expected<std::vector<ResultRow>, std::string> drain();

 private:
  std::vector<std::string> columns_;
  Pull pull_;
};

}  // namespace ombrel::graph::languages::cypher::executor::stream
