#pragma once
#include <compare>
#include <optional>
#include <span>
#include <string_view>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_eval.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"

// What a scan that keeps the best candidates in a top-k collector reads of each bound node: its
// sort keys, and whether it can beat the worst entry kept.
namespace ombrel::graph::languages::cypher::executor {

// The value of a sort key into `out`: a property of the bound node read straight from it,
// anything else evaluated (a failure is the query's).
[[nodiscard]] Outcome<void> read_sort_key(const ScanExpr& key, const ScanFrame& frame, datatypes::Value& out);

// Whether a candidate sorts before the worst entry of the full `collector`, decided key by key:
// the first key is evaluated into `first`; a later (plain) key is compared as the text its cell
// holds where both it and the worst entry's key are strings, and built only otherwise. Most
// candidates that tie the worst entry on their first key are so turned away without a copy.
template <class Payload>
[[nodiscard]] Outcome<bool> sorts_before_worst(std::span<const ScanExpr> keys, const ScanFrame& frame,
                                               const TopKCollector<Payload>& collector, datatypes::Value& first) {
  if (auto read = read_sort_key(keys[0], frame, first); !read) return std::unexpected(std::move(read.error()));
  if (const auto order = collector.compare_with_worst(0, first); order != 0) return order < 0;
  for (std::size_t k = 1; k < keys.size(); ++k) {
    const std::optional<std::string_view> text = borrowed_text(keys[k], frame);
    std::optional<std::weak_ordering> order = text ? collector.compare_text_with_worst(k, *text) : std::nullopt;
    if (!order) {
      datatypes::Value later;
      if (auto read = read_sort_key(keys[k], frame, later); !read) return std::unexpected(std::move(read.error()));
      order = collector.compare_with_worst(k, later);
    }
    if (*order != 0) return *order < 0;
  }
  return false;  // level on every key: the worst entry came first and stays
}

}  // namespace ombrel::graph::languages::cypher::executor
