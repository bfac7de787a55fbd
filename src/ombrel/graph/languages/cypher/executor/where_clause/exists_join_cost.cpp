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
// A far node judged column by column costs this share of a judgement by the compiled scan.
constexpr double kColumnJudgement = 0.1;
// Of the roads that mark anchors, more than one far node in this many passing takes the pass
// over the relationships rather than the walks back from each far node that passes.
constexpr double kRelationshipPassShare = 48.0;

// The far nodes expected to pass: the share of reached far nodes in which the walks found one.
double expected_passing(const WalkCosts& walks, const JoinReads& reads) {
  if (walks.reached == 0) return 0.0;
  return static_cast<double>(reads.label_nodes) * static_cast<double>(walks.found) / static_cast<double>(walks.reached);
}

// What each road costs once the passing far nodes are known. A relationship followed by a walk
// (back from a far node, or out of an anchor to a marked far node) costs one judgement.
struct RoadCosts {
  double walk_back;
  double relationship_pass;
  double far_marks;
};

RoadCosts road_costs(const WalkCosts& walks, const JoinReads& reads, double passing) {
  const double relationships = static_cast<double>(reads.relationships);
  const double per_node = reads.nodes == 0 ? 0.0 : relationships / static_cast<double>(reads.nodes);
  const double per_walk =
      walks.walks == 0 ? per_node : static_cast<double>(walks.reached) / static_cast<double>(walks.walks);
  return {passing * per_node, relationships / kSlotsPerJudgement, per_walk * static_cast<double>(walks.asks_left)};
}

double road_cost(const RoadCosts& costs, JoinRoad road) {
  switch (road) {
    case JoinRoad::kWalkBack: return costs.walk_back;
    case JoinRoad::kRelationshipPass: return costs.relationship_pass;
    default: return costs.far_marks;
  }
}

double build_cost(const WalkCosts& walks, const JoinReads& reads) {
  const double passing = expected_passing(walks, reads);
  const RoadCosts costs = road_costs(walks, reads, passing);
  const double judgement = reads.by_columns ? kColumnJudgement : 1.0;
  return judgement * static_cast<double>(reads.label_nodes) + road_cost(costs, join_road(walks, reads, passing, true));
}

}  // namespace

JoinRoad join_road(const WalkCosts& walks, const JoinReads& reads, double passing, bool slots_readable) {
  const RoadCosts costs = road_costs(walks, reads, passing);
  const bool many_pass = passing * kRelationshipPassShare > static_cast<double>(reads.label_nodes);
  const JoinRoad marking = slots_readable && many_pass ? JoinRoad::kRelationshipPass : JoinRoad::kWalkBack;
  return costs.far_marks < road_cost(costs, marking) ? JoinRoad::kFarMarks : marking;
}

bool join_pays(const WalkCosts& walks, const JoinReads& reads) {
  if (walks.walks == 0) return false;
  const double per_walk = static_cast<double>(walks.reached) / static_cast<double>(walks.walks);
  const double walks_left = per_walk * static_cast<double>(walks.asks_left) * kWalkReachCost;
  return walks_left > build_cost(walks, reads);
}

}  // namespace ombrel::graph::languages::cypher::executor::where_clause
