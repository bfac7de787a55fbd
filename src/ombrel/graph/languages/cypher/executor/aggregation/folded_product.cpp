// Aggregates over a product of patterns that share no variable, taken over each pattern's own
// rows: the walk over the product meets a row of one pattern once for every combination of the
// other patterns' rows, so it folds that row as many times in a row. Only what that repetition
// leaves exact is folded here; the rest is walked.
#include "ombrel/graph/languages/cypher/executor/aggregation/folded_product.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/aggregation/counted_argument.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"

namespace ombrel::graph::languages::cypher::executor::aggregation {
namespace {

using datatypes::Kind;
using datatypes::Value;
using match_clause::ProductSides;
using stream::aggregate::AggKind;
using stream::aggregate::AggSpec;
using stream::aggregate::AggState;

std::atomic<std::uint64_t> folded_count{0};

// Up to 2^53 every integer is a double, so integers whose magnitudes add up to no more sum
// exactly in doubles, in any order.
constexpr unsigned __int128 kExactDoubleIntegers = std::uint64_t{1} << 53;

// The rows of the product, when a count holds them.
std::optional<std::uint64_t> product_rows(const ProductSides& sides) {
  if (std::ranges::any_of(sides, [](const std::vector<ResultRow>& side) { return side.empty(); })) return 0;
  std::uint64_t rows = 1;
  for (const std::vector<ResultRow>& side : sides) {
    if (__builtin_mul_overflow(rows, std::uint64_t{side.size()}, &rows)) return std::nullopt;
  }
  if (rows > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return rows;
}

// The pattern whose rows an aggregate reads: the one binding the variable its argument is, or
// whose property it reads. Nothing for DISTINCT and for any other argument.
std::optional<std::size_t> argument_side(const ast::MatchClause& match, const AggSpec& spec) {
  if (spec.distinct || !spec.arg) return std::nullopt;
  if (const auto* variable = std::get_if<ast::Expression::Variable>(&spec.arg->kind)) {
    return match_clause::binding_pattern(match, variable->name);
  }
  if (const auto* access = std::get_if<ast::Expression::PropertyAccess>(&spec.arg->kind)) {
    return match_clause::binding_pattern(match, access->variable);
  }
  return std::nullopt;
}

unsigned __int128 magnitude(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  return value < 0 ? std::uint64_t{0} - bits : bits;
}

// An aggregate's state over the rows of its pattern, with the sum of the magnitudes of the
// integers among its values: what decides whether the walk's double sum is exact.
struct PatternFold {
  AggState state;
  unsigned __int128 magnitudes = 0;
};

Outcome<PatternFold> fold_pattern(const CypherExecutor& executor, const AggSpec& spec,
                                  const std::vector<ResultRow>& rows) {
  const ast::Expression arg = executor.fold_constants_expr(*spec.arg);
  PatternFold fold{AggState::fresh(false), 0};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (auto stop = executor.check_interrupt_periodic(r); !stop) return std::unexpected(std::move(stop.error()));
    auto value = spec.kind == AggKind::kCount ? evaluate_counted(executor, arg, rows[r])
                                              : executor.evaluate_expression(arg, rows[r]);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is(Kind::Int64)) fold.magnitudes += magnitude(value->as_int64());
    fold.state.record(*value, spec.kind);
  }
  return fold;
}

// The state the walk reaches when it folds each value of `fold` `factor` times in a row;
// nothing when its value could differ from the walk's. Counts stay within the product's rows.
std::optional<AggState> repeated(const PatternFold& fold, AggKind kind, std::uint64_t factor) {
  AggState state = fold.state;
  state.count *= factor;
  const bool non_integer = state.saw_number && !state.all_int;
  switch (kind) {
    case AggKind::kCountStar:
    case AggKind::kCount:
    case AggKind::kMin:
    case AggKind::kMax: return state;
    case AggKind::kSum:
      // The walk's double sum of floats depends on the order it adds them in.
      if (non_integer) return std::nullopt;
      state.int_sum = state.int_sum.times(factor);
      return state;
    case AggKind::kAvg: {
      unsigned __int128 walked = 0;
      if (non_integer || __builtin_mul_overflow(fold.magnitudes, factor, &walked) || walked > kExactDoubleIntegers) {
        return std::nullopt;
      }
      // Every partial sum of the walk is an integer of at most 2^53, so its double is exact.
      state.float_sum = static_cast<double>(state.int_sum.value().value_or(0) * static_cast<std::int64_t>(factor));
      return state;
    }
  }
  return std::nullopt;
}

// One aggregate's state as the walk over a product of `rows` rows leaves it; `side` is the
// pattern it reads, none for count(*). Nothing when the walk's value could differ.
Outcome<std::optional<AggState>> folded_state(const CypherExecutor& executor, const AggSpec& spec,
                                              std::optional<std::size_t> side, const ProductSides& sides,
                                              std::uint64_t rows) {
  AggState state = AggState::fresh(false);
  if (rows == 0) return state;
  if (!side) {
    state.count = rows;
    return state;
  }
  auto fold = fold_pattern(executor, spec, sides[*side]);
  if (!fold) return std::unexpected(std::move(fold.error()));
  return repeated(*fold, spec.kind, rows / sides[*side].size());
}

}  // namespace

Outcome<std::optional<ResultRow>> folded_product_row(const CypherExecutor& executor, const ast::MatchClause& match,
                                                     const ProductSides& sides,
                                                     const stream::aggregate::AggregationClause& clause,
                                                     const stream::aggregate::ItemSplit& split) {
  if (!split.key_items.empty()) return std::nullopt;
  const auto rows = product_rows(sides);
  if (!rows) return std::nullopt;
  std::vector<std::optional<std::size_t>> reads;  // per aggregate, the pattern it reads
  for (const AggSpec& spec : split.specs) {
    if (spec.kind == AggKind::kCountStar) {
      reads.emplace_back();
      continue;
    }
    const auto side = argument_side(match, spec);
    if (!side) return std::nullopt;
    reads.push_back(side);
  }
  std::vector<AggState> states;
  for (std::size_t s = 0; s < split.specs.size(); ++s) {
    auto state = folded_state(executor, split.specs[s], reads[s], sides, *rows);
    if (!state) return std::unexpected(std::move(state.error()));
    if (!*state) return std::nullopt;
    states.push_back(std::move(**state));
  }
  folded_count.fetch_add(1, std::memory_order_relaxed);
  const std::vector<std::string> columns = item_column_names(clause.items);
  ResultRow row;
  for (std::size_t s = 0; s < states.size(); ++s) {
    auto value = states[s].finalize_plain(split.specs[s].kind);
    if (!value) return std::unexpected(std::move(value.error()));
    row.projected.insert(columns[split.agg_items[s]], std::move(*value));
  }
  return row;
}

std::uint64_t folded_product_aggregations() { return folded_count.load(std::memory_order_relaxed); }

}  // namespace ombrel::graph::languages::cypher::executor::aggregation
