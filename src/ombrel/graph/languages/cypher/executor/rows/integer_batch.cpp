/*
 * Evaluates predicate trees bottom up over arrays: select calls truths for each root, truths
 * descends through the logical operators to comparisons, and column computes the integers they
 * compare. Intermediate results sit in scratch buffers that outlive a call and are handed out by
 * two counters that select resets. A failing row only raises failed_, so the loops run to their
 * end and select then discards the whole run. Roots must have passed takes, because truths and
 * column assume the node kinds it admits.
 */
#include "ombrel/graph/languages/cypher/executor/rows/integer_batch.hpp"

#include <limits>

namespace ombrel::graph::languages::cypher::executor::rows {
namespace {

using datatypes::Kind;
using Op = ScalarNode::Op;

bool is_arithmetic(Op op) {
  return op == Op::kAdd || op == Op::kSubtract || op == Op::kMultiply || op == Op::kDivide || op == Op::kModulo;
}

// Constants of another kind end the recursion with false, so column need not check the kinds of
// its operands.
bool integer_typed(const ScalarProgram& program, std::uint32_t root) {
  const ScalarNode& node = program.nodes[root];
  if (node.op == Op::kIntSlot) return true;
  if (node.op == Op::kConst) return program.constants[node.first].is(Kind::Int64);
  return is_arithmetic(node.op) && integer_typed(program, node.first) && integer_typed(program, node.second);
}

// `out[i] = a op b` over the rows; true when some row overflows or divides by zero, whose
// result is then not used.
template <class Step>
bool each_row(std::size_t rows, const std::int64_t* a, std::size_t a_mask, const std::int64_t* b, std::size_t b_mask,
              std::int64_t* out, Step step) {
  bool failed = false;
  for (std::size_t i = 0; i < rows; ++i) failed |= step(a[i & a_mask], b[i & b_mask], out[i]);
  return failed;
}

// The minimum divided by -1 would be 2^63, one above the largest Int64, and C++ leaves both / and
// % undefined there.
bool quotient_fails(std::int64_t a, std::int64_t b) {
  return b == 0 || (a == std::numeric_limits<std::int64_t>::min() && b == -1);
}

}  // namespace

bool IntegerBatch::takes(const ScalarProgram& program, std::uint32_t root) {
  const ScalarNode& node = program.nodes[root];
  switch (node.op) {
    case Op::kCompare: return integer_typed(program, node.first) && integer_typed(program, node.second);
    case Op::kAnd:
    case Op::kOr:
    case Op::kXor: return takes(program, node.first) && takes(program, node.second);
    case Op::kNot: return takes(program, node.first);
    default: return false;
  }
}

IntegerBatch::IntegerBatch(const ScalarProgram& program, const std::int64_t* integers)
    : nodes_(program.nodes.data()), constants_(program.constants.size(), 0), integers_(integers) {
  // Constants of other kinds keep a 0 so that node.first indexes both arrays alike; trees accepted
  // by takes do not read them.
  for (std::size_t i = 0; i < program.constants.size(); ++i) {
    if (program.constants[i].is(Kind::Int64)) constants_[i] = program.constants[i].as_int64();
  }
}

const std::vector<std::uint32_t>* IntegerBatch::select(std::span<const std::uint32_t> roots, std::uint32_t slot,
                                                        std::span<const std::int64_t> values) {
  slot_ = slot;
  values_ = values.data();
  rows_ = values.size();
  failed_ = false;
  integers_used_ = 0;
  truths_used_ = 0;
  const std::uint8_t* kept = truths(roots.front());
  std::uint8_t* all = nullptr;
  for (std::size_t r = 1; r < roots.size(); ++r) {
    const std::uint8_t* next = truths(roots[r]);
    // One buffer serves all further roots; from the third root on, kept and all are the same array
    // and the AND works in place.
    if (all == nullptr) all = truth_scratch();
    for (std::size_t i = 0; i < rows_; ++i) all[i] = kept[i] & next[i];
    kept = all;
  }
  // Checked after the last root, so a failure counts even on a row that another predicate rejects.
  if (failed_) return nullptr;
  selected_.clear();
  for (std::size_t i = 0; i < rows_; ++i) {
    if (kept[i] != 0) selected_.push_back(static_cast<std::uint32_t>(i));
  }
  return &selected_;
}

IntegerBatch::Column IntegerBatch::column(std::uint32_t root) {
  const ScalarNode& node = nodes_[root];
  if (node.op == Op::kIntSlot) {
    if (node.first == slot_) return {values_, ~std::size_t{0}};
    return {integers_ + node.first, 0};
  }
  if (node.op == Op::kConst) return {constants_.data() + node.first, 0};
  const Column a = column(node.first);
  const Column b = column(node.second);
  std::int64_t* out = integer_scratch();
  const auto run = [&](auto step) { failed_ |= each_row(rows_, a.data, a.mask, b.data, b.mask, out, step); };
  switch (node.op) {
    case Op::kAdd: run([](std::int64_t x, std::int64_t y, std::int64_t& o) { return __builtin_add_overflow(x, y, &o); }); break;
    case Op::kSubtract:
      run([](std::int64_t x, std::int64_t y, std::int64_t& o) { return __builtin_sub_overflow(x, y, &o); });
      break;
    case Op::kMultiply:
      run([](std::int64_t x, std::int64_t y, std::int64_t& o) { return __builtin_mul_overflow(x, y, &o); });
      break;
    case Op::kDivide:
      run([](std::int64_t x, std::int64_t y, std::int64_t& o) {
        const bool fails = quotient_fails(x, y);
        // The divisor becomes 1 on a failing row so that the division itself stays defined: 7 / 0
        // stores 7 and reports true.
        o = x / (fails ? 1 : y);
        return fails;
      });
      break;
    default:
      run([](std::int64_t x, std::int64_t y, std::int64_t& o) {
        const bool fails = quotient_fails(x, y);
        o = x % (fails ? 1 : y);
        return fails;
      });
      break;
  }
  return {out, ~std::size_t{0}};
}

const std::uint8_t* IntegerBatch::truths(std::uint32_t root) {
  const ScalarNode& node = nodes_[root];
  std::uint8_t* out = truth_scratch();
  if (node.op == Op::kCompare) {
    const Column a = column(node.first);
    const Column b = column(node.second);
    for (std::size_t i = 0; i < rows_; ++i) {
      out[i] = integers_compare(node.comparison, a.data[i & a.mask], b.data[i & b.mask]);
    }
    return out;
  }
  const std::uint8_t* left = truths(node.first);
  if (node.op == Op::kNot) {
    // Needs truths of exactly 0 or 1; ~ would turn 1 into 254, which select counts as holding.
    for (std::size_t i = 0; i < rows_; ++i) out[i] = left[i] ^ 1;
    return out;
  }
  // The right side runs even where the left decides: for x <> 0 AND 10 / x > 1, a row with x = 0
  // fails the run.
  const std::uint8_t* right = truths(node.second);
  for (std::size_t i = 0; i < rows_; ++i) {
    out[i] = node.op == Op::kAnd ? left[i] & right[i] : node.op == Op::kOr ? left[i] | right[i] : left[i] ^ right[i];
  }
  return out;
}

std::int64_t* IntegerBatch::integer_scratch() {
  // Growing the outer vector moves the inner ones without moving their elements, so pointers
  // handed out earlier in the same select stay valid.
  if (integers_used_ == integer_buffers_.size()) integer_buffers_.emplace_back(kRows);
  return integer_buffers_[integers_used_++].data();
}

std::uint8_t* IntegerBatch::truth_scratch() {
  if (truths_used_ == truth_buffers_.size()) truth_buffers_.emplace_back(kRows);
  return truth_buffers_[truths_used_++].data();
}

}  // namespace ombrel::graph::languages::cypher::executor::rows
