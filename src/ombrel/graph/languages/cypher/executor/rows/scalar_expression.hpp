#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

// Expressions and predicates over rows that carry only values, compiled once into a flat tree
// whose variables are numbered slots of a frame, then evaluated per row without allocating:
// an integer operation stays in the cell, every other pairing goes through the operators the
// general evaluator uses, so a compiled form answers exactly as that evaluator would.
namespace ombrel::graph::languages::cypher::executor::rows {

// The variables in scope, in the order they were bound, each with its frame slot.
using SlotScope = std::vector<std::pair<std::string, std::uint32_t>>;

// The slot of `name` in `scope`; nothing when it is not bound.
std::optional<std::uint32_t> slot_of(const SlotScope& scope, std::string_view name);

// One node of a compiled tree. A predicate's node gives a Boolean, or Null for unknown.
struct ScalarNode {
  enum class Op : std::uint8_t {
    kSlot, kIntSlot, kConst, kAdd, kSubtract, kMultiply, kDivide, kModulo, kConcat, kNegate,
    kCompare, kAnd, kOr, kXor, kNot, kIsNull, kIsNotNull,
  };
  Op op = Op::kConst;
  ast::ComparisonOp comparison{};  // of kCompare
  std::uint32_t first = 0;         // the slot, the constant, or the (left) operand's node
  std::uint32_t second = 0;        // the right operand's node
};

// Two integers under a comparison other than =~; inline, as batch loops call it per element.
inline bool integers_compare(ast::ComparisonOp op, std::int64_t a, std::int64_t b) {
  switch (op) {
    case ast::ComparisonOp::NotEquals: return a != b;
    case ast::ComparisonOp::LessThan: return a < b;
    case ast::ComparisonOp::LessThanEq: return a <= b;
    case ast::ComparisonOp::GreaterThan: return a > b;
    case ast::ComparisonOp::GreaterThanEq: return a >= b;
    default: return a == b;
  }
}

// The compiled trees of one pipeline: nodes and constants shared by every root, and the slots
// that only ever hold an Int64, which live as plain integers beside the frame's values.
struct ScalarProgram {
  std::vector<ScalarNode> nodes;
  std::vector<datatypes::Value> constants;
  std::vector<std::uint8_t> integer_slots;  // 1 for a slot of integers, one entry per slot
};

// One row's slots: the values, and the integers of the integer slots (at the same indices).
struct ScalarFrame {
  const datatypes::Value* values;
  const std::int64_t* integers;
};

// Adds trees to `program`. Variables, literals, parameters, arithmetic, concatenation,
// negation, comparisons (=~ excepted), AND, OR, XOR, NOT and the null tests compile; any other
// form, or a parameter `params` lacks, gives nothing. A variable not in scope reads Null.
class ScalarCompiler {
 public:
  ScalarCompiler(ScalarProgram& program, const QueryParams& params) : program_(program), params_(params) {}

  // The root of `expr`, reading the variables of `scope`.
  std::optional<std::uint32_t> expression(const ast::Expression& expr, const SlotScope& scope);
  // The root of `predicate`, reading the variables of `scope`.
  std::optional<std::uint32_t> predicate(const ast::Predicate& predicate, const SlotScope& scope);

 private:
  std::uint32_t add(ScalarNode node);
  std::uint32_t constant(datatypes::Value value);
  std::optional<std::uint32_t> binary(ScalarNode::Op op, const ast::Expression::Operands& f, const SlotScope& scope);
  std::optional<std::uint32_t> predicate_pair(ScalarNode::Op op, const ast::Predicate::Operands& p,
                                              const SlotScope& scope);
  std::optional<std::uint32_t> unary(ScalarNode::Op op, std::optional<std::uint32_t> operand);

  ScalarProgram& program_;
  const QueryParams& params_;
  int depth_ = 0;  // of the tree being compiled
};

// Evaluates the roots of one program on a frame of slot values. A failure (an integer overflow,
// a division by zero, a concatenation the budget refuses) yields Null and keeps the first
// failure's text in error(); the caller checks it before it uses a result. One per thread.
class ScalarEvaluator {
 public:
  // Evaluates on `frame`, whose arrays must stay in place while this evaluator is used.
  ScalarEvaluator(const ScalarProgram& program, const budget::ExecutionBudget& budget, ScalarFrame frame)
      : nodes_(program.nodes.data()), constants_(program.constants.data()), frame_(frame), budget_(budget) {}

  datatypes::Value value(std::uint32_t root);
  // The three-valued truth of the predicate at `root`.
  datatypes::Truth truth(std::uint32_t root);
  // Whether the predicate at `root` is true (not false, not unknown).
  bool holds(std::uint32_t root) {
    return truth(root) == datatypes::Truth::True;
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Whether the tree at `root` gives an Int64 through integer operations alone, into `out`;
  // it reads values and changes nothing, so a tree it declines is evaluated afresh.
  bool integer(std::uint32_t root, std::int64_t& out) const;
  datatypes::Value arithmetic(const ScalarNode& node);
  datatypes::Truth compare(const ScalarNode& node);
  datatypes::Truth connective(const ScalarNode& node);
  datatypes::Value failed(std::string message);

  const ScalarNode* nodes_;
  const datatypes::Value* constants_;
  ScalarFrame frame_;
  const budget::ExecutionBudget& budget_;
  std::optional<std::string> error_;
};

}  // namespace ombrel::graph::languages::cypher::executor::rows
