/*
 * Reads one sort key of the bound node, skipping the expression evaluator when the key is a plain
 * property.
 */
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_sort_keys.hpp"

#include <utility>

namespace ombrel::graph::languages::cypher::executor {

Outcome<void> read_sort_key(const ScanExpr& key, const ScanFrame& frame, datatypes::Value& out) {
  // Without a view the key goes to evaluate_scan, where a slot with no node reads Null.
  if (const auto* prop = std::get_if<scan_expr::Prop>(&key.kind); prop != nullptr && frame.view != nullptr) {
    out = read_route(frame.runtime.route(prop->slot), *frame.view, frame.runtime.type_name());
    return {};
  }
  auto value = evaluate_scan(key, frame);
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor
