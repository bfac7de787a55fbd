#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"

// EXISTS { }: the one-hop shortcut from a bound node, and what tests observe of the roads.
namespace ombrel::graph::languages::cypher::executor::where_clause {

// The answer of the one-hop shortcut for `pattern` on `row`, or nothing when the shortcut does
// not apply and the general road must answer. Fails only with the error of `where` (may be
// null) on a candidate.
std::optional<Outcome<bool>> exists_by_one_hop(const CypherExecutor& executor, const ast::Pattern& pattern,
                                               const ast::Predicate* where, const ResultRow& row);

// Which road answered the EXISTS predicates of the calling thread, for tests. A test may force
// the general road, or the walk in place of a row loop's join, and make the general road's
// engine runs fail after some have passed. Counting starts when one is installed and stops
// when it goes.
struct ExistsObserver {
  std::uint64_t shortcut_answers = 0;
  std::uint64_t general_answers = 0;
  std::uint64_t engine_runs = 0;   // of the general road
  std::uint64_t join_answers = 0;  // of the shortcut's answers, those a row loop's join gave
  std::uint64_t joins_built = 0;
  std::uint64_t joins_by_columns = 0;  // of the joins built, those that judged the far nodes as columns
  std::uint64_t far_mark_joins = 0;    // of the joins built, those whose asks walk to marked far nodes
  std::uint64_t candidates_judged = 0;         // inner candidates judged once for the statement
  std::uint64_t candidate_answers_reused = 0;  // asks a candidate's earlier answer gave
  std::uint64_t candidates_answered_at_once = 0;  // runs of a pattern's rest answering every candidate
  std::uint64_t anchors_marked = 0;   // patterns whose anchors were marked from the passing candidates
  std::uint64_t anchor_answers = 0;   // asks an anchor's mark answered
  bool force_general = false;
  bool no_candidate_answers = false;  // every ask walks the whole pattern
  bool force_walk = false;
  std::optional<std::uint64_t> engine_runs_passing{};  // none: every run goes to the engine
  std::string engine_failure;                          // what each run after those fails with

  ExistsObserver();
  ~ExistsObserver();
  ExistsObserver(const ExistsObserver&) = delete;
  ExistsObserver& operator=(const ExistsObserver&) = delete;
};
// The calling thread's observer, or null.
ExistsObserver* exists_observer();

}  // namespace ombrel::graph::languages::cypher::executor::where_clause
