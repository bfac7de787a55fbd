#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/rows/scalar_expression.hpp"

// Predicates on integers alone judged for a run of rows at once, one operator at a time over
// arrays, as a loop over plain integers does; a run in which some row would overflow or divide
// by zero is left to the row-at-a-time evaluator, which answers it exactly.
namespace ombrel::graph::languages::cypher::executor::rows {

class IntegerBatch {
 public:
  static constexpr std::size_t kRows = 1024;

  // Whether the predicate at `root` of `program` reads integer slots and Int64 constants
  // alone, through + - * / %, the comparisons, AND, OR, XOR and NOT.
  static bool takes(const ScalarProgram& program, std::uint32_t root);

  // Judges on `integers`, the frame's integer slots, which must stay in place while this lives.
  IntegerBatch(const ScalarProgram& program, const std::int64_t* integers);

  // The positions, in order, of the rows of `values` on which every predicate of `roots` holds,
  // where the row at i has values[i] (at most kRows) in `slot` and the frame's integers in the
  // other slots. Nothing when some predicate would fail on some row.
  const std::vector<std::uint32_t>* select(std::span<const std::uint32_t> roots, std::uint32_t slot,
                                           std::span<const std::int64_t> values);

 private:
  // An operand over the rows: `data[i & mask]` is row i's; mask 0 repeats one value.
  struct Column {
    const std::int64_t* data;
    std::size_t mask;
  };
  Column column(std::uint32_t root);
  const std::uint8_t* truths(std::uint32_t root);
  std::int64_t* integer_scratch();
  std::uint8_t* truth_scratch();

  const ScalarNode* nodes_;
  std::vector<std::int64_t> constants_;  // the Int64 constants, at their constant indices
  const std::int64_t* integers_;
  // The state of one select call.
  std::uint32_t slot_ = 0;
  const std::int64_t* values_ = nullptr;
  std::size_t rows_ = 0;
  bool failed_ = false;
  std::vector<std::vector<std::int64_t>> integer_buffers_;
  std::vector<std::vector<std::uint8_t>> truth_buffers_;
  std::size_t integers_used_ = 0;
  std::size_t truths_used_ = 0;
  std::vector<std::uint32_t> selected_;
};

}  // namespace ombrel::graph::languages::cypher::executor::rows
