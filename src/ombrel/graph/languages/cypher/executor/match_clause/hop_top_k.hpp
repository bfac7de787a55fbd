#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"

// A leading MATCH of one hop, an optional WHERE and the fused top-k after them, where the WHERE
// and every sort key read only stored properties of one end: that end's nodes are scanned and
// ranked by their keys, and only the nodes kept are expanded and projected, so no row is made
// for the matches the top-k drops.
namespace ombrel::graph::languages::cypher::executor::match_clause {

// The rows of the top-k and its position among `clauses`.
struct HopTopKRows {
  ResultSet rows;
  std::size_t top_k;
};

// The top-k's rows, the same the clauses give one by one; none where the shape does not apply
// or the answer would depend on the order of matches the keys do not tell apart (two kept
// candidates level on every key, or a kept candidate with more than one match), and where the
// WHERE fails on a candidate or the engine fails: the clauses then run one by one and give
// their own answer or error. Fails only with an interrupt or an error of a kept row's item.
[[nodiscard]] Outcome<std::optional<HopTopKRows>> hop_top_k(const CypherExecutor& executor,
                                                            std::span<const ast::Clause> clauses);

// Which road the leading top-k of the calling thread took, for tests; a test may make it
// decline. Counting starts when one is installed and stops when it goes.
struct HopTopKObserver {
  std::uint64_t served = 0;            // ranked, the rows then projected or their failure returned
  std::uint64_t declined_on_order = 0;  // shapes that applied, left to the clauses by their data
  bool decline = false;

  HopTopKObserver();
  ~HopTopKObserver();
  HopTopKObserver(const HopTopKObserver&) = delete;
  HopTopKObserver& operator=(const HopTopKObserver&) = delete;
};

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
