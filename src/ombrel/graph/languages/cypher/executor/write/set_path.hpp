#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/ast/write_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

// Nested SET paths: SET n.meta.tags[0] = v becomes a whole assignment of n.meta, rebuilt from
// its current value with the one nested position replaced.
namespace ombrel::graph::languages::cypher::executor {

class CypherExecutor;  // evaluates the index expressions

// A path step with its index evaluated: .name, or [i] (negative i counts from the end).
struct FieldStep {
  std::string name;
};
struct IndexStep {
  std::int64_t index = 0;
};
using ResolvedPathStep = std::variant<FieldStep, IndexStep>;

// The steps in order, each index expression evaluated on `row` with the executor's parameters.
// Fails with an evaluation's error, or "SET path index must be an integer, got {}" (the kind
// name) for an index that is not an Int64.
[[nodiscard]] std::expected<std::vector<ResolvedPathStep>, std::string> resolve_steps(
    const CypherExecutor& executor, const ResultRow& row, std::span<const ast::SetPathStep> steps);

// `current` with the position `steps` name replaced by `new_value`; consumes both. `label`
// names `current` in messages and grows by "{}.{}" per field and "{}[{}]" per index (as
// written). A missing or null map on the way is created; a list is never extended nor
// created. Fails with "{}: expected a list to index into, found {}", "{}[{}]: index out of
// bounds (list has {} entries)" or "{}: expected a map for '.{}', found {}".
[[nodiscard]] std::expected<datatypes::Value, std::string> descend(std::string label, datatypes::Value current,
                                                                   std::span<const ResolvedPathStep> steps,
                                                                   datatypes::Value new_value);

}  // namespace ombrel::graph::languages::cypher::executor
