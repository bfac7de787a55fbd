#pragma once
#include <string_view>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"

namespace ombrel::graph::languages::cypher::executor::write {

// The refusal of a writing clause by a reading run, and by the write step for the clauses it
// cannot run yet.
inline constexpr std::string_view kReadOnlyMutationRefusal = "Mutation clauses cannot be executed in read-only mode";

// True when the clause writes: CREATE, SET, DELETE, REMOVE, MERGE, FOREACH, a CALL of a
// writing procedure (any letter case), a schema command other than SHOW, or a UNION or CALL { }
// whose nested query holds such a clause. Never fails.
bool clause_is_mutation(const ast::Clause& clause);

}  // namespace ombrel::graph::languages::cypher::executor::write
