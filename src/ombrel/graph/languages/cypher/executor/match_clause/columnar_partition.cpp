#include "ombrel/graph/languages/cypher/executor/match_clause/columnar_partition.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/text_extremes.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {

namespace {

using datatypes::Value;
using storage::column_store::FixedCells;
using storage::column_store::StrCells;
using storage::column_store::TypedColumn;

constexpr std::size_t kBlock = 4096;

// Where one compiled property read finds its cells: a column of the store, or none when the
// type's schema has no such key (every row reads Null). The title column holds a row's title
// only while its record holds none of its own.
struct ColumnRead {
  const TypedColumn* column = nullptr;
  bool title = false;
};

// The cells of `column` when it holds numbers of `T` in arrays; null for any other kind.
template <class T>
const FixedCells<T>* fixed_cells(const ColumnRead& read) {
  return read.column == nullptr ? nullptr : std::get_if<FixedCells<T>>(&read.column->cells());
}

template <class T>
bool cell_present(const FixedCells<T>& cells, const TypedColumn& column, std::uint32_t row) {
  return row < cells.nulls.len() && (!column.may_hold_nulls() || cells.nulls.get(row) == 0);
}

// One condition of a banding CASE: a stored number against a number constant, the cell on
// the left. A null cell makes it unknown, so not true.
struct Band {
  ast::ComparisonOp op;
  ColumnRead cell;
  Value bound;

  bool holds(std::uint32_t row) const {
    if (const auto* floats = fixed_cells<double>(cell)) {
      if (!cell_present(*floats, *cell.column, row)) return false;
      const double y = bound.is(datatypes::Kind::Float64) ? bound.as_float64() : static_cast<double>(bound.as_int64());
      return ordered(floats->data.get(row), y);
    }
    const auto& integers = *fixed_cells<std::int64_t>(cell);
    return cell_present(integers, *cell.column, row) && ordered(integers.data.get(row), bound.as_int64());
  }

 private:
  template <class T>
  bool ordered(T x, T y) const {
    switch (op) {
      case ast::ComparisonOp::LessThan: return x < y;
      case ast::ComparisonOp::LessThanEq: return x <= y;
      case ast::ComparisonOp::GreaterThan: return x > y;
      default: return x >= y;
    }
  }
};

// A group key CASE WHEN c1 THEN r1 ... [ELSE r] END whose conditions are Bands and whose
// results are constants: per row, the first true condition's result, else the last one
// (the ELSE's, or Null).
struct Bands {
  std::vector<Band> conditions;
  std::vector<Value> results;  // one per condition, then the ELSE's

  std::size_t branch(std::uint32_t row) const {
    for (std::size_t b = 0; b < conditions.size(); ++b) {
      if (conditions[b].holds(row)) return b;
    }
    return conditions.size();
  }
};

// A group key computed from one stored integer column (arithmetic of the cell and constants):
// the same cell gives the same key, so the key is evaluated once per distinct cell.
struct ComputedKey {
  const ScanExpr* expression = nullptr;
  ColumnRead cell;
};

// The shape the columnar road folds, or none.
struct ColumnarPlan {
  std::optional<ColumnRead> key;                     // the one group key's property, if any
  std::optional<Bands> bands;                        // or the one group key's banding CASE
  std::optional<ComputedKey> computed;               // or the one group key computed from a cell
  std::vector<std::optional<ColumnRead>> arguments;  // one per aggregate; none: a row count
  std::optional<ColumnRead> null_test;               // the predicate's property
  bool want_null = true;                             // IS NULL (else IS NOT NULL)
  bool reads_title = false;                          // whether some read is of the title column
};

std::optional<std::uint32_t> prop_slot(const ScanExpr& expr) {
  const auto* prop = std::get_if<scan_expr::Prop>(&expr.kind);
  return prop != nullptr ? std::optional(prop->slot) : std::nullopt;
}

// The column of a plain stored property or of the title on the bound type; none for any other
// route.
std::optional<ColumnRead> column_read(const ScanRuntime& runtime, const storage::ColumnStore& store,
                                      std::uint32_t slot) {
  const PropRoute& route = runtime.route(slot);
  if (route.kind == PropRoute::Kind::Title) return ColumnRead{store.title_column(), true};
  if (route.kind != PropRoute::Kind::Stored) return std::nullopt;
  if (!route.slot) return ColumnRead{};
  const TypedColumn* column = store.column(*route.slot);
  if (column == nullptr) return std::nullopt;
  return ColumnRead{column};
}

// A store whose cells all sit in its own columns: no mapped base, no overflow, no null
// overrides, so a row's value is its column cell or Null.
bool self_contained(const storage::ColumnStore& store) {
  return store.base() == nullptr && !store.has_overflow() && !store.has_null_overrides();
}

const Value* constant(const ScanExpr& expr) {
  const auto* held = std::get_if<scan_expr::Const>(&expr.kind);
  return held != nullptr ? &held->value : nullptr;
}

// The mirror image of an ordering, for a constant on the left.
ast::ComparisonOp mirrored(ast::ComparisonOp op) {
  switch (op) {
    case ast::ComparisonOp::LessThan: return ast::ComparisonOp::GreaterThan;
    case ast::ComparisonOp::LessThanEq: return ast::ComparisonOp::GreaterThanEq;
    case ast::ComparisonOp::GreaterThan: return ast::ComparisonOp::LessThan;
    default: return ast::ComparisonOp::LessThanEq;
  }
}

// A condition the compiled comparison answers as a plain comparison of numbers: an ordering of
// a Float64 column with a Float64 constant or an Int64 one that a double holds exactly, or of an
// Int64 column with an Int64 constant.
std::optional<Band> plan_band(const ScanPred& condition, const ScanRuntime& runtime,
                              const storage::ColumnStore& store) {
  using ast::ComparisonOp;
  const auto* compare = std::get_if<scan_pred::Compare>(&condition.kind);
  if (compare == nullptr || compare->op == ComparisonOp::Equals || compare->op == ComparisonOp::NotEquals ||
      compare->op == ComparisonOp::RegexMatch) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> slot = prop_slot(compare->left);
  const Value* bound = constant(compare->right);
  ComparisonOp op = compare->op;
  if (!slot) {
    slot = prop_slot(compare->right);
    bound = constant(compare->left);
    op = mirrored(op);
  }
  if (!slot || bound == nullptr) return std::nullopt;
  const auto cell = column_read(runtime, store, *slot);
  if (!cell || cell->column == nullptr) return std::nullopt;
  constexpr std::int64_t kExactLimit = std::int64_t{1} << 53;
  const bool int_bound = bound->is(datatypes::Kind::Int64);
  if (fixed_cells<double>(*cell) != nullptr) {
    const bool exact = bound->is(datatypes::Kind::Float64) ||
                       (int_bound && bound->as_int64() >= -kExactLimit && bound->as_int64() <= kExactLimit);
    if (!exact) return std::nullopt;
  } else if (fixed_cells<std::int64_t>(*cell) == nullptr || !int_bound) {
    return std::nullopt;
  }
  return Band{op, *cell, *bound};
}

std::optional<Bands> plan_bands(const scan_expr::Case& form, const ScanRuntime& runtime,
                                const storage::ColumnStore& store) {
  Bands bands;
  for (const auto& [condition, result] : form.branches) {
    auto band = plan_band(condition, runtime, store);
    const Value* value = constant(result);
    if (!band || value == nullptr) return std::nullopt;
    bands.conditions.push_back(std::move(*band));
    bands.results.push_back(*value);
  }
  const Value* otherwise = form.otherwise != nullptr ? constant(*form.otherwise) : nullptr;
  if (form.otherwise != nullptr && otherwise == nullptr) return std::nullopt;
  bands.results.push_back(otherwise != nullptr ? *otherwise : Value::null());
  return bands;
}

bool holds_text(const ColumnRead& read) {
  return read.column != nullptr && std::holds_alternative<StrCells>(read.column->cells());
}

// The one slot that `expr`, arithmetic and negation over constants and property reads, reads;
// none when it reads no slot, two slots, or holds any other form.
std::optional<std::uint32_t> single_slot_arithmetic(const ScanExpr& expr) {
  std::optional<std::uint32_t> slot;
  bool fits = true;
  const auto visit = [&](const auto& self, const ScanExpr& node) -> void {
    if (const auto* prop = std::get_if<scan_expr::Prop>(&node.kind)) {
      fits = fits && (!slot || *slot == prop->slot);
      slot = prop->slot;
    } else if (const auto* arith = std::get_if<scan_expr::Arith>(&node.kind)) {
      self(self, *arith->left);
      self(self, *arith->right);
    } else if (const auto* neg = std::get_if<scan_expr::Neg>(&node.kind)) {
      self(self, *neg->operand);
    } else if (!std::holds_alternative<scan_expr::Const>(node.kind)) {
      fits = false;
    }
  };
  visit(visit, expr);
  return fits ? slot : std::nullopt;
}

// A group key computed from one Int64 column, or none.
std::optional<ComputedKey> plan_computed_key(const ScanExpr& key, const ScanRuntime& runtime,
                                             const storage::ColumnStore& store) {
  if (!std::holds_alternative<scan_expr::Arith>(key.kind) && !std::holds_alternative<scan_expr::Neg>(key.kind)) {
    return std::nullopt;
  }
  const auto slot = single_slot_arithmetic(key);
  if (!slot) return std::nullopt;
  const auto cell = column_read(runtime, store, *slot);
  if (!cell || (cell->column != nullptr && fixed_cells<std::int64_t>(*cell) == nullptr)) return std::nullopt;
  return ComputedKey{&key, *cell};
}

// Plans the one group key (none without keys): a property, a banding CASE or a computed key.
bool plan_key(const ScanInputs& inputs, const ScanRuntime& runtime, const storage::ColumnStore& store,
              ColumnarPlan& plan) {
  if (inputs.keys.empty()) return true;
  const ScanExpr& key = inputs.keys.front();
  if (const auto* form = std::get_if<std::unique_ptr<scan_expr::Case>>(&key.kind)) {
    plan.bands = plan_bands(**form, runtime, store);
    return plan.bands.has_value();
  }
  const auto slot = prop_slot(key);
  if (!slot) {
    plan.computed = plan_computed_key(key, runtime, store);
    if (plan.computed) plan.reads_title = plan.computed->cell.title;
    return plan.computed.has_value();
  }
  plan.key = column_read(runtime, store, *slot);
  if (!plan.key) return false;
  plan.reads_title = plan.key->title;
  return plan.key->column == nullptr || fixed_cells<std::int64_t>(*plan.key) != nullptr || holds_text(*plan.key);
}

// Plans one aggregate's argument: a row count, or a stored Int64, Float64 or text column.
bool plan_argument(const std::optional<ScanExpr>& argument, const ScanRuntime& runtime,
                   const storage::ColumnStore& store, ColumnarPlan& plan) {
  if (!argument) {
    plan.arguments.emplace_back();
    return true;
  }
  const auto slot = prop_slot(*argument);
  if (!slot) return false;
  auto read = column_read(runtime, store, *slot);
  if (!read) return false;
  if (read->column != nullptr && fixed_cells<double>(*read) == nullptr && fixed_cells<std::int64_t>(*read) == nullptr &&
      !holds_text(*read)) {
    return false;
  }
  plan.reads_title = plan.reads_title || read->title;
  plan.arguments.emplace_back(*read);
  return true;
}

std::optional<ColumnarPlan> plan_columns(const ScanInputs& inputs, const ScanRuntime& runtime,
                                         const storage::ColumnStore& store) {
  if (inputs.keys.size() > 1 || !self_contained(store)) return std::nullopt;
  ColumnarPlan plan;
  if (!plan_key(inputs, runtime, store, plan)) return std::nullopt;
  for (std::size_t k = 0; k < inputs.arguments.size(); ++k) {
    if (inputs.distinct[k] || !plan_argument(inputs.arguments[k], runtime, store, plan)) return std::nullopt;
  }
  if (inputs.predicate == nullptr) return plan;
  const ScanExpr* operand = nullptr;
  if (const auto* test = std::get_if<scan_pred::IsNull>(&inputs.predicate->kind)) {
    operand = &test->operand;
  } else if (const auto* test = std::get_if<scan_pred::IsNotNull>(&inputs.predicate->kind)) {
    operand = &test->operand;
    plan.want_null = false;
  } else {
    return std::nullopt;
  }
  const auto slot = prop_slot(*operand);
  if (!slot) return std::nullopt;
  plan.null_test = column_read(runtime, store, *slot);
  if (!plan.null_test) return std::nullopt;
  plan.reads_title = plan.reads_title || plan.null_test->title;
  return plan;
}

// The store rows of `chunk` (all of `type`), checking the interrupt as the row scan does;
// none when some candidate is no columnar row of that type, or, with `titles_in_column`, when
// its record holds its own title. A candidate whose slot the node table's columnar slots list
// at the row after the previous candidate's (a live record of the type, columnar there, with
// no own id or title) takes that row without its record being read; any other reads its record.
// Kept out of its caller's frame, so that its loop's counters stay in registers.
[[gnu::noinline]] std::optional<std::expected<std::vector<std::uint32_t>, std::string>> gather_rows(
    const dir_graph::DirGraph& graph, std::span<const std::uint32_t> chunk, storage::InternedKey type,
    const storage::ColumnStore& store, bool titles_in_column, ScanInterrupt& stop) {
  const storage::StableGraph* table = graph.backend.node_table();
  const std::span<const std::uint32_t> vouched =
      table != nullptr ? table->columnar_slots().slots_of(type) : std::span<const std::uint32_t>();
  std::vector<std::uint32_t> rows(chunk.size());
  std::uint32_t next = 0;  // the row the next candidate holds when rows follow candidates
  for (std::size_t position = 0; position < chunk.size(); ++position) {
    if (auto reason = scan_stop_reason(stop, position)) return std::unexpected(std::move(*reason));
    std::uint32_t row = next;
    if (next >= vouched.size() || vouched[next] != chunk[position]) {
      const dir_graph::NodeData* record = graph.backend.node_weight(chunk[position]);
      if (record == nullptr || !(record->node_type == type)) return std::nullopt;
      if (titles_in_column && !record->title.is_null()) return std::nullopt;
      const auto held = record->properties.columnar_row();
      if (!held) return std::nullopt;
      row = *held;
    }
    if (row >= store.row_count() || store.is_removed(row)) return std::nullopt;
    rows[position] = row;
    next = row + 1;
  }
  return rows;
}

// Whether a row passes the plan's null test (every row passes without one).
bool passes(const ColumnarPlan& plan, std::uint32_t row) {
  if (!plan.null_test) return true;
  const bool is_null = plan.null_test->column == nullptr || !plan.null_test->column->has_value(row);
  return is_null == plan.want_null;
}

// The group of each distinct text of a key column. The first few texts are searched by their
// length and first eight bytes, which a text key of a few values (a genre, a mood) answers in
// a compare or two where a hash reads every byte; past them, a hash map holds the rest. Each
// entry keeps its head, so most misses cost one word's compare: same_text, which loads both
// texts' words by their length, made the partitioned scan a tenth slower.
class TextGroups {
 public:
  // The group of `text`; `open()` gives a new text its group.
  template <class Open>
  std::uint32_t group_of(std::string_view text, Open&& open) {
    const std::uint64_t head = head_of(text);
    for (const Entry& entry : searched_) {
      if (entry.head == head && entry.text.size() == text.size() && same_tail(entry.text, text)) return entry.group;
    }
    if (searched_.size() < kSearched) {
      const std::uint32_t group = open();
      searched_.push_back(Entry{text, head, group});
      return group;
    }
    const auto [at, added] = hashed_.try_emplace(text, 0);
    if (added) at->second = open();
    return at->second;
  }

 private:
  static constexpr std::size_t kSearched = 8;
  struct Entry {
    std::string_view text;
    std::uint64_t head;
    std::uint32_t group;
  };
  // Whether two texts of one length and equal heads are equal: the head holds all of a short one.
  static bool same_tail(std::string_view a, std::string_view b) {
    return a.size() <= sizeof(std::uint64_t) ||
           std::memcmp(a.data() + sizeof(std::uint64_t), b.data() + sizeof(std::uint64_t), a.size() - sizeof(std::uint64_t)) == 0;
  }
  static std::uint64_t head_of(std::string_view text) {
    std::uint64_t head = 0;
    std::memcpy(&head, text.data(), std::min(text.size(), sizeof head));
    return head;
  }
  std::vector<Entry> searched_;
  std::unordered_map<std::string_view, std::uint32_t> hashed_;  // the texts past the searched ones
};

// Numbers each row's group in order of first appearance by its key, adding the groups to
// `partial` (with the candidate of the row that opens each); one group without a key. Fed
// block by block. A computed key is evaluated through `runtime`, bound to the chunk's type.
class GroupNumbers {
 public:
  GroupNumbers(ScanPartial& partial, const ScanInputs& inputs, const ColumnarPlan& plan, ScanRuntime& runtime)
      : partial_(partial), inputs_(inputs), plan_(plan), runtime_(runtime) {
    if (plan.bands) of_branch_.resize(plan.bands->results.size());
  }

  // Sets `groups` to the group of each of `rows`, whose candidates are `nodes`; false when a
  // computed key fails to evaluate, which the row scan then reports.
  bool assign(std::span<const std::uint32_t> rows, std::span<const std::uint32_t> nodes,
              std::vector<std::uint32_t>& groups) {
    groups.assign(rows.size(), 0);
    if (plan_.bands) {
      for (std::size_t i = 0; i < rows.size(); ++i) groups[i] = band_group(plan_.bands->branch(rows[i]), nodes[i]);
      return true;
    }
    if (plan_.computed) return assign_computed(rows, nodes, groups);
    if (!plan_.key) {
      if (partial_.groups.empty()) open({}, nodes.front());
      return true;
    }
    const TypedColumn* column = plan_.key->column;
    if (column != nullptr && holds_text(*plan_.key)) {
      // A text read once per row: no text is a null cell.
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto text = column->text_at(rows[i]);
        groups[i] = text ? texts_.group_of(*text, [&] { return open({Value::string(*text)}, nodes[i]); })
                         : null_group(nodes[i]);
      }
      return true;
    }
    const auto* integers = fixed_cells<std::int64_t>(*plan_.key);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      groups[i] = column != nullptr && column->has_value(rows[i])
                      ? integer_group(integers->data.get(rows[i]), nodes[i])
                      : null_group(nodes[i]);
    }
    return true;
  }

 private:
  // The group of each row by its key's cell: the key evaluated on the first row of each
  // distinct cell (a Null cell among them), and cells of equal keys sharing their group.
  bool assign_computed(std::span<const std::uint32_t> rows, std::span<const std::uint32_t> nodes,
                       std::vector<std::uint32_t>& groups) {
    const ColumnRead& cell = plan_.computed->cell;
    const auto* integers = fixed_cells<std::int64_t>(cell);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::optional<std::uint32_t>* group = &null_group_;
      if (integers != nullptr && cell_present(*integers, *cell.column, rows[i])) {
        group = &computed_.try_emplace(integers->data.get(rows[i])).first->second;
      }
      if (!*group) {
        *group = computed_group(nodes[i]);
        if (!*group) return false;
      }
      groups[i] = **group;
    }
    return true;
  }

  // The group of the computed key's value on `node`, opened when new; none when it fails.
  std::optional<std::uint32_t> computed_group(std::uint32_t node) {
    const auto view = runtime_.bind(inputs_.executor.graph, node);
    if (!view) return std::nullopt;
    const ResultRow no_bindings;  // the key holds no fallback that would read it
    const ScanFrame frame{inputs_.executor, runtime_, &*view, no_bindings};
    auto value = evaluate_scan(*plan_.computed->expression, frame);
    if (!value) return std::nullopt;
    std::vector<Value> key = {std::move(*value)};
    if (const auto found = partial_.find(key)) return static_cast<std::uint32_t>(*found);
    return open(std::move(key), node);
  }

  std::uint32_t null_group(std::uint32_t node) {
    if (!null_group_) null_group_ = open({Value::null()}, node);
    return *null_group_;
  }

  // Branches with equal results share their group.
  std::uint32_t band_group(std::size_t branch, std::uint32_t node) {
    std::optional<std::uint32_t>& group = of_branch_[branch];
    if (!group) {
      std::vector<Value> key = {plan_.bands->results[branch]};
      const auto found = partial_.find(key);
      group = found ? static_cast<std::uint32_t>(*found) : open(std::move(key), node);
    }
    return *group;
  }

  std::uint32_t integer_group(std::int64_t key, std::uint32_t node) {
    const auto [at, added] = integers_.try_emplace(key, 0);
    if (added) at->second = open({Value::int64(key)}, node);
    return at->second;
  }

  std::uint32_t open(std::vector<Value> key, std::uint32_t node) {
    return static_cast<std::uint32_t>(
        partial_.add(ScanGroup{std::move(key), node}, InlineAccumulators(inputs_.distinct, inputs_.extremes)));
  }

  ScanPartial& partial_;
  const ScanInputs& inputs_;
  const ColumnarPlan& plan_;
  ScanRuntime& runtime_;
  std::optional<std::uint32_t> null_group_;
  std::vector<std::optional<std::uint32_t>> of_branch_;  // the group of each banding branch
  std::unordered_map<std::int64_t, std::uint32_t> integers_;
  TextGroups texts_;  // borrows the key column's texts
  std::unordered_map<std::int64_t, std::optional<std::uint32_t>> computed_;  // cell → group of its key
};

// The rows of one block per group, counted once for every row count of the block; every
// count is back at 0 between blocks.
class BlockCounts {
 public:
  // Counts `groups` (one group per row) among `group_count` groups.
  void count(std::span<const std::uint32_t> groups, std::size_t group_count) {
    per_group_.resize(group_count, 0);
    for (const std::uint32_t group : groups) {
      if (per_group_[group]++ == 0) touched_.push_back(group);
    }
  }
  // Adds each counted group's rows to its slot `k`.
  void absorb(std::size_t k, std::vector<InlineAccumulators>& states) const {
    for (const std::uint32_t group : touched_) states[group].absorb_rows(k, per_group_[group]);
  }
  void clear() {
    for (const std::uint32_t group : touched_) per_group_[group] = 0;
    touched_.clear();
  }
  bool empty() const { return touched_.empty(); }

 private:
  std::vector<std::uint64_t> per_group_;
  std::vector<std::uint32_t> touched_;  // groups with rows in the block, in order of first row
};

// Folds the texts of `rows` into slot `k` of the one group: their count and extremes, read from
// the column in place, of which only the group's new extremes become values.
void fold_texts(const TypedColumn& column, std::span<const std::uint32_t> rows, std::size_t k,
                InlineAccumulators& state) {
  TextExtremes extremes;
  extremes.take(column, rows);
  state.absorb_texts(k, extremes.count(), extremes.least(), extremes.greatest());
}

// Folds one argument's cells of `rows` into slot `k` of each row's group; a row count from
// `counts`, counted on first use in the block.
void fold_argument(const std::optional<ColumnRead>& read, std::span<const std::uint32_t> rows,
                   std::span<const std::uint32_t> groups, std::size_t k, std::vector<InlineAccumulators>& states,
                   BlockCounts& counts) {
  if (!read) {
    if (states.size() == 1) {
      states.front().absorb_rows(k, rows.size());
      return;
    }
    if (counts.empty()) counts.count(groups, states.size());
    counts.absorb(k, states);
    return;
  }
  if (const auto* cells = fixed_cells<double>(*read)) {
    const std::span<const double> data = cells->data.as_slice();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (cell_present(*cells, *read->column, rows[i])) states[groups[i]].absorb_float64(k, data[rows[i]]);
    }
  } else if (const auto* cells = fixed_cells<std::int64_t>(*read)) {
    const std::span<const std::int64_t> data = cells->data.as_slice();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (cell_present(*cells, *read->column, rows[i])) states[groups[i]].absorb_int64(k, data[rows[i]]);
    }
  } else if (holds_text(*read)) {
    if (states.size() == 1) return fold_texts(*read->column, rows, k, states.front());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (const auto text = read->column->text_at(rows[i])) states[groups[i]].absorb_text(k, *text);
    }
  }
}

// The aggregates that read one column of the kinds `reads` picks, by the first of them: each
// other one takes the argument of an earlier one that reads the same property
// (`argument_source`), so all of them are fed the same cells and fold one run of them alike.
// Aggregates of other reads stand alone.
using ReadClasses = std::vector<std::vector<std::size_t>>;

bool reads_numbers(const std::optional<ColumnRead>& read) {
  return read && (fixed_cells<double>(*read) != nullptr || fixed_cells<std::int64_t>(*read) != nullptr);
}

bool reads_texts(const std::optional<ColumnRead>& read) { return read && holds_text(*read); }

ReadClasses read_classes(const ColumnarPlan& plan, std::span<const std::size_t> argument_source,
                         bool (*reads)(const std::optional<ColumnRead>&)) {
  ReadClasses classes;
  std::vector<std::size_t> class_of(plan.arguments.size(), plan.arguments.size());
  for (std::size_t k = 0; k < plan.arguments.size(); ++k) {
    if (!reads(plan.arguments[k])) continue;
    const std::size_t source = argument_source.empty() ? k : argument_source[k];
    const bool shared = source < k && class_of[source] < classes.size() &&
                        plan.arguments[source]->column == plan.arguments[k]->column;
    if (!shared) {
      class_of[k] = classes.size();
      classes.push_back({k});
    } else {
      class_of[k] = class_of[source];
      classes[class_of[k]].push_back(k);
    }
  }
  return classes;
}

// Runs of consecutive rows, each as [first, end).
using RowRuns = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

void split_runs(std::span<const std::uint32_t> rows, RowRuns& runs) {
  runs.clear();
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t after = i + 1;
    while (after < rows.size() && rows[after] == rows[after - 1] + 1) ++after;
    runs.emplace_back(rows[i], rows[after - 1] + 1);
    i = after;
  }
}

// The present cells of the rows of `runs` in `out`, in row order: a run without a null cell is
// copied whole, any other one cell by cell.
template <class T>
void gather_present(const FixedCells<T>& cells, const TypedColumn& column, const RowRuns& runs, std::vector<T>& out) {
  out.clear();
  const std::span<const T> data = cells.data.as_slice();
  for (const auto& [first, end] : runs) {
    const bool whole = end <= cells.nulls.len() && end <= data.size() &&
                       (!column.may_hold_nulls() || column.count_present(first, end) == end - first);
    if (whole) {
      out.insert(out.end(), data.begin() + first, data.begin() + end);
      continue;
    }
    for (std::uint32_t row = first; row < end; ++row) {
      if (cell_present(cells, column, row)) out.push_back(data[row]);
    }
  }
}

// Folds the blocks of the one group of a plan without key: each class of number reads as one
// run of its column's present cells per block, and each class of text reads into one running
// count and extremes over every block, given to the group by finish; fold_argument folds the
// other aggregates.
class WholeLabelFold {
 public:
  WholeLabelFold(const ColumnarPlan& plan, std::span<const std::size_t> argument_source)
      : plan_(plan),
        classes_(read_classes(plan, argument_source, reads_numbers)),
        text_classes_(read_classes(plan, argument_source, reads_texts)),
        texts_(text_classes_.size()),
        in_class_(plan.arguments.size(), 0) {
    for (const auto& members : classes_) {
      for (const std::size_t k : members) in_class_[k] = 1;
    }
    for (const auto& members : text_classes_) {
      for (const std::size_t k : members) in_class_[k] = 1;
    }
  }

  // Whether aggregate `k` is folded here.
  bool folds(std::size_t k) const { return in_class_[k] != 0; }

  // Folds the classes' cells of `rows` into `state`, the one group's, and into the texts' running
  // extremes.
  void fold(std::span<const std::uint32_t> rows, InlineAccumulators& state) {
    for (std::size_t c = 0; c < text_classes_.size(); ++c) {
      texts_[c].take(*plan_.arguments[text_classes_[c].front()]->column, rows);
    }
    if (classes_.empty()) return;
    split_runs(rows, runs_);
    for (const auto& members : classes_) {
      const ColumnRead& read = *plan_.arguments[members.front()];
      if (const auto* floats = fixed_cells<double>(read)) {
        gather_present(*floats, *read.column, runs_, floats_);
        state.absorb_float64_run(members, floats_);
      } else {
        gather_present(*fixed_cells<std::int64_t>(read), *read.column, runs_, integers_);
        state.absorb_int64_run(members, integers_);
      }
    }
  }

  // Gives the texts' counts and extremes to `state`, the one group's, once every block is folded.
  void finish(InlineAccumulators& state) const {
    for (std::size_t c = 0; c < text_classes_.size(); ++c) {
      for (const std::size_t k : text_classes_[c]) {
        state.absorb_texts(k, texts_[c].count(), texts_[c].least(), texts_[c].greatest());
      }
    }
  }

 private:
  const ColumnarPlan& plan_;
  ReadClasses classes_;
  ReadClasses text_classes_;
  std::vector<TextExtremes> texts_;  // one per text class; borrows the classes' columns
  std::vector<std::uint8_t> in_class_;
  RowRuns runs_;
  std::vector<double> floats_;
  std::vector<std::int64_t> integers_;
};

// Whether the plan only counts rows: no group key, and every aggregate a row count.
bool counts_rows_only(const ColumnarPlan& plan) {
  return !plan.key && !plan.bands && !plan.computed &&
         std::none_of(plan.arguments.begin(), plan.arguments.end(), [](const auto& read) { return read.has_value(); });
}

// How many of the consecutive rows [first, end) pass the plan's null test, read from the
// tested column's null flags as one run.
std::uint64_t passing_in_run(const ColumnarPlan& plan, std::uint32_t first, std::uint32_t end) {
  const std::uint64_t size = end - first;
  if (!plan.null_test) return size;
  const std::uint64_t present = plan.null_test->column == nullptr ? 0 : plan.null_test->column->count_present(first, end);
  return plan.want_null ? size - present : present;
}

// The partial of a plan that only counts rows: the passing rows are counted a run of
// consecutive rows at a time, and the one group opens with the first passing candidate, as
// the block fold opens it; no group when none passes. The interrupt is checked per block.
std::expected<ScanPartial, std::string> count_rows(const ColumnarPlan& plan, std::span<const std::uint32_t> rows,
                                                   std::span<const std::uint32_t> chunk, const ScanInputs& inputs,
                                                   ScanInterrupt& stop) {
  std::uint64_t passing = 0;
  std::optional<std::size_t> first_passing;
  for (std::size_t begin = 0; begin < rows.size(); begin += kBlock) {
    if (auto reason = scan_stop_reason(stop, begin)) return std::unexpected(std::move(*reason));
    const std::size_t end = std::min(begin + kBlock, rows.size());
    for (std::size_t run = begin; run < end;) {
      std::size_t after = run + 1;
      while (after < end && rows[after] == rows[after - 1] + 1) ++after;
      const std::uint64_t kept = passing_in_run(plan, rows[run], rows[after - 1] + 1);
      for (std::size_t i = run; kept > 0 && !first_passing; ++i) {
        if (passes(plan, rows[i])) first_passing = i;
      }
      passing += kept;
      run = after;
    }
  }
  ScanPartial partial;
  if (!first_passing) return partial;
  partial.add(ScanGroup{{}, chunk[*first_passing]}, InlineAccumulators(inputs.distinct, inputs.extremes));
  for (std::size_t k = 0; k < plan.arguments.size(); ++k) partial.accumulators.front().absorb_rows(k, passing);
  return partial;
}

}  // namespace

std::optional<std::expected<ScanPartial, std::string>> columnar_partition(std::span<const std::uint32_t> chunk,
                                                                          const ScanInputs& inputs,
                                                                          ScanInterrupt& stop) {
  if (chunk.empty() || !inputs.uses_slots) return std::nullopt;
  const dir_graph::DirGraph& graph = inputs.executor.graph;
  ScanRuntime runtime(std::vector<std::string>(inputs.slot_names.begin(), inputs.slot_names.end()));
  const auto view = runtime.bind(graph, chunk.front());
  if (!view || view->store() == nullptr) return std::nullopt;
  const storage::ColumnStore& store = *view->store();
  const auto plan = plan_columns(inputs, runtime, store);
  if (!plan) return std::nullopt;
  auto rows =
      gather_rows(graph, chunk, graph.backend.node_weight(chunk.front())->node_type, store, plan->reads_title, stop);
  if (!rows) return std::nullopt;
  if (!*rows) return std::unexpected(std::move(rows->error()));
  if (counts_rows_only(*plan)) return count_rows(*plan, **rows, chunk, inputs, stop);
  ScanPartial partial;
  GroupNumbers numbers(partial, inputs, *plan, runtime);
  const std::span<const std::uint32_t> all(**rows);
  std::vector<std::uint32_t> passed_rows;
  std::vector<std::uint32_t> passed_nodes;
  std::vector<std::uint32_t> groups;
  BlockCounts counts;
  std::optional<WholeLabelFold> whole;
  if (!plan->key && !plan->bands && !plan->computed) whole.emplace(*plan, inputs.argument_source);
  for (std::size_t begin = 0; begin < all.size(); begin += kBlock) {
    if (auto reason = scan_stop_reason(stop, begin)) return std::unexpected(std::move(*reason));
    const std::size_t size = std::min(kBlock, all.size() - begin);
    std::span<const std::uint32_t> block_rows = all.subspan(begin, size);
    std::span<const std::uint32_t> block_nodes = chunk.subspan(begin, size);
    if (plan->null_test) {
      passed_rows.clear();
      passed_nodes.clear();
      for (std::size_t i = 0; i < size; ++i) {
        if (!passes(*plan, block_rows[i])) continue;
        passed_rows.push_back(block_rows[i]);
        passed_nodes.push_back(block_nodes[i]);
      }
      block_rows = passed_rows;
      block_nodes = passed_nodes;
    }
    if (block_rows.empty()) continue;
    if (!numbers.assign(block_rows, block_nodes, groups)) return std::nullopt;
    for (std::size_t k = 0; k < plan->arguments.size(); ++k) {
      if (!whole || !whole->folds(k)) fold_argument(plan->arguments[k], block_rows, groups, k, partial.accumulators, counts);
    }
    if (whole) whole->fold(block_rows, partial.accumulators.front());
    counts.clear();
  }
  if (whole && !partial.accumulators.empty()) whole->finish(partial.accumulators.front());
  return partial;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
