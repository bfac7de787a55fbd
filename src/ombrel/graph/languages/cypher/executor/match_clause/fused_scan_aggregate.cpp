// The fused node scans: MATCH (n ...) [WHERE ...] RETURN keys, aggregates grouped straight from
// the candidates' stored columns (in parallel chunks for large candidate sets), and RETURN ...
// ORDER BY ... LIMIT k kept in a bounded heap. Neither builds a row per candidate.
#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/block_charge.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/scan_partition.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_eval.hpp"
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_sort_keys.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/aggregate.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_join.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using core::pattern_matching::NodePattern;
using datatypes::Truth;
using datatypes::Value;
using match_clause::AccumulatorSlot;
using match_clause::ScanPartial;
using Expr = ast::Expression;

// Candidates the top-k scan reads between two interrupt checks: it checks at positions 0, 10 000,
// 20 000 and so on.
constexpr std::uint64_t kAggregateTopKStride = 10'000;

// Reads the first element of the first pattern and nothing else, so the caller must send only
// clauses that one node describes. Null, for no pattern, an empty one or one that starts with
// something other than a node, becomes an error in both execute functions.
const NodePattern* scanned_node(std::span<const ast::Pattern> patterns) {
  if (patterns.empty() || patterns.front().elements.empty()) return nullptr;
  return std::get_if<NodePattern>(&patterns.front().elements.front());
}

// An unnamed node still needs a name, since the scan binds each candidate in a row under it.
std::string scanned_variable(const NodePattern& node) { return node.variable.value_or("_n"); }

// Null when the aggregate sits inside a larger expression, as in count(*) + 1; split_return
// refuses such an item, which lets finish dereference the result unchecked.
const Expr::FunctionCall* aggregate_call(const Expr& expr) {
  const auto* call = std::get_if<Expr::FunctionCall>(&expr.kind);
  return call != nullptr && ast::is_aggregate_function_name(call->name) ? call : nullptr;
}

bool is_count(const Expr::FunctionCall& call) { return call.name == "count"; }

// The RETURN of a node-scan aggregate split into its grouping items and its aggregate calls,
// with the folded expressions the compiled scan borrows.
struct ScanAggregateShape {
  std::vector<std::string> columns;
  std::vector<std::size_t> key_items;
  // The entries of arguments, distinct, extremes and argument_source line up with this list, and
  // keys lines up with key_items. RETURN count(*), n.city gives key_items {1} and aggregate_items
  // {0}.
  std::vector<std::size_t> aggregate_items;
  std::vector<Expr> keys;                     // folded, one per key item
  std::vector<std::optional<Expr>> arguments;  // folded, one per aggregate item; none: rows
  std::vector<bool> distinct;                  // count(DISTINCT ...), one per aggregate item
  std::vector<bool> extremes;                  // min or max, one per aggregate item
  // Per aggregate item, the first one whose argument reads the same property (itself if none).
  std::vector<std::size_t> argument_source;
};

// The first of the arguments before `arguments.back()` that reads the same property of the
// same variable; the last position itself when there is none or it is no plain property read.
std::size_t first_same_read(const std::vector<std::optional<Expr>>& arguments) {
  // The list must hold at least one argument, or the subtraction wraps; split_return calls this
  // right after adding one.
  const std::size_t last = arguments.size() - 1;
  const auto* read = arguments[last] ? std::get_if<Expr::PropertyAccess>(&arguments[last]->kind) : nullptr;
  if (read == nullptr) return last;
  // For sum(n.age), max(n.height), avg(n.age) the sources come out as 0, 1, 0. The search returns
  // the earliest match, so a source is always its own source and no chain has to be followed.
  for (std::size_t k = 0; k < last; ++k) {
    const auto* earlier = arguments[k] ? std::get_if<Expr::PropertyAccess>(&arguments[k]->kind) : nullptr;
    if (earlier != nullptr && earlier->variable == read->variable && earlier->property == read->property) return k;
  }
  return last;
}

// The argument an aggregate absorbs: none for count(*), count() and count(v) of the scanned
// variable, which count rows.
std::optional<Expr> aggregate_argument(const CypherExecutor& executor, const Expr::FunctionCall& call,
                                       const std::string& variable) {
  if (call.args.empty() || std::holds_alternative<Expr::Star>(call.args.front().kind)) return std::nullopt;
  // The scanned variable is bound for each candidate, so count(v) equals the number of rows.
  // count(DISTINCT v) keeps its argument because it has to tell values apart.
  if (is_count(call) && !call.distinct) {
    const auto* read = std::get_if<Expr::Variable>(&call.args.front().kind);
    if (read != nullptr && read->name == variable) return std::nullopt;
  }
  return executor.fold_constants_expr(call.args.front());
}

// Sorts the RETURN items into keys and aggregates while keeping each one's position, from which
// finish picks the column. An aggregate item that is not a direct call fails the whole clause
// before the scan starts.
Outcome<ScanAggregateShape> split_return(const CypherExecutor& executor, const ast::ReturnClause& clause,
                                         const std::string& variable) {
  ScanAggregateShape shape;
  shape.columns = item_column_names(clause.items);
  for (std::size_t i = 0; i < clause.items.size(); ++i) {
    const Expr& expr = clause.items[i].expression;
    if (!ast::is_aggregate_expression(expr)) {
      shape.key_items.push_back(i);
      shape.keys.push_back(executor.fold_constants_expr(expr));
      continue;
    }
    const Expr::FunctionCall* call = aggregate_call(expr);
    if (call == nullptr) {
      return std::unexpected(
          fmt::format("FusedNodeScanAggregate: unsupported aggregate item {}", shape.columns[i]));
    }
    shape.aggregate_items.push_back(i);
    shape.arguments.push_back(aggregate_argument(executor, *call, variable));
    shape.argument_source.push_back(first_same_read(shape.arguments));
    shape.distinct.push_back(is_count(*call) && call->distinct);
    shape.extremes.push_back(call->name == "min" || call->name == "max");
  }
  return shape;
}

// The value of one aggregate from its group's accumulator slot.
Outcome<Value> finish_aggregate(const Expr::FunctionCall& call, const AccumulatorSlot& slot) {
  if (is_count(call)) {
    // A slot that gathered a set of distinct values answers with its size, otherwise with its
    // running count.
    const std::uint64_t count = slot.distinct ? slot.distinct->size() : slot.count;
    return Value::int64(static_cast<std::int64_t>(count));
  }
  if (call.name == "sum") {
    if (slot.numeric_count == 0) return Value::int64(0);
    // A non-integer value makes the sum a float. An integer sum may have moved to the wide form
    // and is still returned when it fits int64, up to 9223372036854775807; one more is an overflow
    // error.
    if (!slot.all_integer) return Value::float64(slot.float_sum);
    if (const auto* small = std::get_if<match_clause::SmallSum>(&slot.integer_sum)) return Value::int64(small->value);
    if (const auto* wide = std::get_if<match_clause::WideSum>(&slot.integer_sum)) {
      if (wide->value >= INT64_MIN && wide->value <= INT64_MAX) return Value::int64(static_cast<std::int64_t>(wide->value));
    }
    return std::unexpected(std::string(stream::aggregate::kSumOverflowMessage));
  }
  if (call.name == "avg" || call.name == "mean" || call.name == "average") {
    if (slot.numeric_count == 0) return Value::null();
    // The mean is taken from the float sum even when the values were all integers, and the divisor
    // counts numeric values, not rows: three rows holding 4, 5 and null give 4.5.
    return Value::float64(slot.float_sum / static_cast<double>(slot.numeric_count));
  }
  if (call.name == "min") return slot.minimum.value_or(Value::null());
  if (call.name == "max") return slot.maximum.value_or(Value::null());
  return std::unexpected(fmt::format("FusedNodeScanAggregate: unsupported aggregate {}()", call.name));
}

// The compiled scan of one node-scan aggregate over its candidates.
class NodeScanAggregate {
 public:
  // The compiler is built from the member variable_, since the parameter has already been moved
  // from by then; this relies on variable_ being declared before compiler_.
  NodeScanAggregate(const CypherExecutor& executor, const ast::ReturnClause& clause, std::string variable,
                    ScanAggregateShape shape)
      : executor_(executor), clause_(clause), variable_(std::move(variable)), shape_(std::move(shape)),
        compiler_(variable_, scan_compilation_enabled(executor.graph)) {}

  Outcome<ResultSet> run(std::span<const std::uint32_t> candidates, const ast::Predicate* where) {
    // Declared outside the block below because the compiled predicate refers to the folded
    // expressions for as long as the scan runs.
    std::optional<ast::Predicate> folded;
    std::optional<ScanPred> predicate;
    if (where != nullptr) {
      folded = executor_.fold_constants_pred(*where);
      predicate = compiler_.compile(*folded);
    }
    std::vector<ScanExpr> keys;
    for (const Expr& key : shape_.keys) keys.push_back(compiler_.compile(key));
    std::vector<std::optional<ScanExpr>> arguments;
    for (const auto& argument : shape_.arguments) {
      arguments.push_back(argument ? std::optional(compiler_.compile(*argument)) : std::nullopt);
    }
    // Filled in after all the compile calls, since the slots belong to the one compiler that
    // serves the WHERE, the keys and the arguments together.
    const match_clause::ScanInputs inputs{.executor = executor_,
                                          .variable = variable_,
                                          .predicate = predicate ? &*predicate : nullptr,
                                          .keys = keys,
                                          .arguments = arguments,
                                          .distinct = shape_.distinct,
                                          .uses_slots = !compiler_.slots().empty(),
                                          .slot_names = compiler_.slots(),
                                          .extremes = &shape_.extremes,
                                          .argument_source = shape_.argument_source};
    // One join for every worker of the scan, built by the ask that reaches its threshold.
    const where_clause::ExistsJoinScope joins(executor_, folded ? &*folded : nullptr, candidates.size());
    auto partial = scan(candidates, inputs);
    if (!partial) return std::unexpected(std::move(partial.error()));
    auto rows = finish(*partial);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // HAVING works on finished rows and needs the aggregate values added to them first; DISTINCT
    // comes last so that it compares only the rows HAVING kept.
    if (clause_.having) {
      augment_rows_with_aggregate_keys(*rows, clause_.items);
      if (auto kept = executor_.retain_rows_matching(*rows, *clause_.having); !kept) {
        return std::unexpected(std::move(kept.error()));
      }
    }
    if (clause_.distinct) keep_distinct_rows(*rows, shape_.columns);
    return ResultSet{std::move(*rows), shape_.columns, std::nullopt};
  }

 private:
  // Helps scan pick the threshold for going parallel. A missing argument only counts rows and has
  // nothing to compile, so it does not stand in the way.
  bool fully_compiled(const match_clause::ScanInputs& inputs) const {
    if (inputs.predicate != nullptr && !is_compiled(*inputs.predicate)) return false;
    for (const ScanExpr& key : inputs.keys) {
      if (!is_compiled(key)) return false;
    }
    for (const auto& argument : inputs.arguments) {
      if (argument && !is_compiled(*argument)) return false;
    }
    return true;
  }

  Outcome<ScanPartial> scan(std::span<const std::uint32_t> candidates, const match_clause::ScanInputs& inputs) const {
    // Built now so that the chunks only read the alias set.
    (void)executor_.alias_keys();
    // All three must hold: the executor allows parallel work, compilation is enabled and the
    // candidate set reaches the threshold. Otherwise one partition covers the whole set and its
    // result needs no merge.
    const bool parallel = executor_.parallel && scan_compilation_enabled(executor_.graph) &&
                          candidates.size() >= match_clause::scan_parallel_threshold(fully_compiled(inputs));
    if (!parallel) {
      match_clause::ScanInterrupt stop(match_clause::ScanCheck{&executor_});
      return match_clause::scan_partition(candidates, inputs, stop);
    }
    const std::size_t chunk = match_clause::scan_chunk_size(candidates.size(), core::parallel::pool_worker_count());
    auto partials = match_clause::scan_partitions_parallel(candidates, chunk, inputs);
    if (!partials) return std::unexpected(std::move(partials.error()));
    return match_clause::merge_partials(std::move(*partials));
  }

  Outcome<std::vector<ResultRow>> finish(const ScanPartial& partial) const {
    std::vector<ResultRow> rows;
    if (partial.groups.empty()) {
      // No groups with keys means no rows, but without keys the query still owes one row: RETURN
      // count(*) over no candidates is a single 0. The values come from the general aggregate
      // evaluator given no rows, as there is no slot to read.
      if (!shape_.key_items.empty()) return rows;
      ResultRow& row = rows.emplace_back();
      for (const std::size_t item : shape_.aggregate_items) {
        auto value = executor_.evaluate_aggregate_with_rows(clause_.items[item].expression, {});
        if (!value) return std::unexpected(std::move(value.error()));
        row.projected.insert(shape_.columns[item], std::move(*value));
      }
      return rows;
    }
    rows.reserve(partial.groups.size());
    for (std::size_t g = 0; g < partial.groups.size(); ++g) {
      ResultRow& row = rows.emplace_back();
      // The first node of the group stands for the scanned variable, so that later steps such as
      // HAVING find a binding in the row.
      row.nodes.insert(variable_, partial.groups[g].first_node);
      for (std::size_t k = 0; k < shape_.key_items.size(); ++k) {
        // k counts the grouping keys while key_items gives the RETURN position; in RETURN
        // count(*), n.city key 0 belongs in column 1.
        row.projected.insert(shape_.columns[shape_.key_items[k]], partial.groups[g].key[k]);
      }
      for (std::size_t a = 0; a < shape_.aggregate_items.size(); ++a) {
        const std::size_t item = shape_.aggregate_items[a];
        auto value = finish_aggregate(*aggregate_call(clause_.items[item].expression), partial.accumulators[g].slot(a));
        if (!value) return std::unexpected(std::move(value.error()));
        row.projected.insert(shape_.columns[item], std::move(*value));
      }
    }
    return rows;
  }

  const CypherExecutor& executor_;
  const ast::ReturnClause& clause_;
  std::string variable_;
  ScanAggregateShape shape_;
  ScanCompiler compiler_;
};

// Whether the scan's WHERE keeps the bound node: only true keeps it. The rows road evaluates
// the WHERE on every matched node before ORDER BY and LIMIT, so any failure fails the query.
Outcome<bool> scan_keeps(const ScanPred* predicate, const ScanFrame& frame) {
  if (predicate == nullptr) return true;
  const auto truth = evaluate_scan(*predicate, frame);
  if (!truth) return std::unexpected(truth.error());
  return *truth == Truth::True;
}

}  // namespace

// Serves the two fused scans here and the ranking in hop_top_k.cpp. A list the engine can offer in
// place is preferred; only when there is none are the nodes matched into a new list. Callers must
// hold the returned ScanCandidates for as long as they use the span from nodes().
Outcome<ScanCandidates> CypherExecutor::fused_scan_candidates(const NodePattern& node) const {
  const core::pattern_matching::PatternExecutor engine{
      .deadline = deadline,
      .graph = graph,
      .prebound = core::pattern_matching::empty_bindings(),
      .params = params,
      .cancel = cancel,
      .disk_guard = graph.backend.begin_query(),
      .node_refs_only = true,
      .parallel = parallel,
  };
  if (const auto in_place = engine.candidates_in_place(node)) return ScanCandidates(*in_place);
  auto found = engine.find_matching_nodes(node);
  if (!found) return std::unexpected(std::move(found.error()));
  return ScanCandidates(std::move(*found));
}

Outcome<ResultSet> CypherExecutor::execute_fused_node_scan_aggregate(std::span<const ast::Pattern> patterns,
                                                                     const ast::Predicate* where_predicate,
                                                                     const ast::ReturnClause& return_clause) const {
  const NodePattern* node = scanned_node(patterns);
  if (node == nullptr) return std::unexpected(std::string("FusedNodeScanAggregate: expected node pattern"));
  auto candidates = fused_scan_candidates(*node);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  std::string variable = scanned_variable(*node);
  auto shape = split_return(*this, return_clause, variable);
  if (!shape) return std::unexpected(std::move(shape.error()));
  NodeScanAggregate scan(*this, return_clause, std::move(variable), std::move(*shape));
  return scan.run(candidates->nodes(), where_predicate);
}

// Keeps the best candidates by sort key, up to the limit, and evaluates the RETURN items only for
// those, so an item expression is not run for a candidate that missed the cut.
Outcome<ResultSet> CypherExecutor::execute_fused_node_scan_top_k(const ast::FusedNodeScanTopK& clause) const {
  const NodePattern* node = scanned_node(clause.match_clause.patterns);
  if (node == nullptr) return std::unexpected(std::string("FusedNodeScanTopK: expected node pattern"));
  const auto scanned = fused_scan_candidates(*node);
  if (!scanned) return std::unexpected(scanned.error());
  const std::span<const std::uint32_t> candidates = scanned->nodes();
  const std::string variable = scanned_variable(*node);
  const std::span<const ast::ReturnItem> items = clause.return_clause.items;
  ResultSet output{{}, item_column_names(items), std::nullopt};

  ScanCompiler compiler(variable, scan_compilation_enabled(graph));
  std::vector<Expr> folded_keys;
  for (const ast::FusedSortKey& key : clause.sort_keys) folded_keys.push_back(fold_constants_expr(key.expression));
  // Compiled only once folded_keys is complete: the compiled keys refer to these expressions, and
  // a growing vector would move them.
  std::vector<ScanExpr> keys;
  for (const Expr& key : folded_keys) keys.push_back(compiler.compile(key));
  std::optional<ast::Predicate> folded_where;
  std::optional<ScanPred> predicate;
  if (clause.where_predicate) {
    folded_where = fold_constants_pred(*clause.where_predicate);
    predicate = compiler.compile(*folded_where);
  }

  TopKCollector<std::uint32_t> collector(fused_sort_specs(clause.sort_keys), clause.limit);
  // Keys after the first that read a stored property or a constant cannot fail, so a candidate
  // the worst kept entry already beats need not build them.
  const bool later_keys_plain = !keys.empty() && std::all_of(keys.begin() + 1, keys.end(), [](const ScanExpr& key) {
    return std::holds_alternative<scan_expr::Prop>(key.kind) || std::holds_alternative<scan_expr::Const>(key.kind);
  });
  ScanRuntime runtime(compiler.slots());
  ResultRow row;
  std::vector<Value> values(keys.size());
  // The keys the collector keeps while it fills are charged: a limit past the nodes keeps them all.
  budget::BlockCharge kept_keys(*budget, "ORDER BY");
  const std::vector<std::uint8_t> owned = owning_keys(folded_keys, graph.backend.disk() != nullptr);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Checked before the WHERE, so a scan whose WHERE drops nearly all candidates can still be
    // interrupted.
    if (i % kAggregateTopKStride == 0) {
      if (auto passed = check_interrupt(interrupt_context()); !passed) return std::unexpected(std::move(passed.error()));
    }
    const std::uint32_t candidate = candidates[i];
    row.nodes.insert(variable, candidate);
    const auto view = compiler.slots().empty() ? std::nullopt : runtime.bind(graph, candidate);
    const ScanFrame frame{*this, runtime, view ? &*view : nullptr, row};
    auto keeps = scan_keeps(predicate ? &*predicate : nullptr, frame);
    if (!keeps) return std::unexpected(std::move(keeps.error()));
    if (!*keeps) continue;
    std::size_t built = 0;
    // Once the collector is full, a candidate can be ruled out before its later keys are stored.
    // sorts_before_worst leaves the first key's value in values[0], so built = 1 keeps the loop
    // below from reading it again. When a later key could fail, all keys are read instead, so that
    // its error is not lost.
    if (later_keys_plain && collector.full()) {
      auto kept = sorts_before_worst(keys, frame, collector, values[0]);
      if (!kept) return std::unexpected(std::move(kept.error()));
      if (!*kept) continue;
      built = 1;
    }
    for (std::size_t k = built; k < keys.size(); ++k) {
      if (auto read = read_sort_key(keys[k], frame, values[k]); !read) return std::unexpected(std::move(read.error()));
    }
    // A push adds an entry only while there is room; a full collector replaces one, so its size
    // stays put. With a limit of 10 the first ten candidates pushed are charged. The test has to
    // come before the push, which may fill the last place.
    if (!collector.full()) {
      if (auto room = kept_keys.add(TopKCollector<std::uint32_t>::entry_bytes(values, owned)); !room) {
        return std::unexpected(std::move(room.error()));
      }
    }
    collector.push(values, i, candidate);
  }

  // For each item, the sort key that already holds its value, if there is one; such an item is
  // copied from the kept keys and not evaluated again.
  const std::vector<std::optional<std::size_t>> named = keys_naming_items(items.size(), clause.sort_keys);
  std::vector<Expr> folded_items;
  for (const ast::ReturnItem& item : items) folded_items.push_back(fold_constants_expr(item.expression));
  // Inside this loop kept_keys means the key values of one entry and hides the memory charge of
  // the same name, which stays in scope until the function returns.
  for (auto& [kept_keys, candidate] : std::move(collector).into_sorted()) {
    ResultRow& out = output.rows.emplace_back();
    out.nodes.insert(variable, candidate);
    for (std::size_t j = 0; j < items.size(); ++j) {
      if (named[j]) {
        out.projected.insert(output.columns[j], kept_keys[*named[j]]);
        continue;
      }
      // The node bound in out gives the expression its variable; the row used during the scan
      // holds the last candidate read instead.
      auto value = evaluate_expression(folded_items[j], out);
      if (!value) return std::unexpected(std::move(value.error()));
      out.projected.insert(output.columns[j], std::move(*value));
    }
  }
  return output;
}

}  // namespace ombrel::graph::languages::cypher::executor
