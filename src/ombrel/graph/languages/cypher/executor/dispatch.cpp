// The clause dispatcher: one visit over the clause's form, one arm per kind. The arms hand the
// clause to the operation that owns it, or carry out the small clauses themselves: WITH, the
// refusals, the schema gate, the scope of CALL { }, the guards and fall-backs of the planner's
// fused top-k clauses and the work-unit pre-checks of its fused fast paths.
#include <concepts>
#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/with_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/ddl/schema_ddl.hpp"
#include "ombrel/graph/languages/cypher/executor/write/clause_mutation.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using write::kReadOnlyMutationRefusal;
constexpr std::string_view kLoadCsvRefusal =
    "internal error: LOAD CSV reached the clause dispatcher instead of its batch driver. Please report this query.";

template <class Form, class... Forms>
concept OneOf = (std::same_as<Form, Forms> || ...);

// The eight count clauses: one operation, which charges its own figure to the budget.
template <class Form>
concept FusedCountForm =
    OneOf<Form, ast::FusedCountAll, ast::FusedCountAllEdges, ast::FusedCountByType, ast::FusedCountEdgesByType,
          ast::FusedCountTypedNode, ast::FusedCountLabelUnion, ast::FusedCountTypedEdge, ast::FusedCountAnchoredEdges>;

template <class Form>
concept WritingForm = OneOf<Form, ast::CreateClause, ast::SetClause, ast::DeleteClause, ast::RemoveClause,
                            ast::MergeClause, ast::Foreach>;

std::unexpected<std::string> refused(std::string_view text) { return std::unexpected(std::string(text)); }

// The work-unit pre-check of a fused fast path, against an explicit max_work_units only (never
// the safety ceiling), so that a clause past the budget fails before it scans anything. Every
// fused arm runs it once: before its operation, or, for a figure known only after counting,
// inside it.
Outcome<void> check_fused_work(const CypherExecutor& executor, std::uint64_t estimate, std::string_view label) {
  return executor.budget->check_work(estimate, label);
}

// The node count of the graph's storage, read beneath any recording layer.
std::uint64_t graph_node_count(const CypherExecutor& executor) { return executor.graph.backend.node_count(); }

// Every variable name bound in any row, over all four binding lists.
planner::NameSet bound_names(const ResultSet& input) {
  planner::NameSet names;
  const auto add = [&names](const auto& bindings) {
    for (const auto& [name, _] : bindings.entries) names.insert(name);
  };
  for (const ResultRow& row : input.rows) {
    add(row.nodes);
    add(row.relationships);
    add(row.paths);
    add(row.projected);
  }
  return names;
}

bool is_vector_score_call(const ast::Expression& expression) {
  const auto* call = std::get_if<ast::Expression::FunctionCall>(&expression.kind);
  return call != nullptr && call->name == "vector_score" && call->args.size() >= 3 && call->args.size() <= 5;
}

// The RETURN item that holds a fused top-k's score; a planner fault when it is missing.
Outcome<const ast::ReturnItem*> score_item(std::span<const ast::ReturnItem> items, std::uint64_t index) {
  if (index < items.size()) return &items[index];
  return std::unexpected(fmt::format(
      "internal error: the fused top-k's score item {} is not among its {} RETURN items. Please report this query.",
      index, items.size()));
}

class ClauseArms {
 public:
  ClauseArms(const CypherExecutor& executor, const ast::Clause& clause, ResultSet input)
      : executor_(executor), clause_(clause), input_(std::move(input)) {}

  Outcome<ResultSet> operator()(const ast::MatchClause& match) {
    return executor_.execute_match(match, take(), nullptr);
  }
  Outcome<ResultSet> operator()(const ast::OptionalMatchClause& match) {
    return executor_.execute_optional_match(match, take());
  }
  Outcome<ResultSet> operator()(const ast::WhereClause& where) {
    return executor_.execute_where(where.predicate, take());
  }
  Outcome<ResultSet> operator()(const ast::ReturnClause& ret) {
    return executor_.execute_return_retaining(ret, take(), {});
  }
  Outcome<ResultSet> operator()(const ast::WithClause& with) {
    return return_clause::execute_with(executor_, with, take(), false);
  }
  Outcome<ResultSet> operator()(const ast::OrderByClause& order) { return executor_.execute_order_by(order, take()); }
  Outcome<ResultSet> operator()(const ast::SkipClause& skip) { return executor_.execute_skip(skip, take()); }
  Outcome<ResultSet> operator()(const ast::LimitClause& limit) { return executor_.execute_limit(limit, take()); }
  Outcome<ResultSet> operator()(const ast::UnwindClause& unwind) { return executor_.execute_unwind(unwind, take()); }
  Outcome<ResultSet> operator()(const ast::UnionClause& set) { return executor_.execute_set_operation(set, take()); }
  Outcome<ResultSet> operator()(const ast::LoadCsvClause&) { return refused(kLoadCsvRefusal); }
  Outcome<ResultSet> operator()(const WritingForm auto&) { return refused(kReadOnlyMutationRefusal); }
  Outcome<ResultSet> operator()(const ast::CallClause& call) { return executor_.execute_call(call, take()); }
  Outcome<ResultSet> operator()(const ast::SchemaCommand& command) {
    if (!is_schema_read(command)) return refused(kReadOnlyMutationRefusal);
    return execute_schema_read(executor_.graph, command);
  }
  Outcome<ResultSet> operator()(const ast::CallSubquery& call) {
    const planner::NameSet scope = bound_names(input_);
    return executor_.execute_call_subquery(call.import, *call.body, take(), scope, false);
  }
  Outcome<ResultSet> operator()(const ast::FusedVectorScoreTopK& top_k) { return execute_vector_top_k(top_k); }
  Outcome<ResultSet> operator()(const ast::FusedTextBm25TopK& top_k) { return execute_text_top_k(top_k); }
  Outcome<ResultSet> operator()(const ast::FusedOrderByTopK& top_k) { return execute_order_by_top_k(top_k); }
  Outcome<ResultSet> operator()(const ast::FusedOptionalMatchAggregate& fused) {
    return after_node_count_check("fused OPTIONAL MATCH aggregate", [&] {
      return executor_.execute_fused_optional_match_aggregate(fused, take());
    });
  }
  Outcome<ResultSet> operator()(const ast::FusedMatchReturnAggregate& fused) {
    return after_node_count_check("fused MATCH/RETURN aggregate", [&] {
      return executor_.execute_fused_match_return_aggregate(fused, take());
    });
  }
  Outcome<ResultSet> operator()(const ast::FusedPathAggregate& fused) {
    return after_node_count_check("fused path aggregate", [&] { return executor_.execute_fused_path_aggregate(fused); });
  }
  Outcome<ResultSet> operator()(const FusedCountForm auto&) { return executor_.execute_fused_count_clause(clause_); }
  Outcome<ResultSet> operator()(const ast::SpatialJoin& join) { return executor_.execute_spatial_join(join); }
  Outcome<ResultSet> operator()(const ast::FusedMatchWithAggregate& fused) {
    return after_node_count_check("fused MATCH/WITH aggregate", [&] {
      return executor_.execute_fused_match_with_aggregate(fused, take());
    });
  }
  Outcome<ResultSet> operator()(const ast::FusedNodeScanAggregate& fused) {
    const ast::Predicate* where = fused.where_predicate ? &*fused.where_predicate : nullptr;
    return after_node_count_check("fused node-scan aggregate", [&] {
      return executor_.execute_fused_node_scan_aggregate(fused.match_clause.patterns, where, fused.return_clause);
    });
  }
  Outcome<ResultSet> operator()(const ast::FusedNodeScanTopK& fused) {
    return after_node_count_check("fused node-scan top-k", [&] {
      return executor_.execute_fused_node_scan_top_k(fused);
    });
  }

 private:
  ResultSet take() { return std::move(input_); }

  // A fused fast path sized by the graph's node count: the work-unit pre-check, then the run.
  template <class Run>
  Outcome<ResultSet> after_node_count_check(std::string_view label, Run run) {
    if (auto fits = check_fused_work(executor_, graph_node_count(executor_), label); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
    return run();
  }

  // WITH: the projection of its items, which ends the scope of every variable it does not pass
  // on, then its WHERE over the projected rows.
  Outcome<ResultSet> execute_vector_top_k(const ast::FusedVectorScoreTopK& top_k) {
    const std::span<const ast::ReturnItem> items = top_k.return_clause.items;
    if (top_k.limit == 0 || input_.rows.empty()) return ResultSet{.rows = {}, .columns = item_column_names(items), .lazy_return = std::nullopt};
    auto item = score_item(items, top_k.score_item_index);
    if (!item) return std::unexpected(std::move(item.error()));
    const ast::Expression score = executor_.fold_constants_expr((*item)->expression);
    std::optional<RetrievalDiagnostics> diagnostics;
    auto served = executor_.try_hnsw_fused_top_k(score, top_k.descending, top_k.limit, diagnostics,
                                                 RetrievalPopulation(RetrievalPopulation::Rows{input_.rows}), items,
                                                 top_k.score_item_index);
    if (!served) return std::unexpected(std::move(served.error()));
    if (diagnostics) executor_.record_retrieval(std::move(*diagnostics));
    if (*served) return std::move(**served);
    const bool ascending = !top_k.descending;
    const ast::FusedSortKey key{.expression = (*item)->expression,
                                .ascending = ascending,
                                .nulls = ascending ? ast::NullsPlacement::Last : ast::NullsPlacement::First,
                                .return_item = top_k.score_item_index};
    return executor_.execute_fused_order_by_top_k(items, std::span(&key, 1), top_k.limit, take());
  }

  Outcome<ResultSet> execute_text_top_k(const ast::FusedTextBm25TopK& top_k) {
    const std::span<const ast::ReturnItem> items = top_k.return_clause.items;
    if (top_k.limit != 0 && !input_.rows.empty()) {
      auto item = score_item(items, top_k.score_item_index);
      if (!item) return std::unexpected(std::move(item.error()));
      const ast::Expression score = executor_.fold_constants_expr((*item)->expression);
      const bool descending = !top_k.sort_keys.empty() && !top_k.sort_keys.front().ascending;
      std::optional<RetrievalDiagnostics> diagnostics;
      auto served = executor_.try_text_index_fused_top_k(score, descending, top_k.limit, diagnostics,
                                                         RetrievalPopulation(RetrievalPopulation::Rows{input_.rows}),
                                                         items, top_k.score_item_index);
      if (!served) return std::unexpected(std::move(served.error()));
      if (*served) return std::move(**served);
    }
    return executor_.execute_fused_order_by_top_k(items, top_k.sort_keys, top_k.limit, take());
  }

  // The generic top-k, after one exact-retrieval record per key that orders by vector_score.
  Outcome<ResultSet> execute_order_by_top_k(const ast::FusedOrderByTopK& top_k) {
    if (top_k.limit != 0 && !input_.rows.empty()) {
      for (const ast::FusedSortKey& key : top_k.sort_keys) {
        if (!is_vector_score_call(key.expression)) continue;
        const auto& call = std::get<ast::Expression::FunctionCall>(key.expression.kind);
        auto policy = executor_.requested_retrieval_policy(call.args);
        if (!policy) return std::unexpected(std::move(policy.error()));
        if (!*policy) break;
        RetrievalDiagnostics record = RetrievalDiagnostics::exact("ordering_requires_exact");
        record.requested_policy = std::move(**policy);
        executor_.record_retrieval(std::move(record));
      }
    }
    return executor_.execute_fused_order_by_top_k(top_k.return_clause.items, top_k.sort_keys, top_k.limit, take());
  }

  const CypherExecutor& executor_;
  const ast::Clause& clause_;
  ResultSet input_;
};

}  // namespace

Outcome<ResultSet> CypherExecutor::execute_single_clause(const ast::Clause& clause, ResultSet input) const {
  return std::visit(ClauseArms(*this, clause, std::move(input)), clause.form);
}

}  // namespace ombrel::graph::languages::cypher::executor
