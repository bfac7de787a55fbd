#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

// UNION, INTERSECT and EXCEPT of the current rows with the finished result of a second query.
namespace ombrel::graph::languages::cypher::executor {

class CypherExecutor;

// `input` combined with `right`, the result of the clause's query: UNION appends the right rows
// (keeping the first of equal rows unless ALL), INTERSECT keeps the distinct input rows that
// `right` holds, EXCEPT those it does not. Rows are equal when their values under every
// combined column are; the row hash only narrows the comparison.
[[nodiscard]] std::expected<ResultSet, std::string> combine_set_operation(const CypherExecutor& executor,
                                                                        const ast::UnionClause& clause,
                                                                        ResultSet input, CypherResult right);

// While one lives, every row hash of a set operation is `hash`: a test hook, to show that rows
// with equal hashes are still told apart by their values, and (all ones) that a run of rows
// starting at the table's last cell goes on at its first.
class ConstantRowHashForTesting {
 public:
  explicit ConstantRowHashForTesting(std::uint64_t hash = 0);
  ConstantRowHashForTesting(const ConstantRowHashForTesting&) = delete;
  ConstantRowHashForTesting& operator=(const ConstantRowHashForTesting&) = delete;
  ~ConstantRowHashForTesting();
};

}  // namespace ombrel::graph::languages::cypher::executor
