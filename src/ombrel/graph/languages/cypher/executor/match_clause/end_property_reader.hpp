#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_eval.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/executor/values/row_property_reader.hpp"

namespace ombrel::graph::core::pattern_matching {
struct NodePattern;
}  // namespace ombrel::graph::core::pattern_matching
namespace ombrel::graph::storage {
namespace column_store {
class ColumnStore;
}  // namespace column_store
using column_store::ColumnStore;
}  // namespace ombrel::graph::storage

namespace ombrel::graph::languages::cypher::executor::match_clause {

// Reads one property `v.p` of the nodes a pattern's node `end` matches, by their indices: from
// the node's column when the node table lists the node at a row of the end's label's store, by
// the routes a scan reads (the record is then never read), else as the general evaluator reads
// a bound node's property. Borrows the executor and `argument` (a PropertyAccess), which must
// outlive it; one thread at a time.
class EndPropertyReader {
 public:
  EndPropertyReader(const CypherExecutor& executor, const core::pattern_matching::NodePattern& end,
                    const ast::Expression& argument);

  // The property of the node `node`, or the evaluator's error.
  [[nodiscard]] std::expected<datatypes::Value, std::string> read(std::uint32_t node);
  // The property of the node `node` from its column, where the node table lists the node there;
  // none when read() must evaluate it. Several threads may call it at once.
  [[nodiscard]] std::optional<datatypes::Value> stored(std::uint32_t node) const;

 private:
  void plan_columns(const std::string& label, const std::string& property);

  const CypherExecutor& executor_;
  const std::string* variable_ = nullptr;
  RowPropertyReader fallback_;
  ResultRow scratch_;  // binds the variable to the node the fallback reads
  PropRoute route_;
  const storage::ColumnStore* store_ = nullptr;  // of the listed rows; null: none listed
  std::vector<std::uint32_t> row_of_;            // per node index its listed row, or kUnknown
};

// The values of `nodes` that `reader` has stored (EndPropertyReader::stored), read in chunks on
// the query pool into the same places of `values` (as long as `nodes`); per node whether it was
// read there, the others left to EndPropertyReader::read.
std::vector<std::uint8_t> read_stored_in_parallel(const EndPropertyReader& reader, std::span<const std::uint32_t> nodes,
                                                  std::span<datatypes::Value> values);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
