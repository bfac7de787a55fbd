// The cost rule of a row loop's EXISTS join (exists_join.hpp): the walks left against one
// build, in units of one far node judged by the build's compiled scan.
#include <cstdint>

#include "ombrel/graph/languages/cypher/executor/where_clause/exists_join.hpp"

namespace ombrel::graph::languages::cypher::executor::where_clause {
namespace {

// A far node reached by a walk costs its relationship, its type and label read, and the inner
// WHERE judged on a scratch row by the interpreter: about four of the build's judgements.
constexpr double kWalkReachCost = 4.0;
// The build's pass over the relationships reads this many slots, in order, in the time of one
// judgement.
constexpr double kSlotsPerJudgement = 8.0;

// The far nodes expected to pass: the share of reached far nodes in which the walks found one.
double expected_passing(const WalkCosts& walks, const JoinReads& reads) {
  if (walks.reached == 0) return 0.0;
  return static_cast<double>(reads.label_nodes) * static_cast<double>(walks.found) / static_cast<double>(walks.reached);
}

double build_cost(const WalkCosts& walks, const JoinReads& reads) {
  const double passing = expected_passing(walks, reads);
  const double label = static_cast<double>(reads.label_nodes);
  const double relationships = static_cast<double>(reads.relationships);
  if (passing * static_cast<double>(kRelationshipPassShare) > label) return label + relationships / kSlotsPerJudgement;
  const double per_node = reads.nodes == 0 ? 0.0 : relationships / static_cast<double>(reads.nodes);
  return label + passing * per_node;
}

}  // namespace

bool join_pays(const WalkCosts& walks, const JoinReads& reads) {
  if (walks.walks == 0) return false;
  const double per_walk = static_cast<double>(walks.reached) / static_cast<double>(walks.walks);
  const double walks_left = per_walk * static_cast<double>(walks.asks_left) * kWalkReachCost;
  return walks_left > build_cost(walks, reads);
}

}  // namespace ombrel::graph::languages::cypher::executor::where_clause
