/*
 * Rebuilds a nested value with one position replaced, in two stages. resolve_steps first turns the
 * parsed path into plain field names and integers, evaluating index expressions against the row.
 * descend then recurses through descend_field and descend_index, each taking one container apart,
 * handing the child at its step back to descend with the remaining steps, and putting the result
 * in its place. Values are passed by value and moved along, so a failure at any depth returns only
 * the error text and no half-built value.
 */
#include "ombrel/graph/languages/cypher/executor/write/set_path.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Value;
using Rebuilt = std::expected<Value, std::string>;

// A field step needs no evaluation; an index step may fail in the expression itself or by yielding
// another kind than Int64, and a null index is refused the same way.
std::expected<ResolvedPathStep, std::string> resolve_step(const CypherExecutor& executor, const ResultRow& row,
                                                          const ast::SetPathStep& step) {
  if (const auto* field = std::get_if<ast::SetPathStep::Field>(&step.kind)) return FieldStep{field->name};
  auto index = executor.evaluate_expression(std::get<ast::SetPathStep::Index>(step.kind).index, row);
  if (!index) return std::unexpected(std::move(index.error()));
  if (!index->is(Kind::Int64)) {
    return std::unexpected(fmt::format("SET path index must be an integer, got {}", index->type_name()));
  }
  return IndexStep{index->as_int64()};
}

Rebuilt descend_index(std::string label, Value current, std::int64_t index, std::span<const ResolvedPathStep> rest,
                      Value new_value) {
  if (!current.is(Kind::List)) {
    return std::unexpected(fmt::format("{}: expected a list to index into, found {}", label, current.type_name()));
  }
  const std::span<const Value> held = current.as_list();
  const auto length = static_cast<std::int64_t>(held.size());
  // With 3 entries, index -1 becomes position 2, while -4 becomes -1 and is refused below. An
  // empty list refuses every index.
  const std::int64_t position = index < 0 ? index + length : index;
  if (position < 0 || position >= length) {
    return std::unexpected(
        fmt::format("{}[{}]: index out of bounds (list has {} entries)", label, index, held.size()));
  }
  // The copy must come before current is reset, because held only views the list that current
  // owns.
  std::vector<Value> items(held.begin(), held.end());
  current = Value::null();  // the copy holds the only references the rebuilt list needs
  auto& slot = items[static_cast<std::size_t>(position)];
  auto child = descend(fmt::format("{}[{}]", label, index), std::move(slot), rest, std::move(new_value));
  if (!child) return child;
  slot = std::move(*child);
  return Value::list(std::move(items));
}

Rebuilt descend_field(std::string label, Value current, const std::string& name,
                      std::span<const ResolvedPathStep> rest, Value new_value) {
  // Null counts as an empty map, so setting .a.b to 1 on a null value gives {a: {b: 1}}. Any other
  // non-map is refused rather than overwritten.
  if (!current.is_null() && !current.is(Kind::Map)) {
    return std::unexpected(
        fmt::format("{}: expected a map for '.{}', found {}", label, name, current.type_name()));
  }
  datatypes::PropMap map = current.is(Kind::Map) ? current.as_map() : datatypes::PropMap();
  current = Value::null();  // the map's list may now be ours alone, and then is moved out
  std::vector<datatypes::PropPair> pairs = std::move(map).into_pairs();
  auto entry = std::ranges::find(pairs, name, &datatypes::PropPair::first);
  // A missing entry descends as null: a following field step then creates a map there, but a
  // following index step fails, since null is not a list.
  Value child = entry != pairs.end() ? std::move(entry->second) : Value::null();
  auto rebuilt = descend(fmt::format("{}.{}", label, name), std::move(child), rest, std::move(new_value));
  if (!rebuilt) return rebuilt;
  if (entry != pairs.end()) {
    // The iterator is still valid here, as the recursion worked on the moved-out child and left
    // pairs alone.
    entry->second = std::move(*rebuilt);
  } else {
    pairs.emplace_back(name, std::move(*rebuilt));
  }
  return Value::map(datatypes::PropMap::from_pairs(std::move(pairs)));
}

}  // namespace

std::expected<std::vector<ResolvedPathStep>, std::string> resolve_steps(const CypherExecutor& executor,
                                                                        const ResultRow& row,
                                                                        std::span<const ast::SetPathStep> steps) {
  std::vector<ResolvedPathStep> resolved;
  resolved.reserve(steps.size());
  for (const ast::SetPathStep& step : steps) {
    auto one = resolve_step(executor, row, step);
    if (!one) return std::unexpected(std::move(one.error()));
    resolved.push_back(std::move(*one));
  }
  return resolved;
}

std::expected<Value, std::string> descend(std::string label, Value current, std::span<const ResolvedPathStep> steps,
                                          Value new_value) {
  // End of the recursion: with no steps left, the new value takes the place of whatever stood
  // here, whatever its kind.
  if (steps.empty()) return new_value;
  const std::span<const ResolvedPathStep> rest = steps.subspan(1);
  if (const auto* index = std::get_if<IndexStep>(&steps.front())) {
    return descend_index(std::move(label), std::move(current), index->index, rest, std::move(new_value));
  }
  return descend_field(std::move(label), std::move(current), std::get<FieldStep>(steps.front()).name, rest,
                       std::move(new_value));
}

}  // namespace ombrel::graph::languages::cypher::executor
