#include "ombrel/graph/languages/cypher/executor/detail/lenient_filter.hpp"

#include <optional>
#include <utility>

#include "ombrel/graph/languages/cypher/executor/error_classification.hpp"

namespace ombrel::graph::languages::cypher::executor::detail {

std::expected<void, std::string> retain_judged_rows(std::vector<ResultRow>& rows, const RowJudge& judge) {
  std::optional<std::string> user_error;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto truth = judge(rows[i]);
    if (!truth.has_value()) {
      // A stop raised inside a predicate ends the query; it never makes a row not match.
      if (is_stop_error(truth.error())) return std::unexpected(std::move(truth.error()));
      if (!user_error && is_user_input_error(truth.error())) user_error = std::move(truth.error());
      continue;
    }
    if (*truth != datatypes::Truth::True) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
  if (user_error) return std::unexpected(std::move(*user_error));
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor::detail
