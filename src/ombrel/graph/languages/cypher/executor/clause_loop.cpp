// The query run: the clauses in order over lists of rows, with the per-clause interrupt check,
// the seed row, the empty-input rules, the loop's shortcuts, PROFILE entries and the row check
// after every clause; then the row cap and the finalised result.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "ombrel/graph/languages/cypher/executor/aggregation/streaming_aggregation.hpp"
#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"
#include "ombrel/graph/languages/cypher/executor/clause_loop.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/far_group_aggregate.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/far_group_unwind.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/hop_top_k.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/ordered_far_group.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/streamed_count.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/variable_scope.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/with_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/scalar_pipeline.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/aggregate.hpp"
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLeadingShortcuts = static_cast<std::size_t>(LeadingShortcut::kHopTopK) + 1;
std::array<std::atomic<std::uint64_t>, kLeadingShortcuts> shortcuts_served{};

constexpr std::string_view kFusedWhereSuffix = " + Where (fused)";
constexpr std::string_view kStreamingLabel = "streaming pipeline";
constexpr std::string_view kVectorRetrievalLabel = "vector retrieval";
constexpr std::string_view kTextRetrievalLabel = "FusedTextBm25TopK";

template <class Form>
bool holds(const ast::Clause& clause) {
  return std::holds_alternative<Form>(clause.form);
}

bool is_match_kind(const ast::Clause& clause) {
  return holds<ast::MatchClause>(clause) || holds<ast::OptionalMatchClause>(clause);
}

// Clauses that run once over no input, from one empty row: RETURN 1, WITH of constants,
// UNWIND of a literal list.
bool runs_from_seed_row(const ast::Clause& clause) {
  return holds<ast::ReturnClause>(clause) || holds<ast::WithClause>(clause) || holds<ast::UnwindClause>(clause);
}

// Whether an UNWIND binding `alias` and the RETURN or WITH of `items` right after it run as one
// grouped aggregation over the UNWIND's input rows: the items hold an aggregate and a key, no
// window and no *, and no key reads `alias`. With `streamed`, the clause would take the
// streaming aggregation when its items allow it, and then keeps it.
bool groups_unwound_rows(std::span<const ast::ReturnItem> items, const std::string& alias, bool streamed) {
  if (return_clause::holds_star(items) || (streamed && stream::aggregate::split_items(items))) return false;
  bool aggregates = false;
  bool keys = false;
  for (const ast::ReturnItem& item : items) {
    if (std::holds_alternative<ast::Expression::WindowFunction>(item.expression.kind)) return false;
    if (ast::is_aggregate_expression(item.expression)) {
      aggregates = true;
      continue;
    }
    planner::NameSet read;
    planner::collect_expression_refs(item.expression, read);
    if (read.contains(alias)) return false;
    keys = true;
  }
  return aggregates && keys;
}

// A LIMIT of the literal 0.
bool limits_to_none(const ast::Clause& clause) {
  const auto* limit = std::get_if<ast::LimitClause>(&clause.form);
  if (limit == nullptr) return false;
  const auto* literal = std::get_if<ast::Expression::Literal>(&limit->count.kind);
  return literal != nullptr && literal->value.is(datatypes::Kind::Int64) && literal->value.as_int64() == 0;
}

// Clauses that only read, and pass on no row when they are handed none.
bool reads_row_by_row(const ast::Clause& clause) {
  return is_match_kind(clause) || holds<ast::UnwindClause>(clause) || holds<ast::WhereClause>(clause) ||
         holds<ast::ReturnClause>(clause) || holds<ast::WithClause>(clause) || holds<ast::OrderByClause>(clause) ||
         holds<ast::SkipClause>(clause) || holds<ast::LimitClause>(clause);
}

std::uint64_t elapsed_us(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

// One walk of a query's clause list. A clause marked done by a shortcut is not run again.
class ClauseLoop {
 public:
  ClauseLoop(const CypherExecutor& executor, const ast::CypherQuery& query, ResultSet start,
             std::vector<ClauseStats>* profile)
      : executor_(executor),
        clauses_(query.clauses),
        query_(query),
        profile_(profile),
        current_(std::move(start)),
        done_(query.clauses.size(), false) {
    leave_unmade_what_a_limit_of_none_drops();
  }

  Outcome<ResultSet> run() {
    for (std::size_t i = 0; i < clauses_.size(); ++i) {
      if (done_[i]) continue;
      if (auto stop = check_interrupt(executor_.interrupt_context()); !stop) return std::unexpected(stop.error());
      auto step = run_clause(i);
      if (!step) return std::unexpected(std::move(step.error()));
    }
    return std::move(current_);
  }

 private:
  // Whatever reading clauses make before a LIMIT 0, it drops: their matches and unwound rows
  // are never made, and the clauses between, handed no row (no seed row either), give the
  // columns alone. A write or a call before the limit keeps every clause running.
  void leave_unmade_what_a_limit_of_none_drops() {
    const auto limit = std::ranges::find_if(clauses_, limits_to_none);
    if (limit == clauses_.end() || !std::all_of(clauses_.begin(), limit, reads_row_by_row)) return;
    for (auto clause = clauses_.begin(); clause != limit; ++clause) {
      if (is_match_kind(*clause) || holds<ast::UnwindClause>(*clause)) done_[clause - clauses_.begin()] = true;
    }
    input_final_ = true;
  }

  Outcome<void> run_clause(std::size_t i) {
    const ast::Clause& clause = clauses_[i];
    std::optional<ast::Predicate> fused_where;
    if (current_.rows.empty() && i == 0 && !input_final_) {
      if (runs_from_seed_row(clause)) {
        current_.rows.emplace_back();
      } else {
        for (const auto& [shortcut, attempt] : kShortcuts) {
          auto served = (this->*attempt)();
          if (served && !*served) continue;
          // A failure comes from a shortcut that took the clauses: it answered, as the rows would.
          shortcuts_served[static_cast<std::size_t>(shortcut)].fetch_add(1, std::memory_order_relaxed);
          if (!served) return std::unexpected(std::move(served.error()));
          return {};
        }
        fused_where = take_fused_where();
      }
    } else if (current_.rows.empty() && is_match_kind(clause)) {
      if (profile_ != nullptr) profile_->push_back({clause_display_name(clause), 0, 0, 0});
      return {};
    }
    if (executor_.lazy_results && !query_.profile && !fused_where && !is_match_kind(clause)) {
      auto streamed = executor_.try_streaming_aggregation(query_, i, current_, done_);
      if (!streamed) return std::unexpected(std::move(streamed.error()));
      if (*streamed) return replace_checked(std::move(**streamed), kStreamingLabel);
    }
    if (holds<ast::UnwindClause>(clause)) {
      auto piped = rows::run_scalar_pipeline(executor_, query_, i, current_, done_);
      if (!piped) return std::unexpected(std::move(piped.error()));
      if (*piped) return replace_checked(std::move(**piped), clause_display_name(clause));
      if (auto grouped = unwound_aggregation(i)) {
        if (!*grouped) return std::unexpected(std::move(grouped->error()));
        done_[i + 1] = true;
        return replace_checked(std::move(**grouped), clause_display_name(clauses_[i + 1]));
      }
    }
    return dispatch_profiled(i, fused_where ? &*fused_where : nullptr);
  }

  // The UNWIND at `i` and the grouped aggregation of the RETURN or WITH right after it, in one
  // step that groups the UNWIND's input rows (groups_unwound_rows says when); the
  // rows of that clause, or nothing when the step does not apply. Declines under PROFILE.
  std::optional<Outcome<ResultSet>> unwound_aggregation(std::size_t i) {
    if (query_.profile || i + 1 >= clauses_.size() || done_[i + 1]) return std::nullopt;
    const auto& unwind = std::get<ast::UnwindClause>(clauses_[i].form);
    const std::optional<ast::ReturnClause> projection = unwound_projection(i + 1, unwind.alias);
    if (!projection) return std::nullopt;
    auto grouped = executor_.execute_unwound_aggregation(unwind, *projection, std::move(current_));
    if (!grouped) return grouped;
    return finish_unwound_projection(i + 1, std::move(*grouped));
  }

  // The RETURN or WITH at `i` as the projection that groups the rows of the UNWIND before it,
  // which binds `alias` (groups_unwound_rows says when); nothing when it does not.
  std::optional<ast::ReturnClause> unwound_projection(std::size_t i, const std::string& alias) const {
    const ast::Clause& clause = clauses_[i];
    if (const auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) {
      if (!groups_unwound_rows(ret->items, alias, executor_.lazy_results && !ret->having)) return std::nullopt;
      return *ret;
    }
    const auto* with = std::get_if<ast::WithClause>(&clause.form);
    if (with == nullptr || !groups_unwound_rows(with->items, alias, executor_.lazy_results)) return std::nullopt;
    return ast::ReturnClause{.items = with->items,
                             .distinct = with->distinct,
                             .having = std::nullopt,
                             .lazy_eligible = false,
                             .group_limit_hint = with->group_limit_hint};
  }

  // What the RETURN or WITH at `i` gives from `grouped`, the rows of its projection: a
  // RETURN's HAVING, or a WITH's scope and WHERE, applied.
  Outcome<ResultSet> finish_unwound_projection(std::size_t i, ResultSet grouped) const {
    if (const auto* ret = std::get_if<ast::ReturnClause>(&clauses_[i].form)) {
      if (!ret->having) return grouped;
      augment_rows_with_aggregate_keys(grouped.rows, ret->items);
      return executor_.execute_where(*ret->having, std::move(grouped));
    }
    const auto& with = std::get<ast::WithClause>(clauses_[i].form);
    return_clause::end_unprojected_scope(with.items, grouped.rows);
    if (!with.where_clause) return grouped;
    return executor_.execute_where(with.where_clause->predicate, std::move(grouped));
  }

  // A leading MATCH followed by a fused vector or text top-k, served from the stores: its rows
  // replace the (empty) set and both clauses are done. Declines under PROFILE.
  Outcome<bool> try_retrieval_entry() {
    if (query_.profile || !current_.columns.empty() || clauses_.size() < 2) return false;
    const auto* match = std::get_if<ast::MatchClause>(&clauses_[0].form);
    const bool vector = holds<ast::FusedVectorScoreTopK>(clauses_[1]);
    if (match == nullptr || (!vector && !holds<ast::FusedTextBm25TopK>(clauses_[1]))) return false;
    auto served = executor_.try_retrieval_entry(*match, clauses_[1]);
    if (!served) return std::unexpected(std::move(served.error()));
    if (!*served) return false;
    auto replaced = replace_checked(std::move(**served), vector ? kVectorRetrievalLabel : kTextRetrievalLabel);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    done_[1] = true;
    return true;
  }

  // A leading MATCH and a RETURN that only counts its matches, as the whole query: the count
  // replaces the (empty) set and both clauses are done. Declines under PROFILE.
  Outcome<bool> try_streamed_count() {
    if (query_.profile || !current_.columns.empty() || clauses_.size() != 2) return false;
    const auto* match = std::get_if<ast::MatchClause>(&clauses_[0].form);
    const auto* ret = std::get_if<ast::ReturnClause>(&clauses_[1].form);
    if (match == nullptr || ret == nullptr) return false;
    auto counted = match_clause::streamed_match_count(executor_, *match, *ret);
    if (!counted) return std::unexpected(std::move(counted.error()));
    if (!*counted) return false;
    auto replaced = replace_checked(std::move(**counted), clause_display_name(clauses_[1]));
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    done_[1] = true;
    return true;
  }

  // A leading MATCH of one hop, the clauses that try_ordered_far_group_aggregation takes
  // between (or none), a WITH that groups the matches by one end and collects a property of
  // the other, an UNWIND of that list and the grouping RETURN or WITH after it: that clause's
  // rows replace the (empty) set and every clause up to it is done. Declines under PROFILE.
  Outcome<bool> try_far_group_unwound_aggregation() {
    if (query_.profile || !current_.columns.empty() || clauses_.size() < 4) return false;
    const auto* match = std::get_if<ast::MatchClause>(&clauses_[0].form);
    if (match == nullptr) return false;
    const std::optional<match_clause::FarGroupPasses> passes = match_clause::far_group_passes(executor_, clauses_);
    const std::size_t at = passes ? passes->projection : 1;
    if (at + 2 >= clauses_.size()) return false;
    const auto* with = std::get_if<ast::WithClause>(&clauses_[at].form);
    const auto* unwind = std::get_if<ast::UnwindClause>(&clauses_[at + 1].form);
    if (with == nullptr || unwind == nullptr) return false;
    const std::optional<ast::ReturnClause> projection = unwound_projection(at + 2, unwind->alias);
    if (!projection) return false;
    auto grouped = match_clause::far_group_unwound_aggregation(executor_, *match, *with, *unwind, *projection,
                                                               passes ? &passes->between : nullptr);
    if (!grouped) return std::unexpected(std::move(grouped.error()));
    if (!*grouped) return false;
    auto next = finish_unwound_projection(at + 2, std::move(**grouped));
    if (!next) return std::unexpected(std::move(next.error()));
    auto replaced = replace_checked(std::move(*next), clause_display_name(clauses_[at + 2]));
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    std::fill(done_.begin() + 1, done_.begin() + static_cast<std::ptrdiff_t>(at) + 3, true);
    return true;
  }

  // A leading MATCH of one hop and the RETURN or WITH after it that groups by one end and
  // aggregates the other: the grouped rows replace the (empty) set and the projection is done
  // (a WITH's WHERE and scope then apply to them). Declines under PROFILE.
  Outcome<bool> try_far_group_aggregation() {
    if (query_.profile || !current_.columns.empty() || clauses_.size() < 2) return false;
    const auto* match = std::get_if<ast::MatchClause>(&clauses_[0].form);
    const auto* ret = std::get_if<ast::ReturnClause>(&clauses_[1].form);
    const auto* with = std::get_if<ast::WithClause>(&clauses_[1].form);
    if (match == nullptr || (ret == nullptr && with == nullptr)) return false;
    const ast::ReturnClause projection = with != nullptr ? return_clause::with_projection(*with) : *ret;
    const bool leave_group_node = with != nullptr && return_clause::may_leave_keys_to_bindings(clauses_, 1);
    auto grouped = match_clause::far_group_aggregate(executor_, *match, projection, nullptr, leave_group_node);
    if (!grouped) return std::unexpected(std::move(grouped.error()));
    if (!*grouped) return false;
    Outcome<ResultSet> next = std::move(**grouped);
    if (with != nullptr) next = return_clause::finish_with(executor_, *with, std::move(*next));
    if (!next) return std::unexpected(std::move(next.error()));
    auto replaced = replace_checked(std::move(*next), clause_display_name(clauses_[1]));
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    done_[1] = true;
    return true;
  }

  // A leading MATCH of one hop whose rows only pass through WHERE, a WITH of both ends and
  // ORDER BY before a grouping as try_far_group_aggregation takes: the grouped rows replace
  // the (empty) set and every clause up to the grouping is done (a WITH's WHERE and scope then
  // apply to them). Declines under PROFILE.
  Outcome<bool> try_ordered_far_group_aggregation() {
    if (query_.profile || !current_.columns.empty()) return false;
    auto grouped = match_clause::ordered_far_group_aggregate(executor_, clauses_);
    if (!grouped) return std::unexpected(std::move(grouped.error()));
    if (!*grouped) return false;
    const ast::Clause& projection = clauses_[(*grouped)->projection];
    Outcome<ResultSet> next = std::move((*grouped)->rows);
    if (const auto* with = std::get_if<ast::WithClause>(&projection.form)) {
      next = return_clause::finish_with(executor_, *with, std::move(*next));
    }
    if (!next) return std::unexpected(std::move(next.error()));
    auto replaced = replace_checked(std::move(*next), clause_display_name(projection));
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    std::fill(done_.begin() + 1, done_.begin() + static_cast<std::ptrdiff_t>((*grouped)->projection) + 1, true);
    return true;
  }

  // A leading MATCH of patterns sharing no variable and the aggregation after it: the
  // aggregate rows replace the (empty) set and the clauses it ran are done.
  Outcome<bool> try_product_aggregation() {
    if (!current_.columns.empty()) return false;
    auto aggregated = aggregate_match_product(executor_, query_, done_);
    if (!aggregated) return std::unexpected(std::move(aggregated.error()));
    if (!*aggregated) return false;
    auto replaced = replace_checked(std::move(**aggregated), kStreamingLabel);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    return true;
  }

  // A leading MATCH of one hop, its WHERE and the top-k after them, ranked by one end's keys
  // before any row is made: the top-k's rows replace the (empty) set and every clause up to it
  // is done. Declines under PROFILE.
  Outcome<bool> try_hop_top_k() {
    if (query_.profile || !current_.columns.empty()) return false;
    auto ranked = match_clause::hop_top_k(executor_, clauses_);
    if (!ranked) return std::unexpected(std::move(ranked.error()));
    if (!*ranked) return false;
    const std::size_t top_k = (*ranked)->top_k;
    auto replaced = replace_checked(std::move((*ranked)->rows), clause_display_name(clauses_[top_k]));
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    std::fill(done_.begin() + 1, done_.begin() + static_cast<std::ptrdiff_t>(top_k) + 1, true);
    return true;
  }

  // The WHERE right after a leading one-pattern MATCH, when the MATCH takes it over as its
  // filter; that WHERE is then done. A MATCH that names its path binds the path only after its
  // matches are in, so its WHERE runs as a clause of its own and sees the path.
  std::optional<ast::Predicate> take_fused_where() {
    const auto* match = std::get_if<ast::MatchClause>(&clauses_[0].form);
    if (match == nullptr || match->patterns.size() != 1 || clauses_.size() < 2) return std::nullopt;
    if (!match->path_assignments.empty()) return std::nullopt;
    const auto* where = std::get_if<ast::WhereClause>(&clauses_[1].form);
    if (where == nullptr) return std::nullopt;
    auto filter = executor_.fused_where_filter(*where);
    if (filter) done_[1] = true;
    return filter;
  }

  Outcome<void> dispatch_profiled(std::size_t i, const ast::Predicate* fused_where) {
    const ast::Clause& clause = clauses_[i];
    const bool profiling = query_.profile && profile_ != nullptr;
    const std::uint64_t rows_in = current_.rows.size();
    const Clock::time_point start = profiling ? Clock::now() : Clock::time_point{};
    auto next = dispatch(i, fused_where);
    if (!next) return std::unexpected(std::move(next.error()));
    std::string name = clause_display_name(clause);
    if (profiling) {
      const std::uint64_t elapsed = elapsed_us(start);
      std::string entry = fused_where != nullptr ? name + std::string(kFusedWhereSuffix) : name;
      profile_->push_back({std::move(entry), rows_in, next->rows.size(), elapsed});
    }
    return replace_checked(std::move(*next), name);
  }

  Outcome<ResultSet> dispatch(std::size_t i, const ast::Predicate* fused_where) {
    const ast::Clause& clause = clauses_[i];
    ResultSet input = std::move(current_);
    if (const auto* call = std::get_if<ast::CallSubquery>(&clause.form)) {
      planner::NameSet scope;
      for (std::size_t j = 0; j < i; ++j) planner::collect_introduced_variables(clauses_[j], scope);
      return executor_.execute_call_subquery(call->import, *call->body, std::move(input), scope, i == 0);
    }
    if (const auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) {
      return executor_.execute_return_retaining(*ret, std::move(input), order_by_scope_after(clauses_, i));
    }
    if (const auto* match = std::get_if<ast::MatchClause>(&clause.form)) {
      return executor_.execute_match(*match, std::move(input), fused_where);
    }
    // A read changes no node, so a WITH may leave the nodes it passes on to their bindings.
    if (const auto* with = std::get_if<ast::WithClause>(&clause.form)) {
      return return_clause::execute_with(executor_, *with, std::move(input),
                                         return_clause::may_leave_to_bindings(clauses_, i));
    }
    return executor_.execute_single_clause(clause, std::move(input));
  }

  // The set after a clause, once its row count passes the budget's row check under `label`.
  Outcome<void> replace_checked(ResultSet next, std::string_view label) {
    if (auto fits = executor_.budget->check_rows(next.rows.size(), label); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
    current_ = std::move(next);
    return {};
  }

  // The leading shortcuts in the order they are tried, the first that answers ending the search.
  static constexpr std::pair<LeadingShortcut, Outcome<bool> (ClauseLoop::*)()> kShortcuts[] = {
      {LeadingShortcut::kRetrievalEntry, &ClauseLoop::try_retrieval_entry},
      {LeadingShortcut::kStreamedCount, &ClauseLoop::try_streamed_count},
      {LeadingShortcut::kFarGroupUnwound, &ClauseLoop::try_far_group_unwound_aggregation},
      {LeadingShortcut::kFarGroup, &ClauseLoop::try_far_group_aggregation},
      {LeadingShortcut::kOrderedFarGroup, &ClauseLoop::try_ordered_far_group_aggregation},
      {LeadingShortcut::kProduct, &ClauseLoop::try_product_aggregation},
      {LeadingShortcut::kHopTopK, &ClauseLoop::try_hop_top_k},
  };

  const CypherExecutor& executor_;
  std::span<const ast::Clause> clauses_;
  const ast::CypherQuery& query_;
  std::vector<ClauseStats>* profile_;  // may be null: no entries kept
  ResultSet current_;
  std::vector<bool> done_;
  bool input_final_ = false;  // the input is final from the start: no seed row, no leading shortcut
};

}  // namespace

std::uint64_t leading_shortcuts_served() {
  std::uint64_t served = 0;
  for (const auto& count : shortcuts_served) served += count.load(std::memory_order_relaxed);
  return served;
}

std::uint64_t leading_shortcut_served(LeadingShortcut shortcut) {
  return shortcuts_served[static_cast<std::size_t>(shortcut)].load(std::memory_order_relaxed);
}

Outcome<ResultSet> CypherExecutor::execute_clauses_profiled(const ast::CypherQuery& query, ResultSet start,
                                                            std::vector<ClauseStats>* profile) const {
  if (query.clauses.empty()) return start;
  if (holds<ast::LoadCsvClause>(query.clauses.front())) {
    if (auto stop = check_interrupt(interrupt_context()); !stop) return std::unexpected(stop.error());
    return execute_load_csv_batches(query, profile);
  }
  return ClauseLoop(*this, query, std::move(start), profile).run();
}

Outcome<CypherResult> CypherExecutor::execute_with_cap(const ast::CypherQuery& query,
                                                       std::optional<std::uint64_t> cap) const {
  std::vector<ClauseStats> profile;
  auto set = execute_clauses_profiled(query, ResultSet{}, &profile);
  if (!set) return std::unexpected(std::move(set.error()));
  const auto stamp = apply_row_cap(*set, cap);
  auto result = finalize_result(std::move(*set));
  if (!result) return std::unexpected(std::move(result.error()));
  stamp_row_limit(*result, stamp);
  result->mutation_stats.reset();
  if (query.profile) result->profile = std::move(profile);
  attach_runtime_diagnostics(*result);
  return result;
}

}  // namespace ombrel::graph::languages::cypher::executor
