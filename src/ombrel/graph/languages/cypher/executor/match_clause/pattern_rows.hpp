#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::languages::cypher::ast {
struct MatchClause;
struct Predicate;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// How the pattern engine's matches meet rows: which matches fit a row, how a match joins it,
// and how a pattern is specialised for one row.
namespace ombrel::graph::languages::cypher::executor::match_clause {

using core::pattern_matching::PatternElement;
using core::pattern_matching::PatternMatch;
using MatchBindingList = core::pattern_matching::MatchBindings;
// Edge indices a row under construction has used, in order of first use.
using UsedEdges = std::vector<std::uint32_t>;

// The path binding name under which a merged match leaves its fixed path.
inline constexpr const char* kFixedPathName = "__fixed_path";

// Whether every binding of a match agrees with what the row already binds under that name.
bool bindings_compatible(const ResultRow& row, const MatchBindingList& bindings);
// Adds the match's fixed path (as "__fixed_path") and then its bindings to the row; a name
// already bound in the same list keeps its position and takes the new value. A relationship
// keeps its stored endpoints (the engine reports them in the direction it walked).
void merge_match_into_row(ResultRow& row, const PatternMatch& match, const dir_graph::DirGraph& graph);
// Whether any property test of the pattern compares with a value of the row.
bool refers_to_row(std::span<const PatternElement> elements);
// A copy of the pattern whose row-referring tests compare with this row's values; a value
// the row lacks, or Null, gives a test nothing passes.
std::vector<PatternElement> resolve_pattern_vars(const CypherExecutor& executor,
                                                 std::span<const PatternElement> elements, const ResultRow& row);

// A kept match with the used-relationship list of the row it makes.
struct KeptMatch {
  const PatternMatch* match;
  UsedEdges used;
};
// The matches, in order, that agree with the row and, when `unique_edges`, use no relationship
// of `used` (null: none used yet).
std::vector<KeptMatch> filter_matches(std::span<const PatternMatch> matches, const ResultRow& row, bool unique_edges,
                                      const UsedEdges* used);
// Whether `edges` holds a relationship of `used` (null: none used yet).
bool uses_any(const UsedEdges& edges, const UsedEdges* used);
// The relationships a row binds: each relationship binding's edge, then each path step's.
UsedEdges row_used_relationships(const ResultRow& row);

// The rows of the first pattern of a MATCH over no input. Nothing when `dedup_hint` made the
// engine drop matches a rejected row may stand for: the caller runs it again without a hint.
struct FirstPatternRequest {
  const ast::MatchClause& clause;
  std::span<const PatternElement> elements;
  std::optional<std::uint64_t> match_limit{};
  std::optional<std::uint64_t> row_limit{};
  const ast::Predicate* predicate = nullptr;  // may be null
  std::optional<std::string> dedup_hint{};
};
std::expected<std::optional<std::vector<ResultRow>>, std::string> first_pattern_rows(
    const CypherExecutor& executor, const FirstPatternRequest& request);

// How many rows first_pattern_rows gives for `elements`, the first pattern of `clause`, when
// nothing filters, drops or limits its matches: the matches are counted as the engine makes
// them and none is kept. Fails with the engine's failure or the interrupt.
std::expected<std::uint64_t, std::string> first_pattern_match_count(const CypherExecutor& executor,
                                                                   const ast::MatchClause& clause,
                                                                   std::span<const PatternElement> elements);
// The matches of `elements`, the first pattern of `clause` (a path of at least one hop, with
// the clause's anchors), handed to `sink` in the order first_pattern_rows makes its rows from
// them; fails with the engine's or the sink's failure text.
std::expected<void, std::string> stream_first_pattern(const CypherExecutor& executor, const ast::MatchClause& clause,
                                                      std::span<const PatternElement> elements,
                                                      const core::pattern_matching::MatchSink& sink);

// stream_first_pattern's matches of `elements` as their two end nodes (stream_hop_ends), when
// they are one hop from a labelled node that the clause anchors nothing of: true once they are
// handed over, false with nothing handed over when the pattern is not so or stream_hop_ends
// leaves them to the engine; fails as stream_hop_ends fails.
std::expected<bool, std::string> stream_first_hop_ends(const CypherExecutor& executor, const ast::MatchClause& clause,
                                                       std::span<const PatternElement> elements,
                                                       const HopEndSink& sink);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
