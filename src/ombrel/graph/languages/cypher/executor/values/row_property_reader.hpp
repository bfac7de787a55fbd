#pragma once
#include <expected>
#include <string>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_eval.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct Expression;
}  // namespace ombrel::graph::languages::cypher::ast

namespace ombrel::graph::languages::cypher::executor {

class CypherExecutor;
struct ResultRow;

// Reads one expression row after row with the general evaluator's answers. A property `v.p` of
// the node a row binds under `v` is read through the compiled scan's routes, looked up once per
// node type, on a graph whose scans may read columns (scan_compilation_enabled); every other
// expression and row goes to the evaluator. Borrows the executor and the expression, which
// must outlive it; one thread at a time.
class RowPropertyReader {
 public:
  RowPropertyReader(const CypherExecutor& executor, const ast::Expression& expr);

  // The value of the expression on `row`, or the evaluator's error.
  [[nodiscard]] std::expected<datatypes::Value, std::string> read(const ResultRow& row);

 private:
  const CypherExecutor& executor_;
  const ast::Expression& expr_;
  const std::string* variable_ = nullptr;  // of a v.p read through the routes; null: the evaluator reads
  ScanRuntime runtime_;                    // the one slot of that property
};

}  // namespace ombrel::graph::languages::cypher::executor
