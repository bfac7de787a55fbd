#pragma once
#include <cstdint>
#include <memory>
#include <optional>

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::languages::cypher::ast {
struct Predicate;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// A one-hop EXISTS asked of many rows in one row loop, answered as a semi-join: every far node
// of the pattern's label judged once by the compiled scan predicates, then the anchors that
// reach one that passes marked, found by walking back from those far nodes (or in one pass
// over the relationships when many pass). Each anchor is then a bit, not a walk. The joins
// live in exists_shortcut.cpp beside the walk whose answers they give.
namespace ombrel::graph::languages::cypher::executor::where_clause {

// How many asks of one EXISTS a row loop makes before it first weighs the join: max(64, nodes / 128).
std::uint64_t exists_join_threshold(const dir_graph::DirGraph& graph);

// What the walks of one EXISTS have cost so far in a row loop, and the loop's size.
struct WalkCosts {
  std::uint64_t walks = 0;      // walks made
  std::uint64_t reached = 0;    // far nodes they reached over a relationship of the pattern's types
  std::uint64_t found = 0;      // walks that found a far node passing (each stops at its first)
  std::uint64_t asks_left = 0;  // asks the loop has still to make
};

// The graph the join would read: the far label's nodes, judged once each, and the nodes and
// relationships of the whole graph, of which it reads every slot when many far nodes pass.
struct JoinReads {
  std::uint64_t label_nodes = 0;
  std::uint64_t nodes = 0;
  std::uint64_t relationships = 0;
  bool by_columns = false;  // the far nodes are judged column by column (ColumnFilter)
};

// How a built join answers. Walking back from each far node that passes, or reading every
// relationship slot once, marks the anchors that reach one, and each ask is then a bit; or the
// far nodes that pass are marked, and each ask walks its anchor's relationships to the first
// marked one, as far as the walk would have gone but with no far node read.
enum class JoinRoad : std::uint8_t { kWalkBack, kRelationshipPass, kFarMarks };

// The road of least cost for `passing` far nodes passing, with the walks so far telling how
// far an ask walks; the relationship pass only where `slots_readable` (the storage keeps its
// relationships in one table of slots).
JoinRoad join_road(const WalkCosts& walks, const JoinReads& reads, double passing, bool slots_readable);

// Whether building the join costs less than walking for the asks left: each walk reaching the
// far nodes it did so far, against judging every far node of the label once and then answering
// by the cheapest road (join_road) for as many passing as the walks found.
bool join_pays(const WalkCosts& walks, const JoinReads& reads);

// The joins of one row loop: an entry for each one-hop EXISTS of its predicate (reached through
// AND, OR, XOR and NOT), weighed by the ask that reaches the threshold and again each time the
// asks double, built by the first ask at which it pays (join_pays), then shared by every thread
// that asks. Borrows the executor and the predicate.
class ExistsJoins;

// Installs on the calling thread, for the scope's life, the joins of a row loop over `rows`
// rows (none: not known in advance) judging `predicate` (may be null) with `executor`; both
// must outlive the scope. Installs nothing when the loop is known to be shorter than twice
// the threshold, when the predicate holds no one-hop EXISTS, when the thread already has joins
// (a loop inside another keeps the outer loop's), or on disk storage.
class ExistsJoinScope {
 public:
  ExistsJoinScope(const CypherExecutor& executor, const ast::Predicate* predicate, std::optional<std::uint64_t> rows);
  ~ExistsJoinScope();
  ExistsJoinScope(const ExistsJoinScope&) = delete;
  ExistsJoinScope& operator=(const ExistsJoinScope&) = delete;

 private:
  std::unique_ptr<ExistsJoins> joins_;  // none: nothing installed
};

// The joins installed on the calling thread; null when none are.
const ExistsJoins* installed_exists_joins();

// Lends `joins` (may be null: none), which a loop installed on another thread, to the calling
// worker thread for the adoption's life, so that the loop's workers share its joins.
class ExistsJoinAdoption {
 public:
  explicit ExistsJoinAdoption(const ExistsJoins* joins);
  ~ExistsJoinAdoption();
  ExistsJoinAdoption(const ExistsJoinAdoption&) = delete;
  ExistsJoinAdoption& operator=(const ExistsJoinAdoption&) = delete;

 private:
  const ExistsJoins* previous_;  // may be null
};

}  // namespace ombrel::graph::languages::cypher::executor::where_clause
