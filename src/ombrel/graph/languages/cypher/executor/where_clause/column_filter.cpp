// A compiled node predicate judged column by column (column_filter.hpp): the predicate is
// planned into a small tree of column tests once, then judged over the store's rows from the
// cell arrays.
#include "ombrel/graph/languages/cypher/executor/where_clause/column_filter.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/overloaded.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_eval.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/storage/columnar_slot_index.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"

namespace ombrel::graph::languages::cypher::executor::where_clause {
namespace {

using ast::ComparisonOp;
using datatypes::Kind;
using datatypes::Value;
using storage::column_store::FixedCells;
using storage::column_store::TypedColumn;

// Larger magnitudes of an Int64 are not all held exactly by a double.
constexpr std::int64_t kExactDoubleLimit = std::int64_t{1} << 53;

// The cells of `column` when it holds numbers of `T` in arrays; null for none or another kind.
template <class T>
const FixedCells<T>* cells_of(const TypedColumn* column) {
  return column == nullptr ? nullptr : std::get_if<FixedCells<T>>(&column->cells());
}

}  // namespace

// The forms of a planned test; named, since ColumnFilter holds them.
namespace column_tests {

// Sets each flag of `kept` to whether the present cell of its row compares with `y` by `op`;
// a row past the cells or holding a null compares as unknown, so not kept. The null flags are
// read in place, as TypedColumn::has_value reads them.
template <class T>
void compare_rows(const FixedCells<T>& cells, const TypedColumn& column, ComparisonOp op, T y,
                  std::span<const std::uint32_t> rows, std::vector<std::uint8_t>& kept) {
  const std::span<const T> data = cells.data.as_slice();
  const std::span<const std::uint8_t> nulls = cells.nulls.as_slice();
  const bool may_hold_nulls = column.may_hold_nulls();
  const auto each = [&](auto holds) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::uint32_t row = rows[i];
      kept[i] = row < nulls.size() && (!may_hold_nulls || nulls[row] == 0) && holds(data[row]);
    }
  };
  switch (op) {
    case ComparisonOp::Equals: return each([y](T x) { return x == y; });
    case ComparisonOp::NotEquals: return each([y](T x) { return x != y; });
    case ComparisonOp::LessThan: return each([y](T x) { return x < y; });
    case ComparisonOp::LessThanEq: return each([y](T x) { return x <= y; });
    case ComparisonOp::GreaterThan: return each([y](T x) { return x > y; });
    default: return each([y](T x) { return x >= y; });
  }
}

// A stored number against a constant, the cell on the left. A column the store lacks (null)
// holds no cell.
struct NumberTest {
  ComparisonOp op;
  const TypedColumn* column;
  Value bound;

  void mark(std::span<const std::uint32_t> rows, std::vector<std::uint8_t>& kept) const {
    if (const auto* floats = cells_of<double>(column)) {
      const double y = bound.is(Kind::Float64) ? bound.as_float64() : static_cast<double>(bound.as_int64());
      compare_rows(*floats, *column, op, y, rows, kept);
    } else if (const auto* integers = cells_of<std::int64_t>(column)) {
      compare_rows(*integers, *column, op, bound.as_int64(), rows, kept);
    } else {
      std::fill(kept.begin(), kept.end(), std::uint8_t{0});
    }
  }
};

// IS NULL or IS NOT NULL of a stored property.
struct NullTest {
  const TypedColumn* column;  // null: the store lacks it, so every row reads Null
  bool want_null;

  void mark(std::span<const std::uint32_t> rows, std::vector<std::uint8_t>& kept) const {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      kept[i] = (column == nullptr || !column->has_value(rows[i])) == want_null;
    }
  }
};

struct Both {
  std::unique_ptr<ColumnTest> left;
  std::unique_ptr<ColumnTest> right;
};
struct Either {
  std::unique_ptr<ColumnTest> left;
  std::unique_ptr<ColumnTest> right;
};

}  // namespace column_tests

// Whether each row's predicate is true. AND is true when both sides are and OR when either
// is, whatever the other side's unknown, so the tree needs no third value.
struct ColumnTest {
  std::variant<column_tests::NumberTest, column_tests::NullTest, column_tests::Both, column_tests::Either> kind;

  // Sets each flag of `kept` (one per row) to whether the row passes.
  void mark(std::span<const std::uint32_t> rows, std::vector<std::uint8_t>& kept) const {
    std::visit(common::Overloaded{
                   [&](const column_tests::NumberTest& t) { t.mark(rows, kept); },
                   [&](const column_tests::NullTest& t) { t.mark(rows, kept); },
                   [&](const column_tests::Both& t) {
                     combine(t, rows, kept, [](std::uint8_t a, std::uint8_t b) { return a & b; });
                   },
                   [&](const column_tests::Either& t) {
                     combine(t, rows, kept, [](std::uint8_t a, std::uint8_t b) { return a | b; });
                   },
               },
               kind);
  }

 private:
  template <class Pair, class Join>
  static void combine(const Pair& pair, std::span<const std::uint32_t> rows, std::vector<std::uint8_t>& kept,
                      Join join) {
    pair.left->mark(rows, kept);
    std::vector<std::uint8_t> other(rows.size());
    pair.right->mark(rows, other);
    for (std::size_t i = 0; i < rows.size(); ++i) kept[i] = join(kept[i], other[i]);
  }
};

namespace {

using column_tests::Both;
using column_tests::Either;
using column_tests::NullTest;
using column_tests::NumberTest;

// A store whose cells all sit in its own columns: no mapped base, no overflow, no null
// overrides, so a row's value is its column cell or Null.
bool holds_own_cells(const storage::ColumnStore& store) {
  return store.base() == nullptr && !store.has_overflow() && !store.has_null_overrides();
}

ComparisonOp with_sides_swapped(ComparisonOp op) {
  switch (op) {
    case ComparisonOp::LessThan: return ComparisonOp::GreaterThan;
    case ComparisonOp::LessThanEq: return ComparisonOp::GreaterThanEq;
    case ComparisonOp::GreaterThan: return ComparisonOp::LessThan;
    case ComparisonOp::GreaterThanEq: return ComparisonOp::LessThanEq;
    default: return op;
  }
}

// Plans column tests over the bound type's store, or declines.
class Planner {
 public:
  Planner(const ScanRuntime& runtime, const storage::ColumnStore& store) : runtime_(runtime), store_(store) {}

  std::optional<ColumnTest> plan(const ScanPred& pred) const {
    if (const auto* both = std::get_if<scan_pred::And>(&pred.kind)) return pair<Both>(*both->left, *both->right);
    if (const auto* either = std::get_if<scan_pred::Or>(&pred.kind)) return pair<Either>(*either->left, *either->right);
    if (const auto* compare = std::get_if<scan_pred::Compare>(&pred.kind)) return comparison(*compare);
    if (const auto* test = std::get_if<scan_pred::IsNull>(&pred.kind)) return null_test(test->operand, true);
    if (const auto* test = std::get_if<scan_pred::IsNotNull>(&pred.kind)) return null_test(test->operand, false);
    return std::nullopt;
  }

 private:
  template <class Form>
  std::optional<ColumnTest> pair(const ScanPred& left, const ScanPred& right) const {
    auto l = plan(left);
    if (!l) return std::nullopt;
    auto r = plan(right);
    if (!r) return std::nullopt;
    return ColumnTest{Form{std::make_unique<ColumnTest>(std::move(*l)), std::make_unique<ColumnTest>(std::move(*r))}};
  }

  // The column of a stored property read by `expr`; none for any other form or route, and a
  // null column when the store has no such key.
  std::optional<const TypedColumn*> stored_column(const ScanExpr& expr) const {
    const auto* prop = std::get_if<scan_expr::Prop>(&expr.kind);
    if (prop == nullptr) return std::nullopt;
    const PropRoute& route = runtime_.route(prop->slot);
    if (route.kind != PropRoute::Kind::Stored) return std::nullopt;
    if (!route.slot) return nullptr;
    const TypedColumn* column = store_.column(*route.slot);
    if (column == nullptr) return std::nullopt;
    return column;
  }

  std::optional<ColumnTest> null_test(const ScanExpr& operand, bool want_null) const {
    const auto column = stored_column(operand);
    if (!column) return std::nullopt;
    return ColumnTest{NullTest{*column, want_null}};
  }

  std::optional<ColumnTest> comparison(const scan_pred::Compare& compare) const {
    ComparisonOp op = compare.op;
    const ScanExpr* cell = &compare.left;
    const auto* bound = std::get_if<scan_expr::Const>(&compare.right.kind);
    if (bound == nullptr) {
      cell = &compare.right;
      bound = std::get_if<scan_expr::Const>(&compare.left.kind);
      op = with_sides_swapped(op);
    }
    if (bound == nullptr || op == ComparisonOp::RegexMatch) return std::nullopt;
    const auto column = stored_column(*cell);
    if (!column || !fits(*column, op, bound->value)) return std::nullopt;
    return ColumnTest{NumberTest{op, *column, bound->value}};
  }

  // Whether a plain comparison of numbers answers as the compiled comparison does.
  static bool fits(const TypedColumn* column, ComparisonOp op, const Value& bound) {
    const bool equality = op == ComparisonOp::Equals || op == ComparisonOp::NotEquals;
    const bool int_bound = bound.is(Kind::Int64);
    if (column == nullptr) return int_bound || bound.is(Kind::Float64);
    if (cells_of<std::int64_t>(column) != nullptr) return int_bound;
    if (cells_of<double>(column) == nullptr || equality) return false;
    const bool exact_int = int_bound && bound.as_int64() >= -kExactDoubleLimit && bound.as_int64() <= kExactDoubleLimit;
    return bound.is(Kind::Float64) || exact_int;
  }

  const ScanRuntime& runtime_;
  const storage::ColumnStore& store_;
};

}  // namespace

ColumnFilter::ColumnFilter(const CypherExecutor& executor, const storage::ColumnStore& store,
                           storage::InternedKey type, std::unique_ptr<ColumnTest> test)
    : executor_(executor), store_(store), type_(type), test_(std::move(test)) {}
ColumnFilter::ColumnFilter(ColumnFilter&&) noexcept = default;
ColumnFilter::~ColumnFilter() = default;

std::optional<ColumnFilter> ColumnFilter::plan(const CypherExecutor& executor, std::uint32_t first,
                                               const ScanPred& predicate, const std::vector<std::string>& slot_names) {
  const dir_graph::DirGraph& graph = executor.graph;
  ScanRuntime runtime(slot_names);
  const auto view = runtime.bind(graph, first);
  if (!view || view->store() == nullptr || !holds_own_cells(*view->store())) return std::nullopt;
  const storage::ColumnStore& store = *view->store();
  auto test = Planner(runtime, store).plan(predicate);
  if (!test) return std::nullopt;
  return ColumnFilter(executor, store, graph.backend.node_weight(first)->node_type,
                      std::make_unique<ColumnTest>(std::move(*test)));
}

std::optional<std::vector<std::uint32_t>> ColumnFilter::run(std::span<const std::uint32_t> candidates) const {
  const storage::StableGraph* table = executor_.graph.backend.node_table();
  if (table == nullptr) return std::nullopt;
  // The node of each row, where the node table vouches for it: a live record of the type,
  // columnar at that row. When those are as many as the candidates, they are the candidates.
  const std::span<const std::uint32_t> vouched = table->columnar_slots().slots_of(type_);
  const std::uint32_t end = std::min<std::uint32_t>(static_cast<std::uint32_t>(vouched.size()), store_.row_count());
  std::vector<std::uint32_t> rows;
  for (std::uint32_t row = 0; row < end; ++row) {
    if (vouched[row] != storage::ColumnarSlotIndex::kUnknown && !store_.is_removed(row)) rows.push_back(row);
  }
  if (rows.size() != candidates.size()) return std::nullopt;
  std::vector<std::uint8_t> passes(rows.size());
  test_->mark(rows, passes);
  std::vector<std::uint32_t> kept;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (passes[i] != 0) kept.push_back(vouched[rows[i]]);
  }
  return kept;
}

}  // namespace ombrel::graph::languages::cypher::executor::where_clause
