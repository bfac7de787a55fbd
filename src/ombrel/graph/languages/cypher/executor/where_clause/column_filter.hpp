#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage::column_store {
class ColumnStore;
}  // namespace ombrel::graph::storage::column_store
namespace ombrel::graph::storage {
using column_store::ColumnStore;
}  // namespace ombrel::graph::storage
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
struct ScanPred;
}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::where_clause {

struct ColumnTest;

// A compiled node predicate judged column by column: each comparison tested over the rows of
// the type's store as an array, with no record read, no node view and no value built per
// node. The predicate must be AND and OR over comparisons of a stored Int64 or Float64 column
// with a number constant (equality and inequality of Int64 with Int64 only; an ordering of
// Float64 with a Float64 or an exactly held Int64, or of Int64 with Int64) and null tests of
// stored properties. A null cell makes a comparison unknown, so not kept, exactly as the
// compiled scan judges it. Borrows the executor and the store of the planned type.
class ColumnFilter {
 public:
  // The filter of `predicate` (compiled over the slots `slot_names`) on the store of the node
  // type of `first`; none when the predicate holds another form, or that store does not hold
  // all its cells in its own columns.
  static std::optional<ColumnFilter> plan(const CypherExecutor& executor, std::uint32_t first,
                                          const ScanPred& predicate, const std::vector<std::string>& slot_names);
  ColumnFilter(ColumnFilter&&) noexcept;
  ~ColumnFilter();

  // The nodes among `candidates`, all of the planned type, that the predicate keeps, read
  // over the store's rows in order; none when the node table does not vouch for a row of
  // every candidate (another storage, a record holding its own id or title, or a candidate of
  // another primary type).
  [[nodiscard]] std::optional<std::vector<std::uint32_t>> run(std::span<const std::uint32_t> candidates) const;

 private:
  ColumnFilter(const CypherExecutor& executor, const storage::ColumnStore& store, storage::InternedKey type,
               std::unique_ptr<ColumnTest> test);

  const CypherExecutor& executor_;
  const storage::ColumnStore& store_;
  storage::InternedKey type_;
  std::unique_ptr<ColumnTest> test_;
};

}  // namespace ombrel::graph::languages::cypher::executor::where_clause
