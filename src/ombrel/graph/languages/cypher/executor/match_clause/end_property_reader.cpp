/*
 * Serves a node's property by index out of a table worked out once at construction, so a read from
 * the column is an index lookup followed by a store access. The constructor inverts the label's
 * row-to-node listing into a node-to-row one and keeps the route and store that go with it. The
 * single read tries that table first and evaluates the expression otherwise. The parallel read
 * uses the table alone and flags what it filled, leaving the rest to the caller.
 */
#include "ombrel/graph/languages/cypher/executor/match_clause/end_property_reader.hpp"

#include <algorithm>
#include <span>
#include <variant>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {

using datatypes::Value;
using storage::ColumnarSlotIndex;

namespace {
constexpr std::size_t kStoredChunk = 4096;  // values a chunk of read_stored_in_parallel reads
}  // namespace

EndPropertyReader::EndPropertyReader(const CypherExecutor& executor, const core::pattern_matching::NodePattern& end,
                                     const ast::Expression& argument)
    : executor_(executor), fallback_(executor, argument) {
  // Throws std::bad_variant_access when the argument is not a PropertyAccess, so callers must have
  // checked its form.
  const auto& access = std::get<ast::Expression::PropertyAccess>(argument.kind);
  variable_ = &access.variable;
  // An end without a label plans nothing: the row table stays empty and each read goes to the
  // evaluator.
  if (end.node_type) plan_columns(*end.node_type, access.property);
}

std::expected<Value, std::string> EndPropertyReader::read(std::uint32_t node) {
  if (auto value = stored(node)) return std::move(*value);
  scratch_.nodes.insert(*variable_, node);
  return fallback_.read(scratch_);
}

std::optional<Value> EndPropertyReader::stored(std::uint32_t node) const {
  if (node >= row_of_.size() || row_of_[node] == ColumnarSlotIndex::kUnknown) return std::nullopt;
  const std::uint32_t row = row_of_[node];
  auto value = route_.slot ? store_->get_cow_at(row, *route_.slot, route_.key) : store_->get_cow(row, route_.key);
  // A listed node without a value in the column answers Null, which is a final result; only an
  // empty optional sends read() to the evaluator.
  return value.has_value() ? std::move(*value) : Value::null();
}

std::vector<std::uint8_t> read_stored_in_parallel(const EndPropertyReader& reader, std::span<const std::uint32_t> nodes,
                                                  std::span<Value> values) {
  // One byte per node, not std::vector<bool>, whose packed bits would make chunks writing
  // neighbouring flags race.
  std::vector<std::uint8_t> read(nodes.size(), 0);
  // Rounds up: 10000 nodes give 14095 / 4096 = 3 chunks, the last covering 8192 to 9999.
  const std::size_t chunks = (nodes.size() + kStoredChunk - 1) / kStoredChunk;
  core::parallel::run_chunks(core::parallel::pool(), chunks, [&](std::size_t chunk) {
    const std::size_t end = std::min(nodes.size(), (chunk + 1) * kStoredChunk);
    for (std::size_t i = chunk * kStoredChunk; i < end; ++i) {
      auto value = reader.stored(nodes[i]);
      if (!value) continue;
      values[i] = std::move(*value);
      read[i] = 1;
    }
  });
  return read;
}

// The row of each node the node table lists under `label`, when the property's route on that
// label is a stored one: the route and store a bound view of such a node would give.
void EndPropertyReader::plan_columns(const std::string& label, const std::string& property) {
  const dir_graph::DirGraph& graph = executor_.graph;
  const storage::StableGraph* table = graph.backend.node_table();
  if (!scan_compilation_enabled(graph) || table == nullptr) return;
  const std::span<const std::uint32_t> slots = table->columnar_slots().slots_of(storage::InternedKey::from_name(label));
  const auto listed = std::ranges::find_if(slots, [](std::uint32_t slot) { return slot != ColumnarSlotIndex::kUnknown; });
  if (listed == slots.end()) return;
  ScanRuntime runtime({property});
  // One listed node stands for the whole label: the route and store bound for it are used for
  // every row.
  const auto view = runtime.bind(graph, *listed);
  if (!view || view->store() == nullptr || runtime.type_name().empty()) return;
  if (runtime.route(0).kind != PropRoute::Kind::Stored) return;
  route_ = runtime.route(0);
  store_ = view->store();
  // Unknown entries count as 0 so they cannot set the table's size. Slots {7, kUnknown, 3} give
  // largest 7 and eight entries, with node 7 at row 0 and node 3 at row 2.
  const std::uint32_t largest = *std::ranges::max_element(slots, [](std::uint32_t a, std::uint32_t b) {
    return (a == ColumnarSlotIndex::kUnknown ? 0 : a) < (b == ColumnarSlotIndex::kUnknown ? 0 : b);
  });
  row_of_.assign(std::size_t{largest} + 1, ColumnarSlotIndex::kUnknown);
  for (std::uint32_t row = 0; row < slots.size() && row < store_->row_count(); ++row) {
    // Removed rows stay unknown, so their nodes are left to the evaluator.
    if (slots[row] != ColumnarSlotIndex::kUnknown && !store_->is_removed(row)) row_of_[slots[row]] = row;
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
