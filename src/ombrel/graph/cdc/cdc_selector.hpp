#pragma once
// Filters over change events, parsed from a query's "selectors" argument.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/cdc/cdc_log.hpp"

namespace ombrel::graph::cdc {

enum class ElementType : std::uint8_t { Node, Relationship };

// One filter; an absent field constrains nothing.
struct CdcSelector {
  std::optional<ElementType> element_type;
  std::optional<CdcOperation> operation;
  std::optional<std::string> node_type;
  std::optional<std::string> relationship_type;
  std::optional<std::string> src_type;
  std::optional<std::string> tgt_type;
  std::optional<Value> node_id;
  std::optional<Value> src_id;
  std::optional<Value> tgt_id;
  std::vector<std::string> labels;
  std::vector<std::string> changes_to;

  bool matches(const EventBatch& batch, const BatchChange& change) const;
  // True when `names` is empty or one of them differs between the two states' properties; a
  // missing (null) state has none.
  static bool changes_match(const std::vector<std::string>& names, const EventBatch& batch, const StateRun* before,
                            const StateRun* after);
};

// The selector maps of a list, or the message that refuses the first malformed one.
[[nodiscard]] std::expected<std::vector<CdcSelector>, std::string> parse_selectors(const Value& value);
// A non-empty list of strings under `key`.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> string_list_of(std::string_view key,
                                                                                 const Value& value);
// The retained events after `after` that pass any selector (all when there is none), at most
// `limit`; none when capture is off.
std::optional<std::vector<CdcEvent>> read(const std::shared_ptr<CdcLog>& log, std::uint64_t after,
                                          std::optional<std::size_t> limit, const std::vector<CdcSelector>& selectors);

}  // namespace ombrel::graph::cdc
