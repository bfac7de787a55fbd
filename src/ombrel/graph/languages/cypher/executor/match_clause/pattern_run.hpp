#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// One run of the pattern engine on behalf of a clause, with the executor's deadline, cancel
// flag, parameters and parallel switch, and its own storage query guard.
namespace ombrel::graph::languages::cypher::executor::match_clause {

struct PatternRunRequest {
  std::span<const core::pattern_matching::PatternElement> elements;
  const core::pattern_matching::PreboundNodes& prebound;
  std::optional<std::uint64_t> limit{};
  std::optional<std::string> dedup_var{};
  const core::pattern_matching::NodeSet* emitted_dedup_nodes = nullptr;  // may be null
  std::string_view ceiling_label;  // the engine's ceiling under no explicit budget
};

// The matches in engine order, or the engine's failure text.
core::pattern_matching::MatchResult run_pattern(const CypherExecutor& executor, const PatternRunRequest& request);
// run_pattern's matches handed to `sink` in engine order as they are made, or the engine's or
// the sink's failure text (PatternExecutor::execute_streamed, which tells `course`, may be null,
// what is on course to come).
std::expected<void, std::string> stream_pattern(const CypherExecutor& executor, const PatternRunRequest& request,
                                                const core::pattern_matching::MatchSink& sink,
                                                const core::pattern_matching::CourseSink* course = nullptr);

// Told the first and last node of each match of a one-hop pattern; a failure text stops the walk.
using HopEndSink = std::function<std::optional<std::string>(std::uint32_t first, std::uint32_t last)>;

// The matches of a one-hop pattern, a labelled node, one relationship without a hop range and
// a node, run without a limit, distinct target or prebound node, handed to `sink` as their two
// end nodes in the order stream_pattern hands them over: the engine's start candidates, each
// expanded in turn, with no match built; true once handed over. False, with nothing handed
// over, for more candidates than the engine's hop expands one after another. Under the
// executor's parallel switch, from 1,024 candidates on a graph in memory, the ends are gathered
// on the query pool first and then handed over in that order; a failure while gathering leaves
// them to the walk in order. Fails with the engine's failure texts (the interrupts and its
// ceiling, checked as often as its hop checks them) or the sink's.
std::expected<bool, std::string> stream_hop_ends(const CypherExecutor& executor, const PatternRunRequest& request,
                                                 const HopEndSink& sink);

// The nodes a one-hop pattern (a node, one relationship without a hop range, a node) reaches
// from each of its first node's candidates (the pre-bound node among them), in the order of the
// engine's expansion, with a repeat for each relationship that reaches a node again; no match is
// built. Fails with the candidate search's failure text.
core::pattern_matching::NodeResult hop_reach(const CypherExecutor& executor, const PatternRunRequest& request);

// The nodes a one-node pattern matches, in the order the engine makes its matches, each of
// which binds one of them alone (PatternExecutor::find_matching_nodes); or the search's failure.
core::pattern_matching::NodeResult lone_node_candidates(const CypherExecutor& executor,
                                                        const PatternRunRequest& request);

// The base match limit of a clause: `wanted` (may be none), capped by N + 1 under an explicit
// budget N when that does not overflow.
std::optional<std::uint64_t> budget_capped_limit(const CypherExecutor& executor, std::optional<std::uint64_t> wanted);

// What the runs and transient indexes of the calling thread did, for tests that show which
// path a clause took. Counting starts when one is installed and stops when it goes.
struct MatchObserver {
  std::uint64_t engine_runs = 0;
  std::uint64_t transient_indexes = 0;
  std::optional<std::uint64_t> last_limit{};
  std::uint64_t bound_end_walks = 0;  // patterns bound at both ends walked from their last node
  bool written_end_only = false;      // every pattern walked from its first node, as written

  MatchObserver();
  ~MatchObserver();
  MatchObserver(const MatchObserver&) = delete;
  MatchObserver& operator=(const MatchObserver&) = delete;
};
// The calling thread's observer, or null.
MatchObserver* match_observer();

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
