// Aggregates over a product of patterns that share no variable, taken over each pattern's own
// rows: the walk over the product meets a row of one pattern once for every combination of the
// other patterns' rows, so it folds that row as many times in a row. A double sum is taken
// as the walk takes it, one rounded addition after another in the walk's order, with the
// repetitions that provably add alike taken at once (repeated_sum.hpp).
#include "ombrel/graph/languages/cypher/executor/aggregation/folded_product.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/aggregation/counted_argument.hpp"
#include "ombrel/graph/languages/cypher/executor/aggregation/repeated_sum.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/where_clause.hpp"

namespace ombrel::graph::languages::cypher::executor::aggregation {
namespace {

using datatypes::Kind;
using datatypes::Value;
using match_clause::ProductSides;
using stream::aggregate::AggKind;
using stream::aggregate::AggSpec;
using stream::aggregate::AggState;

std::atomic<std::uint64_t> folded_count{0};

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

const ast::Expression::Operands* arithmetic_operands(const ast::Expression& expr) {
  const auto* kind = &expr.kind;
  if (const auto* e = std::get_if<ast::Expression::Add>(kind)) return e;
  if (const auto* e = std::get_if<ast::Expression::Subtract>(kind)) return e;
  if (const auto* e = std::get_if<ast::Expression::Multiply>(kind)) return e;
  if (const auto* e = std::get_if<ast::Expression::Divide>(kind)) return e;
  if (const auto* e = std::get_if<ast::Expression::Modulo>(kind)) return e;
  return nullptr;
}

// Whether `expr` is built of parts that read no row, variables of one pattern of `match` and
// their properties, arithmetic and negation; `side` takes that pattern when one is read.
bool reads_one_pattern(const ast::MatchClause& match, const ast::Expression& expr, std::optional<std::size_t>& side) {
  if (is_row_independent(expr)) return true;
  const std::string* name = nullptr;
  if (const auto* variable = std::get_if<ast::Expression::Variable>(&expr.kind)) name = &variable->name;
  if (const auto* access = std::get_if<ast::Expression::PropertyAccess>(&expr.kind)) name = &access->variable;
  if (name != nullptr) {
    const auto bound = match_clause::binding_pattern(match, *name);
    if (!bound || (side && *side != *bound)) return false;
    side = bound;
    return true;
  }
  if (const auto* negate = std::get_if<ast::Expression::Negate>(&expr.kind)) {
    return reads_one_pattern(match, *negate->operand, side);
  }
  const auto* operands = arithmetic_operands(expr);
  return operands != nullptr && reads_one_pattern(match, *operands->left, side) &&
         reads_one_pattern(match, *operands->right, side);
}

// The pattern whose rows an aggregate's argument reads; the first when it reads no row, whose
// every row then gives the same value. Nothing for DISTINCT and for any other argument.
std::optional<std::size_t> argument_side(const ast::MatchClause& match, const AggSpec& spec) {
  if (spec.distinct || !spec.arg) return std::nullopt;
  std::optional<std::size_t> side;
  if (!reads_one_pattern(match, *spec.arg, side)) return std::nullopt;
  return side.value_or(0);
}

// Where the walk meets a pattern's rows: each row `run` times in a row (the combinations of the
// patterns after it), and all of them `rounds` times over (those of the patterns before it).
struct SidePlace {
  std::uint64_t run = 1;
  std::uint64_t rounds = 1;
};

SidePlace place_of(const ProductSides& sides, std::size_t side) {
  SidePlace place;
  for (std::size_t s = 0; s < sides.size(); ++s) {
    if (s < side) place.rounds *= sides[s].size();
    if (s > side) place.run *= sides[s].size();
  }
  return place;
}

// An aggregate's state over the rows of its pattern, with the numbers a sum or avg adds in row
// order.
struct PatternFold {
  AggState state;
  std::vector<double> numbers;
};

Outcome<PatternFold> fold_pattern(const CypherExecutor& executor, const AggSpec& spec,
                                  const std::vector<ResultRow>& rows) {
  const ast::Expression arg = executor.fold_constants_expr(*spec.arg);
  const bool sums = spec.kind == AggKind::kSum || spec.kind == AggKind::kAvg;
  PatternFold fold{AggState::fresh(false), {}};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (auto stop = executor.check_interrupt_periodic(r); !stop) return std::unexpected(std::move(stop.error()));
    auto value = spec.kind == AggKind::kCount ? evaluate_counted(executor, arg, rows[r])
                                              : executor.evaluate_expression(arg, rows[r]);
    if (!value) return std::unexpected(std::move(value.error()));
    if (const auto number = sums ? stream::aggregate::summed_number(*value) : std::nullopt) {
      fold.numbers.push_back(*number);
    }
    fold.state.record(*value, spec.kind);
  }
  return fold;
}

// The state the walk reaches when it meets each value of `fold` as `place` says. Counts stay
// within the product's rows; a double sum is the walk's own, addition by addition.
Outcome<AggState> repeated(const CypherExecutor& executor, const PatternFold& fold, AggKind kind,
                           const SidePlace& place) {
  AggState state = fold.state;
  const std::uint64_t factor = place.run * place.rounds;
  state.count *= factor;
  if (kind != AggKind::kSum && kind != AggKind::kAvg) return state;
  state.int_sum = state.int_sum.times(factor);
  auto sum = repeated_sum(executor, -0.0, fold.numbers, place.run, place.rounds);
  if (!sum) return std::unexpected(std::move(sum.error()));
  state.float_sum = *sum;
  return state;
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
    AggState state = AggState::fresh(false);
    if (!reads[s]) {
      state.count = *rows;
    } else if (*rows > 0) {
      // As the rows' aggregation, an item's failure comes before any later item is read.
      auto fold = fold_pattern(executor, split.specs[s], sides[*reads[s]]);
      if (!fold) return std::unexpected(std::move(fold.error()));
      auto walked = repeated(executor, *fold, split.specs[s].kind, place_of(sides, *reads[s]));
      if (!walked) return std::unexpected(std::move(walked.error()));
      state = std::move(*walked);
    }
    states.push_back(std::move(state));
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
