// EXISTS { }: the one-hop shortcut where it applies, else the general road, which runs each
// pattern once through the engine and joins its matches with the rows built so far.
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_subquery.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_candidates.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_join.hpp"
#include "ombrel/graph/languages/cypher/planner/detail/pattern_reversal.hpp"
#include "ombrel/graph/languages/cypher/planner/detail/relationship_types.hpp"
#include "ombrel/graph/languages/cypher/planner/node_selectivity.hpp"

#include "ombrel/graph/languages/cypher/executor/error_classification.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/bound_end_walk.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/match_seeding.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_rows.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace where_clause {
namespace {

thread_local ExistsObserver* installed_observer = nullptr;

}  // namespace

ExistsObserver::ExistsObserver() { installed_observer = this; }
ExistsObserver::~ExistsObserver() { installed_observer = nullptr; }
ExistsObserver* exists_observer() { return installed_observer; }

}  // namespace where_clause

namespace {

namespace pm = core::pattern_matching;
using datatypes::Kind;
using datatypes::Truth;
using match_clause::UsedEdges;

constexpr std::string_view kExpansionLabel = "EXISTS subquery expansion";

bool has_relationship(const ast::Pattern& pattern) { return pattern.elements.size() > 1; }

std::size_t group_of(std::span<const std::size_t> groups, std::size_t pattern) {
  return pattern < groups.size() ? groups[pattern] : 0;
}

// Relationships must differ between patterns joined by a comma: some pattern with a
// relationship shares its group with the previous pattern that has one.
bool tracks_uniqueness(std::span<const ast::Pattern> patterns, std::span<const std::size_t> groups) {
  std::optional<std::size_t> previous;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    if (!has_relationship(patterns[p])) continue;
    if (previous && group_of(groups, *previous) == group_of(groups, p)) return true;
    previous = p;
  }
  return false;
}

// One match is enough when nothing filters the matches afterwards: a single pattern without
// WHERE whose variables the row binds, if at all, only as nodes the engine starts from.
bool one_match_suffices(std::span<const ast::Pattern> patterns, const ast::Predicate* where, const ResultRow& row) {
  if (patterns.size() != 1 || where != nullptr) return false;
  for (const pm::PatternElement& element : patterns.front().elements) {
    if (const auto* node = std::get_if<pm::NodePattern>(&element)) {
      if (node->variable && row.nodes.get(*node->variable) == nullptr &&
          row.projected.get(*node->variable) != nullptr) {
        return false;
      }
    } else if (const auto& edge = std::get<pm::EdgePattern>(element); edge.variable) {
      const std::string& name = *edge.variable;
      if (row.relationships.get(name) != nullptr || row.projected.get(name) != nullptr ||
          row.nodes.get(name) != nullptr) {
        return false;
      }
    }
  }
  return true;
}

struct WorkingRow {
  ResultRow row;
  UsedEdges used;
};

class GeneralExists {
 public:
  GeneralExists(const CypherExecutor& executor, std::span<const ast::Pattern> patterns,
                std::span<const std::size_t> groups, const ast::Predicate* where, const ResultRow& row)
      : executor_(executor),
        patterns_(patterns),
        groups_(groups),
        where_(where),
        row_(row),
        tracking_(tracks_uniqueness(patterns, groups)),
        prebound_(row.nodes.entries.begin(), row.nodes.entries.end()) {
    if (one_match_suffices(patterns, where, row)) limit_ = 1;
  }

  Outcome<bool> answer() const {
    std::vector<WorkingRow> working;
    working.push_back({row_, {}});
    for (std::size_t p = 0; p < patterns_.size(); ++p) {
      if (working.empty()) return false;
      if (tracking_ && p > 0 && group_of(groups_, p) != group_of(groups_, p - 1)) {
        for (WorkingRow& w : working) w.used.clear();
      }
      auto next = extend(working, patterns_[p]);
      if (!next) return std::unexpected(std::move(next.error()));
      working = std::move(*next);
    }
    if (working.empty()) return false;
    if (where_ == nullptr) return true;
    return any_row_passes(working);
  }

 private:
  Outcome<std::vector<WorkingRow>> extend(const std::vector<WorkingRow>& working, const ast::Pattern& pattern) const {
    std::vector<pm::PatternElement> resolved;
    std::span<const pm::PatternElement> elements = pattern.elements;
    if (match_clause::refers_to_row(elements)) {
      resolved = match_clause::resolve_pattern_vars(executor_, elements, row_);
      elements = resolved;
    }
    auto matches = run(elements);
    if (!matches) return std::unexpected(std::move(matches.error()));
    std::vector<WorkingRow> next;
    for (const WorkingRow& w : working) {
      for (const pm::PatternMatch& match : *matches) {
        if (!match_clause::bindings_compatible(w.row, match.bindings)) continue;
        UsedEdges used;
        if (tracking_) {
          UsedEdges edges;
          match_clause::match_edge_indices(match, edges);
          if (match_clause::uses_any(edges, &w.used)) continue;
          used = w.used;
          used.insert(used.end(), edges.begin(), edges.end());
        }
        WorkingRow extended{w.row, std::move(used)};
        match_clause::merge_match_into_row(extended.row, match, executor_.graph);
        next.push_back(std::move(extended));
      }
    }
    return next;
  }

  pm::MatchResult run(std::span<const pm::PatternElement> elements) const {
    if (auto* observer = where_clause::exists_observer()) {
      const bool passing = !observer->engine_runs_passing || observer->engine_runs < *observer->engine_runs_passing;
      ++observer->engine_runs;
      if (!passing) return std::unexpected(observer->engine_failure);
    }
    const auto reversed = match_clause::bound_end_first(executor_.graph, elements, prebound_);
    if (reversed) elements = *reversed;
    return match_clause::run_pattern(
        executor_, {.elements = elements, .prebound = prebound_, .limit = limit_, .ceiling_label = kExpansionLabel});
  }

  // The inner WHERE on each joined row. A row whose evaluation fails does not count, unless
  // the failure is a stop or the user's own error, which ends the predicate.
  Outcome<bool> any_row_passes(const std::vector<WorkingRow>& working) const {
    for (const WorkingRow& w : working) {
      const auto truth = executor_.evaluate_predicate_tristate(*where_, w.row);
      if (!truth) {
        if (fails_query(truth.error())) return std::unexpected(truth.error());
        continue;
      }
      if (*truth == Truth::True) return true;
    }
    return false;
  }

  const CypherExecutor& executor_;
  std::span<const ast::Pattern> patterns_;
  std::span<const std::size_t> groups_;
  const ast::Predicate* where_;  // may be null
  const ResultRow& row_;
  const bool tracking_;
  const pm::PreboundNodes prebound_;
  std::optional<std::uint64_t> limit_;
};

// The name the first hop's node takes when the pattern leaves it nameless; no query can
// write it.
constexpr std::string_view kCandidateName = "  exists candidate";

// Whether the element says nothing that reads the row: no variable the row holds, no property
// test resolved against it, no parameter label.
bool reads_no_row(const pm::PatternElement& element, const ResultRow& row) {
  return std::visit(
      [&row, &element](const auto& e) {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, pm::NodePattern>) {
          if (!e.label_params.empty()) return false;
        } else if (!e.type_params.empty()) {
          return false;
        }
        if (e.variable && (row.nodes.get(*e.variable) != nullptr || row.relationships.get(*e.variable) != nullptr ||
                           row.projected.get(*e.variable) != nullptr || row.paths.get(*e.variable) != nullptr)) {
          return false;
        }
        return !match_clause::refers_to_row(std::span<const pm::PatternElement>(&element, 1));
      },
      element);
}

// Whether the inner WHERE (may be null) reads any of the names.
bool where_reads(const ast::Predicate* where, const ResultRow& row, std::span<const std::string> also) {
  if (where == nullptr) return false;
  const auto reads = [where](const std::string& name) { return match_clause::predicate_may_read_var(*where, name); };
  const auto any_of = [&reads](const auto& bindings) {
    return std::ranges::any_of(bindings.entries, [&reads](const auto& entry) { return reads(entry.first); });
  };
  return any_of(row.nodes) || any_of(row.relationships) || any_of(row.projected) || any_of(row.paths) ||
         std::ranges::any_of(also, reads);
}

using where_clause::CandidateAnswers;
using where_clause::CandidateRoad;
using where_clause::CandidateSplit;

// The split of a pattern whose rest past its first hop may depend only on the node that hop
// reaches, by its shape: a single pattern of two or more hops from a named first node, whose
// later elements name neither that node nor the first relationship, test nothing against the
// row, and whose later relationships can never be the first (all typed, none of its types).
std::optional<CandidateSplit> candidate_split(const ast::Pattern& pattern) {
  const std::vector<pm::PatternElement>& elements = pattern.elements;
  if (elements.size() < 5) return std::nullopt;
  const auto* anchor = std::get_if<pm::NodePattern>(&elements[0]);
  const auto* edge = std::get_if<pm::EdgePattern>(&elements[1]);
  const auto* candidate = std::get_if<pm::NodePattern>(&elements[2]);
  if (anchor == nullptr || edge == nullptr || candidate == nullptr || edge->var_length || !anchor->variable) {
    return std::nullopt;
  }
  if (match_clause::refers_to_row(elements)) return std::nullopt;
  const std::span<const pm::PatternElement> later(elements.begin() + 2, elements.end());
  const auto first_types = planner::detail::relationship_types(std::span<const pm::PatternElement>(&elements[1], 1));
  const auto later_types = planner::detail::relationship_types(later);
  if (!first_types || !later_types) return std::nullopt;
  if (std::ranges::any_of(*first_types, [&](const std::string& type) { return later_types->contains(type); })) {
    return std::nullopt;
  }
  std::vector<std::string> outside{*anchor->variable};
  if (edge->variable) outside.push_back(*edge->variable);
  const auto used_again = [&outside](const pm::PatternElement& e) {
    return std::visit(
        [&outside](const auto& x) { return x.variable && std::ranges::find(outside, *x.variable) != outside.end(); }, e);
  };
  if (std::ranges::any_of(later, used_again)) return std::nullopt;
  CandidateSplit split;
  split.candidate = candidate->variable.value_or(std::string(kCandidateName));
  pm::NodePattern named = *candidate;
  named.variable = split.candidate;
  split.first_hop = {elements[0], elements[1], named};
  ast::Pattern rest;
  rest.elements.push_back(std::move(named));
  rest.elements.insert(rest.elements.end(), elements.begin() + 3, elements.end());
  split.rest.push_back(std::move(rest));
  return split;
}

// Whether on this row the answer past the first hop is the candidate's alone: the row binds the
// first node, and neither the later elements nor the inner WHERE read the row, the first node
// or the first relationship.
bool candidates_decide(const ast::Pattern& pattern, const ast::Predicate* where, const ResultRow& row) {
  const std::vector<pm::PatternElement>& elements = pattern.elements;
  const auto& anchor = std::get<pm::NodePattern>(elements[0]);
  const auto& edge = std::get<pm::EdgePattern>(elements[1]);
  if (row.nodes.get(*anchor.variable) == nullptr) return false;
  if (edge.variable && !reads_no_row(elements[1], row)) return false;
  if (!std::all_of(elements.begin() + 2, elements.end(), [&row](const pm::PatternElement& e) { return reads_no_row(e, row); })) {
    return false;
  }
  std::vector<std::string> outside{*anchor.variable};
  if (edge.variable) outside.push_back(*edge.variable);
  return !where_reads(where, row, outside);
}

// The asks of one pattern before the rest of it is run once from every node instead: as many
// as a row loop makes before it weighs its one-hop EXISTS join.
std::uint64_t all_at_once_threshold(const dir_graph::DirGraph& graph) { return where_clause::exists_join_threshold(graph); }

// The rest of the pattern walked from its more selective end, as the planner would start it.
std::vector<pm::PatternElement> rest_from_best_end(const CypherExecutor& executor, const ast::Pattern& rest) {
  const auto& first = std::get<pm::NodePattern>(rest.elements.front());
  const auto& last = std::get<pm::NodePattern>(rest.elements.back());
  const planner::Estimate a = planner::estimate_node_selectivity(first, executor.graph);
  const planner::Estimate z = planner::estimate_node_selectivity(last, executor.graph);
  ast::Pattern walked = rest;
  if (z <= planner::kUnbounded / 5 && 5 * z < a && !planner::detail::binds_walk_order(walked)) {
    planner::detail::reverse_pattern(walked);
  }
  return std::move(walked.elements);
}

// Every candidate's answer from one run of the rest of the pattern from its best end, the inner
// WHERE judged on each match; none when the run fails or the WHERE fails the query on one
// (the candidates are then answered one by one, which reports that failure if a row meets it).
std::optional<std::vector<bool>> all_answers(const CypherExecutor& executor, const CandidateSplit& split,
                                             const ast::Predicate* where, std::size_t slots) {
  const std::vector<pm::PatternElement> elements = rest_from_best_end(executor, split.rest.front());
  auto matches = match_clause::run_pattern(
      executor, {.elements = elements, .prebound = pm::empty_bindings(), .ceiling_label = kExpansionLabel});
  if (!matches) return std::nullopt;
  std::vector<bool> passing(slots, false);
  for (const pm::PatternMatch& match : *matches) {
    ResultRow row;
    match_clause::merge_match_into_row(row, match, executor.graph);
    const std::uint32_t* node = row.nodes.get(split.candidate);
    if (node == nullptr || *node >= slots || passing[*node]) continue;
    if (where != nullptr) {
      const auto truth = executor.evaluate_predicate_tristate(*where, row);
      if (!truth && fails_query(truth.error())) return std::nullopt;
      if (!truth || *truth != Truth::True) continue;
    }
    passing[*node] = true;
  }
  return passing;
}

// Every anchor that reaches a passing candidate by the first hop, found by walking that hop
// back from each passing candidate; none when a walk fails (the rows then walk it forward).
std::optional<std::vector<bool>> marked_anchors(const CypherExecutor& executor, const CandidateSplit& split,
                                                const std::vector<bool>& passing) {
  pm::Pattern back;
  back.elements = split.first_hop;
  planner::detail::reverse_pattern(back);
  std::vector<bool> marked(passing.size(), false);
  for (std::uint32_t node = 0; node < passing.size(); ++node) {
    if (!passing[node]) continue;
    const pm::PreboundNodes prebound{{split.candidate, node}};
    auto reached = match_clause::hop_reach(
        executor, {.elements = back.elements, .prebound = prebound, .ceiling_label = kExpansionLabel});
    if (!reached) return std::nullopt;
    for (const std::uint32_t anchor : *reached) {
      if (anchor >= marked.size()) return std::nullopt;
      marked[anchor] = true;
    }
  }
  return marked;
}

// Answers every candidate by one run once the pattern has been asked often enough; one thread
// runs it, the others answer one by one meanwhile. The anchors are then marked as well, so that
// a later row reads its answer rather than walking the first hop.
void answer_all_when_due(const CypherExecutor& executor, CandidateAnswers& answers, const ast::Predicate* where) {
  const std::uint64_t asks = answers.asks.fetch_add(1, std::memory_order_relaxed) + 1;
  if (asks < all_at_once_threshold(executor.graph)) return;
  CandidateRoad expected = CandidateRoad::kOneByOne;
  if (!answers.road.compare_exchange_strong(expected, CandidateRoad::kAllAtOnce, std::memory_order_acq_rel)) return;
  const auto passing = all_answers(executor, *answers.split, where, answers.answers.size());
  if (!passing) {
    answers.road.store(CandidateRoad::kOneByOneOnly, std::memory_order_release);
    return;
  }
  for (std::size_t n = 0; n < passing->size(); ++n) {
    answers.answers[n].store((*passing)[n] ? 2 : 1, std::memory_order_relaxed);
  }
  where_clause::ExistsObserver* observer = where_clause::exists_observer();
  if (observer != nullptr) ++observer->candidates_answered_at_once;
  if (auto marked = marked_anchors(executor, *answers.split, *passing)) {
    answers.anchors = std::move(*marked);
    if (observer != nullptr) ++observer->anchors_marked;
    answers.road.store(CandidateRoad::kAnchorsMarked, std::memory_order_release);
    return;
  }
  answers.road.store(CandidateRoad::kAllAnswered, std::memory_order_release);
}

// A candidate's answer: the memo's, else judged now by the rest of the pattern from it.
Outcome<bool> candidate_answer(const CypherExecutor& executor, CandidateAnswers& answers, const ast::Predicate* where,
                               std::uint32_t node) {
  where_clause::ExistsObserver* observer = where_clause::exists_observer();
  const std::uint8_t known = answers.answers[node].load(std::memory_order_relaxed);
  if (known != 0) {
    if (observer != nullptr) ++observer->candidate_answers_reused;
    return known == 2;
  }
  ResultRow candidate_row;
  candidate_row.nodes.insert(answers.split->candidate, node);
  auto judged = GeneralExists(executor, answers.split->rest, {}, where, candidate_row).answer();
  if (!judged) return judged;
  answers.answers[node].store(*judged ? 2 : 1, std::memory_order_relaxed);
  if (observer != nullptr) ++observer->candidates_judged;
  return judged;
}

// EXISTS by its first hop's candidates, each answered once a statement; none where the answer
// past the first hop may depend on more than the candidate.
std::optional<Outcome<bool>> exists_by_candidates(const CypherExecutor& executor, std::span<const ast::Pattern> patterns,
                                                  const ast::Predicate* where, const ResultRow& row) {
  where_clause::ExistsObserver* observer = where_clause::exists_observer();
  if (patterns.size() != 1 || (observer != nullptr && observer->no_candidate_answers)) return std::nullopt;
  const auto& memos = executor.exists_candidates.get_or_init([] { return where_clause::ExistsCandidateMemos{}; });
  CandidateAnswers& answers = memos.of(patterns.front(), executor.graph.backend.node_slot_bound(),
                                       [&] { return candidate_split(patterns.front()); });
  if (!answers.split || !candidates_decide(patterns.front(), where, row)) return std::nullopt;
  if (answers.road.load(std::memory_order_acquire) == CandidateRoad::kOneByOne) {
    answer_all_when_due(executor, answers, where);
  }
  if (answers.road.load(std::memory_order_acquire) == CandidateRoad::kAnchorsMarked) {
    const std::uint32_t anchor = *row.nodes.get(*std::get<pm::NodePattern>(patterns.front().elements[0]).variable);
    if (anchor < answers.anchors.size()) {
      if (observer != nullptr) ++observer->anchor_answers;
      return Outcome<bool>(static_cast<bool>(answers.anchors[anchor]));
    }
  }
  const pm::PreboundNodes prebound(row.nodes.entries.begin(), row.nodes.entries.end());
  auto reached = match_clause::hop_reach(
      executor, {.elements = answers.split->first_hop, .prebound = prebound, .ceiling_label = kExpansionLabel});
  if (!reached) return Outcome<bool>(std::unexpected(std::move(reached.error())));
  for (const std::uint32_t node : *reached) {
    if (node >= answers.answers.size()) return std::nullopt;
    auto answer = candidate_answer(executor, answers, where, node);
    if (!answer || *answer) return answer;
  }
  return Outcome<bool>(false);
}

}  // namespace

Outcome<bool> CypherExecutor::evaluate_exists_subquery(std::span<const ast::Pattern> patterns,
                                                       std::span<const std::size_t> pattern_groups,
                                                       const ast::Predicate* where, const ResultRow& row) const {
  where_clause::ExistsObserver* observer = where_clause::exists_observer();
  if (patterns.size() == 1 && (observer == nullptr || !observer->force_general)) {
    if (auto answered = where_clause::exists_by_one_hop(*this, patterns.front(), where, row)) {
      if (observer != nullptr) ++observer->shortcut_answers;
      return std::move(*answered);
    }
  }
  if (auto answered = exists_by_candidates(*this, patterns, where, row)) return std::move(*answered);
  if (observer != nullptr) ++observer->general_answers;
  return GeneralExists(*this, patterns, pattern_groups, where, row).answer();
}

}  // namespace ombrel::graph::languages::cypher::executor
