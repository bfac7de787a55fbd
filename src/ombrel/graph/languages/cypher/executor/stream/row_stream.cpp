/*
 * Converts between row lists and pull streams: one function wraps a finished list in a closure
 * that hands out its rows, the other pulls a stream to its end.
 */
#include "ombrel/graph/languages/cypher/executor/stream/row_stream.hpp"

#include <cstddef>
#include <utility>

namespace ombrel::graph::languages::cypher::executor::stream {

RowStream RowStream::from_vec(std::vector<ResultRow> rows, std::vector<std::string> columns) {
  return RowStream(std::move(columns), [rows = std::move(rows), at = std::size_t{0}]() mutable -> RowPull {
    if (at == rows.size()) {
      rows = {};  // released as soon as the stream is spent
      // With the list now empty, index 0 equals its size again, so the end test keeps holding.
      at = 0;
      return std::nullopt;
    }
    return std::move(rows[at++]);
  });
}

std::expected<std::vector<ResultRow>, std::string> RowStream::drain() {
  std::vector<ResultRow> rows;
  for (;;) {
    RowPull pulled = next();
    if (!pulled) return std::unexpected(std::move(pulled.error()));
    if (!*pulled) return rows;
    rows.push_back(std::move(**pulled));
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::stream
