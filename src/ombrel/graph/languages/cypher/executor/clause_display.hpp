#pragma once
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"

namespace ombrel::graph::languages::cypher::executor {

// The one-line name of a clause, as written or as the planner fused it: the operation column
// of EXPLAIN, the clause of PROFILE and the clause named in messages. Never fails.
std::string clause_display_name(const ast::Clause& clause);

// The labels of a MATCH's node elements, in pattern and element order: a label alternation
// joined with "|", else the node's label; an unlabelled node gives none.
std::vector<std::string> clause_label_slots(std::span<const ast::Pattern> patterns);

}  // namespace ombrel::graph::languages::cypher::executor
