// How rows are ordered: the comparison of sort keys, and the ORDER BY, SKIP and LIMIT clauses.
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/json/float_text.hpp"
#include "ombrel/datatypes/value_order.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/block_charge.hpp"
#include "ombrel/graph/languages/cypher/executor/error_classification.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/key_radix_sort.hpp"
#include "ombrel/graph/languages/cypher/executor/values/row_property_reader.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Value;

// NaN after every number and level with another NaN.
std::weak_ordering compare_floats(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (a_nan || b_nan) return a_nan <=> b_nan;
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// Texts by their bytes as unsigned values, a prefix first: the order of string_view's <=>,
// written out so that a sort's comparison keeps it in line whatever else is compiled with it.
[[gnu::always_inline]] inline std::weak_ordering compare_texts(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  if (common != 0) {
    if (const int bytes = std::memcmp(a.data(), b.data(), common); bytes != 0) return bytes <=> 0;
  }
  return a.size() <=> b.size();
}

std::weak_ordering compare_non_null(const Value& a, const Value& b) {
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case Kind::Int64: return a.as_int64() <=> b.as_int64();
      case Kind::Float64: return compare_floats(a.as_float64(), b.as_float64());
      case Kind::String: return compare_texts(a.as_string(), b.as_string());
      default: break;
    }
  }
  return datatypes::total_order(a, b);
}

// The operation a sort's buffers are charged to.
constexpr std::string_view kOrderLabel = "ORDER BY";
// What sorting takes per row beside the keys: the (key, position) pairs of an integer key, the
// merge buffer of the stable sort and the sorted positions.
constexpr std::uint64_t kSortBytesPerRow = 32;

// From this many rows ORDER BY computes its keys on the query pool, when allowed.
constexpr std::size_t kParallelKeyRows = 5000;

bool keys_in_parallel(const CypherExecutor& executor, std::size_t rows) {
  if (!executor.parallel || rows < kParallelKeyRows) return false;
  return executor.graph.backend.disk() == nullptr && executor.graph.spatial_configs.empty();
}

// Keeps a sort key's value, or reads a failed one as Null; a stop text fails the clause.
Outcome<void> keep_key(Outcome<Value> value, Value& into) {
  if (value) {
    into = std::move(*value);
  } else if (is_stop_error(value.error())) {
    return std::unexpected(std::move(value.error()));
  }
  return {};
}

// The sort keys of every row, row after row, `keys.size()` values each: a key that fails to
// evaluate reads as Null, except a stop text, which fails the clause. What the keys marked in
// `owned` hold beyond their cells (texts, lists they build) is charged to `charge` as they are
// made, or, on the query pool, to the statement at once. On one thread a bound node's property
// is read through its type's routes.
Outcome<std::vector<Value>> row_sort_keys(const CypherExecutor& executor, std::span<const ast::Expression> keys,
                                          std::span<const std::uint8_t> owned, std::span<const ResultRow> rows,
                                          budget::BlockCharge& charge) {
  std::vector<Value> values(rows.size() * keys.size());
  if (keys_in_parallel(executor, rows.size())) {
    const auto step = [&](std::size_t row) -> Outcome<void> {
      for (std::size_t k = 0; k < keys.size(); ++k) {
        Value& key = values[row * keys.size() + k];
        if (auto kept = keep_key(executor.evaluate_expression(keys[k], rows[row]), key); !kept) return kept;
        if (const std::uint64_t blocks = owned[k] != 0 ? key_heap_bytes(key) : 0; blocks != 0) {
          if (auto held = executor.budget->hold_bytes(blocks, kOrderLabel); !held) return held;
        }
      }
      return {};
    };
    auto done = run_parallel_row_loop(rows.size(), executor.interrupt_context(), step);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (owned[i % keys.size()] != 0) charge.adopt(key_heap_bytes(values[i]));
    }
    if (!done) return std::unexpected(std::move(done.error()));
    return values;
  }
  std::vector<RowPropertyReader> readers;
  readers.reserve(keys.size());
  for (const ast::Expression& key : keys) readers.emplace_back(executor, key);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      Value& key = values[row * keys.size() + k];
      if (auto kept = keep_key(readers[k].read(rows[row]), key); !kept) return std::unexpected(std::move(kept.error()));
      if (owned[k] == 0) continue;
      if (auto held = charge.add(key_heap_bytes(key)); !held) return std::unexpected(std::move(held.error()));
    }
  }
  return values;
}

// An Int64 as an unsigned key of the same order.
std::uint64_t integer_order_key(std::int64_t x) { return std::bit_cast<std::uint64_t>(x) ^ (std::uint64_t{1} << 63); }

// A Float64 as an unsigned key of compare_floats' order: both zeros level, NaN after every
// number and level with another NaN.
std::uint64_t float_order_key(double x) {
  if (std::isnan(x)) return std::numeric_limits<std::uint64_t>::max();
  const auto bits = std::bit_cast<std::uint64_t>(x == 0.0 ? 0.0 : x);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The positions of `keys` in compare_sort_keys' order under `spec`, when every key is Null or
// of `kind`; nothing otherwise. `order_key` gives each key of `kind` an unsigned key of the
// same order. The Nulls keep their input order before or after the others; the others are
// sorted stably as (key, position) pairs by the key alone, a plain integer comparison.
template <class OrderKey>
std::optional<std::vector<std::uint32_t>> sorted_by_order_key(std::span<const Value> keys, const SortKeySpec& spec,
                                                             Kind kind, OrderKey order_key) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs;
  pairs.reserve(keys.size());
  std::vector<std::uint32_t> nulls;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].is_null()) {
      nulls.push_back(static_cast<std::uint32_t>(i));
    } else if (keys[i].is(kind)) {
      const std::uint64_t key = order_key(keys[i]);
      pairs.emplace_back(spec.ascending ? key : ~key, static_cast<std::uint32_t>(i));
    } else {
      return std::nullopt;
    }
  }
  stable_sort_by_key(pairs);
  std::vector<std::uint32_t> positions;
  positions.reserve(keys.size());
  if (!spec.nulls_last) positions.insert(positions.end(), nulls.begin(), nulls.end());
  for (const auto& pair : pairs) positions.push_back(pair.second);
  if (spec.nulls_last) positions.insert(positions.end(), nulls.begin(), nulls.end());
  return positions;
}

// The positions by a single key that is an Int64 or a Float64 (or Null) in every row, the
// common ORDER BY of a number: the order compare_sort_keys gives, with a comparison of plain
// integers; nothing for any other key.
std::optional<std::vector<std::uint32_t>> sorted_by_number(std::span<const Value> keys, const SortKeySpec& spec) {
  const auto first = std::ranges::find_if(keys, [](const Value& v) { return !v.is_null(); });
  if (first == keys.end() || first->is(Kind::Int64)) {
    return sorted_by_order_key(keys, spec, Kind::Int64, [](const Value& v) { return integer_order_key(v.as_int64()); });
  }
  if (!first->is(Kind::Float64)) return std::nullopt;
  return sorted_by_order_key(keys, spec, Kind::Float64, [](const Value& v) { return float_order_key(v.as_float64()); });
}

// The refusal of a count that is no Int64 of at least 0. A float is named as one: a parameter
// written 3.0 in JSON arrives as a float, and only its kind tells the caller what to change.
std::string count_refusal(std::string_view refusal, const Value& value) {
  if (!value.is(Kind::Float64)) return std::string(refusal);
  const double x = value.as_float64();
  std::string text = fmt::format("{}; the count is the float {}", refusal, common::json::float_text(x));
  if (x >= 0.0 && x == std::floor(x) && x < 9.2e18) {
    text += fmt::format(", not an integer: give it as {} or wrap it in toInteger()", static_cast<std::int64_t>(x));
  }
  return text;
}

// A SKIP or LIMIT count: an Int64 of at least 0, evaluated without bindings.
Outcome<std::size_t> row_count(const CypherExecutor& executor, const ast::Expression& count,
                               std::string_view refusal) {
  auto value = executor.evaluate_expression(count, ResultRow{});
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is(Kind::Int64) || value->as_int64() < 0) return std::unexpected(count_refusal(refusal, *value));
  return static_cast<std::size_t>(value->as_int64());
}

}  // namespace

bool key_owns_blocks(const ast::Expression& key, bool disk_graph) {
  using Expr = ast::Expression;
  if (std::holds_alternative<Expr::PropertyAccess>(key.kind)) return disk_graph;
  return !std::holds_alternative<Expr::Variable>(key.kind) && !std::holds_alternative<Expr::Parameter>(key.kind) &&
         !std::holds_alternative<Expr::Literal>(key.kind);
}

std::vector<std::uint8_t> owning_keys(std::span<const ast::Expression> keys, bool disk_graph) {
  std::vector<std::uint8_t> owned;
  owned.reserve(keys.size());
  for (const ast::Expression& key : keys) owned.push_back(key_owns_blocks(key, disk_graph) ? 1 : 0);
  return owned;
}

SortKeySpec sort_key_spec(const ast::OrderItem& item) {
  const bool nulls_last = item.nulls ? *item.nulls == ast::NullsPlacement::Last : item.ascending;
  return SortKeySpec{.ascending = item.ascending, .nulls_last = nulls_last};
}

std::vector<SortKeySpec> sort_key_specs(std::span<const ast::OrderItem> items) {
  std::vector<SortKeySpec> specs;
  specs.reserve(items.size());
  for (const ast::OrderItem& item : items) specs.push_back(sort_key_spec(item));
  return specs;
}

std::weak_ordering compare_sort_keys(std::span<const Value> left, std::span<const Value> right,
                                     std::span<const SortKeySpec> specs) {
  static const Value kNull;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const Value& a = i < left.size() ? left[i] : kNull;
    const Value& b = i < right.size() ? right[i] : kNull;
    const bool a_null = a.is_null();
    const bool b_null = b.is_null();
    if (a_null && b_null) continue;
    if (a_null) return specs[i].nulls_last ? std::weak_ordering::greater : std::weak_ordering::less;
    if (b_null) return specs[i].nulls_last ? std::weak_ordering::less : std::weak_ordering::greater;
    const std::weak_ordering order = compare_non_null(a, b);
    if (order != 0) return specs[i].ascending ? order : 0 <=> order;
  }
  return std::weak_ordering::equivalent;
}

std::vector<std::uint32_t> sorted_positions(std::span<const Value> keys, std::span<const SortKeySpec> specs,
                                            std::size_t rows) {
  if (specs.size() == 1) {
    if (auto by_number = sorted_by_number(keys.first(rows), specs.front())) return std::move(*by_number);
  }
  return sorted_positions_by_keys(keys, specs, rows);
}

std::vector<std::uint32_t> sorted_positions_by_keys(std::span<const Value> keys, std::span<const SortKeySpec> specs,
                                                    std::size_t rows) {
  std::vector<std::uint32_t> positions(rows);
  for (std::size_t i = 0; i < rows; ++i) positions[i] = static_cast<std::uint32_t>(i);
  const std::size_t width = specs.size();
  std::ranges::stable_sort(positions, [&](std::uint32_t a, std::uint32_t b) {
    return compare_sort_keys(keys.subspan(a * width, width), keys.subspan(b * width, width), specs) < 0;
  });
  return positions;
}

Outcome<ResultSet> CypherExecutor::execute_order_by(const ast::OrderByClause& clause, ResultSet input) const {
  if (auto passed = check_interrupt(interrupt_context()); !passed) return std::unexpected(std::move(passed.error()));
  std::vector<ast::Expression> folded;
  folded.reserve(clause.items.size());
  for (const ast::OrderItem& item : clause.items) folded.push_back(fold_constants_expr(item.expression));
  // The keys' cells, the sort's own buffers and the sorted copy of the rows' slots are charged
  // before they are made, what the keys hold beyond their cells as they are made; all of it is
  // given back once the sorted rows replace the input's.
  const std::uint64_t rows = input.rows.size();
  budget::BlockCharge charge(*budget, kOrderLabel);
  if (auto room = charge.add(rows * (folded.size() * sizeof(Value) + kSortBytesPerRow + sizeof(ResultRow))); !room) {
    return std::unexpected(std::move(room.error()));
  }
  const std::vector<std::uint8_t> owned = owning_keys(folded, graph.backend.disk() != nullptr);
  auto keys = row_sort_keys(*this, folded, owned, input.rows, charge);
  if (!keys) return std::unexpected(std::move(keys.error()));
  const std::vector<std::uint32_t> order = sorted_positions(*keys, sort_key_specs(clause.items), input.rows.size());
  keys->clear();
  std::vector<ResultRow> sorted;
  sorted.reserve(order.size());
  for (const std::uint32_t position : order) sorted.push_back(std::move(input.rows[position]));
  input.rows = std::move(sorted);
  charge.release();
  return input;
}

Outcome<ResultSet> CypherExecutor::execute_skip(const ast::SkipClause& clause, ResultSet input) const {
  auto count = row_count(*this, clause.count, "SKIP requires a non-negative integer");
  if (!count) return std::unexpected(std::move(count.error()));
  input.rows.erase(input.rows.begin(), input.rows.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(*count, input.rows.size())));
  return input;
}

Outcome<ResultSet> CypherExecutor::execute_limit(const ast::LimitClause& clause, ResultSet input) const {
  auto count = row_count(*this, clause.count, "LIMIT requires a non-negative integer");
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count < input.rows.size()) input.rows.resize(*count);
  return input;
}

}  // namespace ombrel::graph::languages::cypher::executor
