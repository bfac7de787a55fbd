/*
 * Runs a stretch of UNWIND, WITH and WHERE clauses, optionally closed by a row of aggregates, as
 * nested loops over one shared frame instead of building a row list per clause. Compiling turns
 * the clauses into stages and gives variables numbered slots; running loads each input row into
 * the first slots and drives it depth first through the stages until it is kept as an output row
 * or folded into the aggregates. A failure during the run yields Declined, upon which the result
 * is dropped and no clause is marked done, so the caller can run the same clauses on the untouched
 * input. A pipeline is compiled once and then run once, because the run moves its rows and columns
 * out.
 */
#include "ombrel/graph/languages/cypher/executor/rows/scalar_pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/core/budget/ceiling_message.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/variable_scope.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/integer_batch.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/scalar_expression.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/unwind.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/collection.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/aggregate.hpp"

namespace ombrel::graph::languages::cypher::executor::rows {
namespace {

using datatypes::Kind;
using datatypes::Value;
using Expr = ast::Expression;
namespace aggregate = stream::aggregate;

constexpr std::string_view kRowsLabel = "UNWIND";
constexpr std::string_view kCollectionLabel = "UNWIND collection";
constexpr std::string_view kRangeLabel = "range()";
// The stride of check_interrupt_periodic.
constexpr std::uint64_t kInterruptStride = 4096;

// Shared by all threads; relaxed order is enough, as the number guards no other data.
std::atomic<std::uint64_t> served_count{0};

// A failure of the run: the clauses run one by one instead and meet it themselves.
struct Declined {};
template <class T = void>
using Step = std::expected<T, Declined>;

// The message is dropped on purpose: the clauses that run instead produce their own.
Step<> passed(const std::expected<void, std::string>& check) {
  if (!check) return std::unexpected(Declined{});
  return {};
}

// UNWIND range(start, end[, step]): the roots of the bounds.
struct RangeSource {
  // These are node indices, not values, so the bounds are computed anew for each row that reaches
  // the stage, as range(1, x) needs.
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::optional<std::uint32_t> step;
};

// The filters right after a range UNWIND that judge its elements a batch at a time.
struct BatchedFilters {
  // The filters listed here also stay in the stage list, because a batch that IntegerBatch
  // declines runs through them one element at a time.
  std::vector<std::uint32_t> roots;
  std::size_t after = 0;  // the stage that follows them
  std::unique_ptr<IntegerBatch> batch;  // made by run()
  std::vector<std::int64_t> elements;
};

struct UnwindStage {
  std::variant<RangeSource, std::uint32_t, const Expr*> source;  // compiled, or for the general evaluator
  // A copy taken at compile time, since the pipeline's own scope moves on with the alias and with
  // later clauses.
  SlotScope source_scope;  // what a general source reads
  std::uint32_t slot = 0;
  // Adds up over every row that enters the stage, so the row limit applies to the clause's total
  // and not to each list.
  std::uint64_t produced = 0;  // rows made so far, as the clause's own list would hold them
  std::optional<BatchedFilters> batched;
};

struct ProjectStage {  // the computed items of a WITH
  std::vector<std::pair<std::uint32_t, std::uint32_t>> items;  // (root, slot)
};

struct FilterStage {
  std::uint32_t root = 0;
};

using Stage = std::variant<UnwindStage, ProjectStage, FilterStage>;

// count(*), count(), sum(), avg(), min() and max() over the whole run, by AggState.
struct GlobalAggregate {
  // Points into the query, which must outlive the pipeline.
  const ast::Clause* clause = nullptr;
  std::vector<std::string> columns;
  // Runs parallel to `specs`: entry s is the position in `columns` of the item that spec s
  // computes.
  std::vector<std::size_t> agg_items;
  std::vector<aggregate::AggSpec> specs;
  std::vector<std::optional<std::uint32_t>> args;  // one root per spec; none for count(*)
  std::vector<aggregate::AggState> states;
};

// The bounds of `source` when it is a call of range() whose arguments compile.
std::optional<RangeSource> range_call(ScalarCompiler& compiler, const Expr& source, const SlotScope& scope) {
  const auto* call = std::get_if<Expr::FunctionCall>(&source.kind);
  // DISTINCT or a wrong number of arguments is not judged here. The call then goes to the general
  // evaluator, as ScalarCompiler compiles no function calls.
  if (call == nullptr || call->name != "range" || call->distinct || call->args.size() < 2 || call->args.size() > 3) {
    return std::nullopt;
  }
  const auto start = compiler.expression(call->args[0], scope);
  const auto end = compiler.expression(call->args[1], scope);
  if (!start || !end) return std::nullopt;
  RangeSource range{*start, *end, std::nullopt};
  if (call->args.size() == 3) {
    range.step = compiler.expression(call->args[2], scope);
    if (!range.step) return std::nullopt;
  }
  return range;
}

// Binds `name` to `slot`, in place when the scope already binds it.
void bind_slot(SlotScope& scope, const std::string& name, std::uint32_t slot) {
  // Rebinding keeps the name's position, and with it the order in which keep_row() writes the
  // entries: with x in slot 0 and y in slot 1, binding x to 2 gives x, y and not y, x.
  for (auto& [bound, held] : scope) {
    if (bound == name) {
      held = slot;
      return;
    }
  }
  scope.emplace_back(name, slot);
}

bool carries_only_values(const ResultSet& input) {
  if (input.lazy_return) return false;
  // Needs at least one row, which run_scalar_pipeline checks first.
  const ResultRow& first = input.rows.front();
  // Names must match in order as well as in content, since run() loads entries by position into
  // slots that were numbered from the first row.
  return std::ranges::all_of(input.rows, [&first](const ResultRow& row) {
    if (!row.nodes.entries.empty() || !row.relationships.entries.empty() || !row.paths.entries.empty()) return false;
    return std::ranges::equal(row.projected.entries, first.projected.entries,
                              [](const auto& a, const auto& b) { return a.first == b.first; });
  });
}

class ScalarPipeline {
 public:
  ScalarPipeline(const CypherExecutor& executor, const ResultSet& input)
      : executor_(executor), budget_(*executor.budget), compiler_(program_, executor.params), columns_(input.columns) {
    // Each entry takes a slot even if its name repeats, so entry i is always slot i; a repeated
    // name then reads its last entry.
    for (const auto& [name, value] : input.rows.front().projected.entries) bind_slot(scope_, name, new_slot());
    input_slots_ = slot_count_;
  }

  // Compiles the clauses from `position` on; the position after the last one taken.
  std::size_t compile(std::span<const ast::Clause> clauses, std::size_t position) {
    std::size_t at = position;
    while (at < clauses.size() && take(clauses[at])) ++at;
    // Aggregates are taken only behind at least one compiled clause, and they end the stretch.
    if (at > position && at < clauses.size() && take_aggregate(clauses, at)) ++at;
    // Waits until all stages exist, because the filters to batch come from clauses compiled after
    // their UNWIND.
    for (std::size_t k = 0; k < stages_.size(); ++k) batch_filters_after(k);
    return at;
  }

  Step<ResultSet> run(const ResultSet& input) {
    // Both arrays get their final size before the evaluator and the batches take pointers into
    // them; resizing either one during the run would leave those pointers dangling.
    frame_.assign(slot_count_, Value());
    integers_.assign(slot_count_, 0);
    ScalarEvaluator evaluator(program_, budget_, {frame_.data(), integers_.data()});
    // Points to a local, so the stage functions may be called only while run() is active.
    evaluator_ = &evaluator;
    for (Stage& stage : stages_) {
      auto* unwind = std::get_if<UnwindStage>(&stage);
      if (unwind == nullptr || !unwind->batched) continue;
      unwind->batched->batch = std::make_unique<IntegerBatch>(program_, integers_.data());
      unwind->batched->elements.resize(IntegerBatch::kRows);
    }
    for (const ResultRow& row : input.rows) {
      // Only the input slots are loaded. The others keep values of the previous row, which does no
      // harm because a stage writes its slots before a later stage reads them.
      for (std::uint32_t i = 0; i < input_slots_; ++i) frame_[i] = row.projected.entries[i].second;
      if (auto done = run_stage(0); !done) return std::unexpected(done.error());
    }
    // Charged only now that every row has gone through; charging earlier would count the items
    // twice if the clauses had to run after all.
    if (pending_items_ != 0) {
      if (auto counted = passed(executor_.budget->consume_collection(pending_items_, kRangeLabel)); !counted) {
        return std::unexpected(counted.error());
      }
    }
    if (!aggregate_) return ResultSet{.rows = std::move(rows_), .columns = std::move(columns_), .lazy_return = {}};
    return aggregated();
  }

  // The WITH whose items were aggregated, for its filter; null otherwise.
  const ast::WithClause* aggregated_with() const {
    return aggregate_ ? std::get_if<ast::WithClause>(&aggregate_->clause->form) : nullptr;
  }

 private:
  std::uint32_t new_slot(bool integers = false) {
    // The flag and the slot number grow together, which keeps `integer_slots` at one entry per
    // slot.
    program_.integer_slots.push_back(integers ? 1 : 0);
    return slot_count_++;
  }
  Value slot_value(std::uint32_t slot) const {
    return program_.integer_slots[slot] != 0 ? Value::int64(integers_[slot]) : frame_[slot];
  }

  bool take(const ast::Clause& clause) {
    if (const auto* unwind = std::get_if<ast::UnwindClause>(&clause.form)) return take_unwind(*unwind);
    if (const auto* with = std::get_if<ast::WithClause>(&clause.form)) return take_with(*with);
    if (const auto* where = std::get_if<ast::WhereClause>(&clause.form)) {
      const auto root = compiler_.predicate(where->predicate, scope_);
      if (!root) return false;
      stages_.emplace_back(FilterStage{*root});
      return true;
    }
    return false;
  }

  bool take_unwind(const ast::UnwindClause& unwind) {
    UnwindStage stage;
    // Tried first so that a range is counted through instead of being built as a list.
    if (const auto range = range_call(compiler_, unwind.expression, scope_)) {
      stage.source = *range;
    } else if (const auto root = compiler_.expression(unwind.expression, scope_)) {
      stage.source = *root;
    } else {
      // The last resort takes any expression, so an UNWIND is never refused at compile time; a
      // source that cannot be evaluated shows up in the run.
      stage.source = &unwind.expression;
      stage.source_scope = scope_;
    }
    // The clause takes a consumed variable's value out of the row before it binds the alias.
    const auto* variable = std::get_if<Expr::Variable>(&unwind.expression.kind);
    if (unwind.consume_source && variable != nullptr) {
      std::erase_if(scope_, [variable](const auto& entry) { return entry.first == variable->name; });
    }
    // The source was compiled before the alias gets its slot, so UNWIND x AS x reads the old x,
    // say in slot 0, and writes the new one to slot 1. Range elements are the only values kept in
    // integer slots.
    stage.slot = new_slot(std::holds_alternative<RangeSource>(stage.source));
    bind_slot(scope_, unwind.alias, stage.slot);
    stages_.emplace_back(std::move(stage));
    return true;
  }

  // A variable passed on keeps its slot; only computed items are evaluated per row.
  bool take_with(const ast::WithClause& with) {
    // DISTINCT would have to compare rows with each other, while this pipeline handles one row at
    // a time; window functions and aggregates are turned away below for the same reason.
    if (with.distinct || return_clause::holds_star(with.items)) return false;
    SlotScope next;
    ProjectStage project;
    for (const ast::ReturnItem& item : with.items) {
      if (std::holds_alternative<Expr::WindowFunction>(item.expression.kind) ||
          ast::is_aggregate_expression(item.expression)) {
        return false;
      }
      const auto* variable = std::get_if<Expr::Variable>(&item.expression.kind);
      const auto passed_on = variable != nullptr ? slot_of(scope_, variable->name) : std::nullopt;
      // Passing on a slot costs nothing per row, even for a swap: with a in slot 0 and b in slot
      // 1, WITH b AS a, a AS b just binds a to 1 and b to 0. An unbound variable falls through and
      // compiles to Null.
      if (passed_on) {
        bind_slot(next, return_item_column_name(item), *passed_on);
        continue;
      }
      // Reads the scope before this WITH, so no item sees the alias of another.
      const auto root = compiler_.expression(item.expression, scope_);
      if (!root) return false;
      // A fresh slot for each computed item means that writing one cannot overwrite a value that
      // another still reads.
      const std::uint32_t slot = new_slot();
      project.items.emplace_back(*root, slot);
      bind_slot(next, return_item_column_name(item), slot);
    }
    std::optional<std::uint32_t> filter;
    if (with.where_clause) {
      filter = compiler_.predicate(with.where_clause->predicate, next);
      if (!filter) return false;
    }
    // From here on nothing can be refused. Stages, scope and columns change only now, so a WITH
    // that is turned away leaves the pipeline as it was after the clause before it.
    if (!project.items.empty()) stages_.emplace_back(std::move(project));
    if (filter) stages_.emplace_back(FilterStage{*filter});
    scope_ = std::move(next);
    columns_ = item_column_names(with.items);
    return true;
  }

  // Marks the filters right after the range UNWIND at `k` that IntegerBatch takes.
  void batch_filters_after(std::size_t k) {
    auto* unwind = std::get_if<UnwindStage>(&stages_[k]);
    if (unwind == nullptr || !std::holds_alternative<RangeSource>(unwind->source)) return;
    BatchedFilters batched;
    std::size_t at = k + 1;
    for (; at < stages_.size(); ++at) {
      const auto* filter = std::get_if<FilterStage>(&stages_[at]);
      // Stops at the first filter that cannot be batched, which keeps the filters in order. With a
      // range at stage 0, batchable filters at 1 and 2 and a projection at 3, `after` becomes 3.
      if (filter == nullptr || !IntegerBatch::takes(program_, filter->root)) break;
      batched.roots.push_back(filter->root);
    }
    if (batched.roots.empty()) return;
    batched.after = at;
    unwind->batched = std::move(batched);
  }

  // A RETURN without HAVING or ORDER BY after it, or a WITH, whose items are all aggregates
  // this run folds.
  bool take_aggregate(std::span<const ast::Clause> clauses, std::size_t at) {
    const ast::Clause& clause = clauses[at];
    std::span<const ast::ReturnItem> items;
    if (const auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) {
      const bool ordered = at + 1 < clauses.size() && std::holds_alternative<ast::OrderByClause>(clauses[at + 1].form);
      if (ret->having || ordered) return false;
      items = ret->items;
    } else if (const auto* with = std::get_if<ast::WithClause>(&clause.form)) {
      // The WHERE of this WITH is not compiled here; run_scalar_pipeline applies it to the
      // finished row.
      items = with->items;
    } else {
      return false;
    }
    auto split = aggregate::split_items(items);
    // A grouping key could make several rows, but there is only one set of states.
    if (!split || !split->key_items.empty()) return false;
    GlobalAggregate folded{&clause, item_column_names(items), std::move(split->agg_items), std::move(split->specs), {}, {}};
    for (const aggregate::AggSpec& spec : folded.specs) {
      const bool counts = !spec.distinct && (spec.kind == aggregate::AggKind::kCount ||
                                             spec.kind == aggregate::AggKind::kCountStar);
      // Plain counts fold in every case, all other aggregates only if the executor has
      // lazy_results set.
      if (!counts && !executor_.lazy_results) return false;
      std::optional<std::uint32_t> root;
      if (spec.arg) {
        root = compiler_.expression(*spec.arg, scope_);
        if (!root) return false;
      }
      // Pushed even when empty, so that `args`, `states` and `specs` share their indices.
      folded.args.push_back(root);
      folded.states.push_back(aggregate::AggState::fresh(spec.distinct));
    }
    // Set only once every spec is accepted; after a refusal the pipeline still keeps rows as
    // usual.
    aggregate_ = std::move(folded);
    return true;
  }

  // Filters in a row are judged in one loop, without a call each.
  Step<> run_stage(std::size_t k) {
    for (; k < stages_.size(); ++k) {
      const auto* filter = std::get_if<FilterStage>(&stages_[k]);
      if (filter == nullptr) break;
      const bool holds = evaluator_->holds(filter->root);
      // Must come before the test of `holds`: a failed predicate reads as not true, and the row
      // would vanish silently instead of declining the run.
      if (evaluator_->error()) return std::unexpected(Declined{});
      if (!holds) return {};
    }
    if (k == stages_.size()) return aggregate_ ? fold_row() : keep_row();
    Stage& stage = stages_[k];
    if (auto* unwind = std::get_if<UnwindStage>(&stage)) return run_unwind(*unwind, k);
    for (const auto& [root, slot] : std::get<ProjectStage>(stage).items) {
      frame_[slot] = evaluator_->value(root);
    }
    if (evaluator_->error()) return std::unexpected(Declined{});
    // The recursion deepens with the number of UNWIND and projection stages, not with the number
    // of rows.
    return run_stage(k + 1);
  }

  Step<> run_unwind(UnwindStage& stage, std::size_t k) {
    if (const auto* range = std::get_if<RangeSource>(&stage.source)) return run_range(stage, *range, k);
    auto source = source_value(stage);
    if (!source) return std::unexpected(source.error());
    // Null unwinds to no rows, which ends this row without a failure.
    if (source->is_null()) return {};
    if (source->is(Kind::List)) return run_elements(stage, source->as_list(), k);
    if (source->is(Kind::String)) {
      const std::string_view text = source->as_string();
      // Text in square brackets is unwound as a list. The pieces are views into the text, so
      // `source` has to stay alive and unmoved while they are converted.
      if (text.starts_with('[') && text.ends_with(']')) {
        std::vector<Value> elements;
        for (const std::string_view element : list_text_elements(text)) elements.push_back(list_text_value(element));
        return run_elements(stage, elements, k);
      }
    }
    // Anything else, a map or plain text for example, counts as a single element and gives one
    // row.
    if (auto room = passed(budget_.reserve_rows(stage.produced, 1, kRowsLabel)); !room) return room;
    ++stage.produced;
    frame_[stage.slot] = std::move(*source);
    return run_stage(k + 1);
  }

  Step<Value> source_value(const UnwindStage& stage) {
    if (const auto* root = std::get_if<std::uint32_t>(&stage.source)) {
      Value value = evaluator_->value(*root);
      if (evaluator_->error()) return std::unexpected(Declined{});
      return value;
    }
    ResultRow row;
    // The general evaluator knows variables by name only, so a row is rebuilt from the slots for
    // each evaluation.
    for (const auto& [name, slot] : stage.source_scope) row.projected.insert(name, slot_value(slot));
    auto value = executor_.evaluate_expression(*std::get<const Expr*>(stage.source), row);
    if (!value) return std::unexpected(Declined{});
    return std::move(*value);
  }

  // check_interrupt_periodic at element `i`, with its stride tested here so that the loop
  // makes no call between two checks.
  Step<> interrupt_check(std::uint64_t i) const {
    // The mask replaces a division and works because the stride is a power of two: it lets 0,
    // 4096, 8192 and so on through.
    if ((i & (kInterruptStride - 1)) != 0) return {};
    return passed(executor_.check_interrupt_periodic(i));
  }

  // The clause's checks for a list of `count` elements: its work units and the rows it adds.
  Step<> admit(UnwindStage& stage, std::uint64_t count) {
    if (auto work = passed(budget_.check_work(count, kCollectionLabel)); !work) return work;
    // Asked for the whole list before its first element runs. Lists of 3 and then 2 elements ask
    // with (0, 3) and (3, 2), which leaves `produced` at 5.
    if (auto room = passed(budget_.reserve_rows(stage.produced, count, kRowsLabel)); !room) return room;
    stage.produced += count;
    return {};
  }

  Step<> run_elements(UnwindStage& stage, std::span<const Value> elements, std::size_t k) {
    if (auto admitted = admit(stage, elements.size()); !admitted) return admitted;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (auto running = interrupt_check(i); !running) return running;
      frame_[stage.slot] = elements[i];
      if (auto done = run_stage(k + 1); !done) return done;
    }
    return {};
  }

  // The elements range() would list, one at a time. Bounds that are not integers, a zero
  // step and a range past range()'s size limit are left to range() to refuse.
  Step<> run_range(UnwindStage& stage, const RangeSource& range, std::size_t k) {
    const Value start = evaluator_->value(range.start);
    const Value end = evaluator_->value(range.end);
    const Value step = range.step ? evaluator_->value(*range.step) : Value::int64(1);
    // A Null bound is declined here too, as it is not an Int64.
    if (evaluator_->error() || !start.is(Kind::Int64) || !end.is(Kind::Int64) || !step.is(Kind::Int64) ||
        step.as_int64() == 0) {
      return std::unexpected(Declined{});
    }
    const auto length = scalar_functions::collection::range_length(start.as_int64(), end.as_int64(), step.as_int64());
    // Has to precede the loops, since `count` is what bounds them and what the budget checks below
    // are given.
    if (!length || *length > scalar_functions::collection::kRangeElementLimit) return std::unexpected(Declined{});
    const std::uint64_t count = *length;
    if (auto work = passed(budget_.check_work(count, kRangeLabel)); !work) return work;
    if (auto counted = count_items(count); !counted) return counted;
    if (auto admitted = admit(stage, count); !admitted) return admitted;
    if (stage.batched) return run_range_batches(stage, start.as_int64(), step.as_int64(), count, k);
    std::int64_t next = start.as_int64();
    for (std::uint64_t i = 0; i < count; ++i) {
      if (auto running = interrupt_check(i); !running) return running;
      integers_[stage.slot] = next;
      if (auto done = run_stage(k + 1); !done) return done;
      // Advances only if another element follows. A range that ends at the largest Int64 would
      // otherwise overflow after its last element and be declined although it was complete.
      if (i + 1 < count && __builtin_add_overflow(next, step.as_int64(), &next)) return std::unexpected(Declined{});
    }
    return {};
  }

  // The elements a batch at a time: those every batched filter holds on go on to the stage
  // after the filters; a batch the batched judgement declines goes row by row.
  Step<> run_range_batches(UnwindStage& stage, std::int64_t next, std::int64_t step, std::uint64_t count,
                           std::size_t k) {
    // Every range stage has a batch and a buffer of its own, so another range further down the
    // stages does not overwrite the elements in use here.
    BatchedFilters& batched = *stage.batched;
    for (std::uint64_t at = 0; at < count; at += IntegerBatch::kRows) {
      if (auto running = interrupt_check(at); !running) return running;
      // The last batch may be shorter: if kRows were 4, ten elements would go as 4, 4 and 2.
      const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(IntegerBatch::kRows, count - at));
      for (std::size_t i = 0; i < rows; ++i) {
        batched.elements[i] = next;
        // `next` carries over from batch to batch, so the test counts from the start of the range
        // and not of the batch.
        if (at + i + 1 < count && __builtin_add_overflow(next, step, &next)) return std::unexpected(Declined{});
      }
      const std::span<const std::int64_t> elements(batched.elements.data(), rows);
      const std::vector<std::uint32_t>* selected = batched.batch->select(batched.roots, stage.slot, elements);
      // Null means that the batch was declined, which differs from an empty selection, where no
      // element passed. A declined batch restarts at k + 1, so the filters judge each element
      // singly and any failure surfaces there.
      if (selected == nullptr) {
        for (const std::int64_t element : elements) {
          integers_[stage.slot] = element;
          if (auto done = run_stage(k + 1); !done) return done;
        }
        continue;
      }
      for (const std::uint32_t i : *selected) {
        // The selection holds positions within the batch; the slot must be set to the element
        // before the later stages read it.
        integers_[stage.slot] = elements[i];
        if (auto done = run_stage(batched.after); !done) return done;
      }
    }
    return {};
  }

  // The collection items range() would count, held back until the run succeeds so that the
  // clauses, when they run instead, count their own from where the query stood.
  Step<> count_items(std::uint64_t count) {
    const std::uint64_t limit = budget_.max_work_units().value_or(core::budget::kSafetyCeiling);
    const std::uint64_t counted = budget_.collection_items();
    // Written as subtractions because a sum could wrap around. With a limit of 100, 30 items
    // counted and 50 pending, a range of 20 just fits, as 30 > 100 - 20 - 50 is false, while 21 is
    // declined.
    if (count > limit || pending_items_ > limit - count || counted > limit - count - pending_items_) {
      return std::unexpected(Declined{});
    }
    pending_items_ += count;
    return {};
  }

  Step<> keep_row() {
    if (auto room = passed(budget_.reserve_rows(rows_.size(), 1, kRowsLabel)); !room) return room;
    ResultRow& row = rows_.emplace_back();
    row.projected.entries.reserve(scope_.size());
    // Only names still in scope are written, in binding order; slots of variables that a WITH
    // dropped are left behind.
    for (const auto& [name, slot] : scope_) row.projected.entries.emplace_back(name, slot_value(slot));
    return {};
  }

  Step<> fold_row() {
    GlobalAggregate& folded = *aggregate_;
    for (std::size_t s = 0; s < folded.specs.size(); ++s) {
      const aggregate::AggSpec& spec = folded.specs[s];
      aggregate::AggState& state = folded.states[s];
      if (spec.kind == aggregate::AggKind::kCountStar) {
        ++state.count;
        continue;
      }
      // Every kind but count(*) needs a root here, so take_aggregate must store one for it.
      const Value value = evaluator_->value(*folded.args[s]);
      if (evaluator_->error()) return std::unexpected(Declined{});
      if (!spec.distinct) {
        state.record(value, spec.kind);
      } else if (!value.is_null()) {
        state.distinct_values->add(value);
      }
    }
    return {};
  }

  Step<ResultSet> aggregated() {
    GlobalAggregate& folded = *aggregate_;
    ResultRow row;
    row.projected.entries.reserve(folded.specs.size());
    // Works from the states alone, so a run in which no row got this far still yields one row,
    // made from the fresh states.
    for (std::size_t s = 0; s < folded.specs.size(); ++s) {
      auto value = folded.states[s].finalize(folded.specs[s].distinct, folded.specs[s].kind);
      if (!value) return std::unexpected(Declined{});
      row.projected.insert(folded.columns[folded.agg_items[s]], std::move(*value));
    }
    std::vector<ResultRow> rows;
    rows.push_back(std::move(row));
    return ResultSet{.rows = std::move(rows), .columns = std::move(folded.columns), .lazy_return = {}};
  }

  const CypherExecutor& executor_;
  const budget::ExecutionBudget& budget_;
  ScalarProgram program_;
  // Refers to `program_` beside it, so a pipeline has to stay where it was constructed.
  ScalarCompiler compiler_;
  SlotScope scope_;  // after the clauses compiled so far
  std::vector<std::string> columns_;
  std::uint32_t slot_count_ = 0;
  std::uint32_t input_slots_ = 0;  // the first slots, loaded from each input row in its order
  std::vector<Stage> stages_;
  std::optional<GlobalAggregate> aggregate_;
  // The state of one run.
  std::vector<Value> frame_;
  std::vector<std::int64_t> integers_;  // of the integer slots
  std::uint64_t pending_items_ = 0;      // collection items of the ranges unwound
  ScalarEvaluator* evaluator_ = nullptr;  // set by run() for its duration
  std::vector<ResultRow> rows_;            // what the last clause makes, when nothing is folded
};

}  // namespace

// Gives nothing when the caller has to run the clauses itself, and a result once the clauses from
// `position` up to the last one taken are marked in `done`. The only error it returns comes from
// the WHERE of an aggregated WITH.
std::expected<std::optional<ResultSet>, std::string> run_scalar_pipeline(const CypherExecutor& executor,
                                                                         const ast::CypherQuery& query,
                                                                         std::size_t position, const ResultSet& input,
                                                                         std::vector<bool>& done) {
  if (query.profile || input.rows.empty() || !carries_only_values(input)) return std::nullopt;
  ScalarPipeline pipeline(executor, input);
  const std::size_t end = pipeline.compile(query.clauses, position);
  if (end == position) return std::nullopt;
  auto ran = pipeline.run(input);
  if (!ran) return std::nullopt;
  // Marked only after the run succeeded, with `end` excluded: position 1 and end 4 mark clauses 1,
  // 2 and 3. `done` must have at least `end` entries.
  std::fill(done.begin() + static_cast<std::ptrdiff_t>(position), done.begin() + static_cast<std::ptrdiff_t>(end),
            true);
  served_count.fetch_add(1, std::memory_order_relaxed);
  const ast::WithClause* with = pipeline.aggregated_with();
  if (with == nullptr) return std::move(*ran);
  return_clause::end_unprojected_scope(with->items, ran->rows);
  if (!with->where_clause) return std::move(*ran);
  auto kept = executor.execute_where(with->where_clause->predicate, std::move(*ran));
  // Unlike a declined run, this failure goes to the caller as an error: the clauses are marked
  // done and the collection items charged, so running them again is no longer an option.
  if (!kept) return std::unexpected(std::move(kept.error()));
  return std::move(*kept);
}

std::uint64_t scalar_pipelines_served() { return served_count.load(std::memory_order_relaxed); }

}  // namespace ombrel::graph::languages::cypher::executor::rows
