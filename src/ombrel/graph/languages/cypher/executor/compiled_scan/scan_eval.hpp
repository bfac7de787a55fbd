#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/filtering.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::datatypes {
struct MembershipSet;
}  // namespace ombrel::datatypes
namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::languages::cypher::ast {
struct Expression;
struct Predicate;
enum class ComparisonOp;
}  // namespace ombrel::graph::languages::cypher::ast

// Predicates and expressions of a fused node scan compiled once into small trees whose
// property reads are numbered column slots, evaluated per node straight from storage. What the
// compiler does not handle stays a Fallback to the general evaluator, and the compiled forms
// answer exactly as that evaluator would.
namespace ombrel::graph::languages::cypher::executor {

class CypherExecutor;
struct ResultRow;
enum class BinaryOperator;

struct ScanExpr;
struct ScanPred;

namespace scan_expr {
struct Prop {  // the slot's property on the bound node
  std::uint32_t slot = 0;
};
struct Const {
  datatypes::Value value;
};
struct Arith {  // an arithmetic operator or concatenation
  BinaryOperator op;
  std::unique_ptr<ScanExpr> left;
  std::unique_ptr<ScanExpr> right;
};
struct Neg {
  std::unique_ptr<ScanExpr> operand;
};
struct Case;  // CASE WHEN p THEN x ... [ELSE y] END
struct Fallback {  // evaluated by the general evaluator; the tree outlives the scan
  const ast::Expression* expression = nullptr;
};
}  // namespace scan_expr

// A compiled expression; alternatives in this fixed order.
struct ScanExpr {
  std::variant<scan_expr::Prop, scan_expr::Const, scan_expr::Arith, scan_expr::Neg, std::unique_ptr<scan_expr::Case>,
               scan_expr::Fallback>
      kind;
};

// The operator of a string test: the six comparisons (=~ excluded) in the order of
// ast::ComparisonOp, then the three substring tests.
enum class StrOp : std::uint8_t {
  Equals,
  NotEquals,
  LessThan,
  LessThanEq,
  GreaterThan,
  GreaterThanEq,
  StartsWith,
  EndsWith,
  Contains,
};

namespace scan_pred {
struct And {
  std::unique_ptr<ScanPred> left;
  std::unique_ptr<ScanPred> right;
};
struct Or {
  std::unique_ptr<ScanPred> left;
  std::unique_ptr<ScanPred> right;
};
struct Xor {
  std::unique_ptr<ScanPred> left;
  std::unique_ptr<ScanPred> right;
};
struct Not {
  std::unique_ptr<ScanPred> operand;
};
struct Compare {
  ast::ComparisonOp op;
  ScanExpr left;
  ScanExpr right;
};
struct StrTest {  // the slot's stored text against a constant, read in place
  StrOp op = StrOp::Equals;
  std::uint32_t slot = 0;
  std::string text;
};
struct IsNull {
  ScanExpr operand;
};
struct IsNotNull {
  ScanExpr operand;
};
struct InSet {  // the literal set belongs to the syntax tree
  ScanExpr operand;
  const datatypes::MembershipSet* set = nullptr;
};
struct Fallback {
  const ast::Predicate* predicate = nullptr;
};
}  // namespace scan_pred

// A compiled predicate; alternatives in this fixed order.
struct ScanPred {
  std::variant<scan_pred::And, scan_pred::Or, scan_pred::Xor, scan_pred::Not, scan_pred::Compare,
               scan_pred::StrTest, scan_pred::IsNull, scan_pred::IsNotNull, scan_pred::InSet, scan_pred::Fallback>
      kind;
};

namespace scan_expr {
// The result of the first branch whose condition is true, else `otherwise` (Null when absent).
struct Case {
  std::vector<std::pair<ScanPred, ScanExpr>> branches;
  std::unique_ptr<ScanExpr> otherwise;
};
}  // namespace scan_expr

// True when the tree holds no Fallback anywhere.
bool is_compiled(const ScanExpr& expr);
bool is_compiled(const ScanPred& pred);

// Whether a scan over `graph` may read columns directly: the innermost storage (under every
// recording layer) is not disk storage and no node type has a spatial configuration.
bool scan_compilation_enabled(const dir_graph::DirGraph& graph);

// Compiles the predicate and expressions of one scan over the node variable `variable`,
// numbering the properties it reads of that variable in order of first use. Never fails:
// anything unsupported, and everything when compilation is disabled, is a Fallback. The
// compiled trees borrow from the syntax trees, which must outlive them.
class ScanCompiler {
 public:
  ScanCompiler(std::string variable, bool enabled) : variable_(std::move(variable)), enabled_(enabled) {}

  ScanExpr compile(const ast::Expression& expr);
  ScanPred compile(const ast::Predicate& pred);

  // The property name of each slot, in slot order.
  const std::vector<std::string>& slots() const { return slots_; }

 private:
  // The slot of `v.p` when `v` is the scan variable and compilation is enabled.
  std::optional<std::uint32_t> slot_of(const ast::Expression& expr);
  bool is_slot_access(const ast::Expression& expr) const;
  // A searched CASE whose conditions are all predicates; a Fallback of `whole` otherwise.
  ScanExpr searched_case(const ast::Expression& whole);
  std::optional<ScanPred> string_comparison(const ast::Expression& left, ast::ComparisonOp op,
                                            const ast::Expression& right);
  // STARTS WITH, ENDS WITH or CONTAINS: a StrTest for a slot against a String literal, else
  // a Fallback of `whole`.
  ScanPred substring_test(const ast::Predicate& whole, const ast::Expression& subject, const ast::Expression& pattern,
                          StrOp op);

  std::string variable_;
  bool enabled_;
  std::vector<std::string> slots_;
};

// How one slot is read on nodes of the bound type, after alias resolution.
struct PropRoute {
  enum class Kind : std::uint8_t { Id, Title, Stored, Name, TypeName };
  Kind kind = Kind::Stored;
  storage::InternedKey key;  // of the resolved name; unused for Id and Title
  std::optional<std::uint16_t> slot;  // of a stored key in the bound type's column store
};

// The per-node state of one sequential scan or one chunk of a parallel scan: the routes of the
// slots for the bound node type, recomputed only when the type changes, and the last column
// store lookup. Never shared between threads.
class ScanRuntime {
 public:
  explicit ScanRuntime(std::vector<std::string> slot_names) : slot_names_(std::move(slot_names)) {}

  // The view of `node` (borrowing the graph's storage), retargeting the routes when its type
  // differs from the bound one; none when no live node has that index.
  std::optional<storage::NodeView> bind(const dir_graph::DirGraph& graph, std::uint32_t node);

  const PropRoute& route(std::uint32_t slot) const { return routes_[slot]; }
  // The bound type's name; empty when the interner does not know its key.
  std::string_view type_name() const { return type_name_; }

 private:
  void retarget(const dir_graph::DirGraph& graph, storage::InternedKey type, const storage::ColumnStore* store);
  const storage::ColumnStore* store_of(const dir_graph::DirGraph& graph, storage::InternedKey type);

  std::optional<storage::InternedKey> bound_type_;
  std::optional<std::pair<storage::InternedKey, const storage::ColumnStore*>> store_cache_;
  std::vector<std::string> slot_names_;
  std::vector<PropRoute> routes_;
  std::string type_name_;
};

// The value of `route` on `view` (`type_name` is the bound type's): the rules of
// resolve_node_property without aliases and spatial names. Never fails.
datatypes::Value read_route(const PropRoute& route, const storage::NodeView& view, std::string_view type_name);

// What one evaluation reads: the executor (for fallbacks and comparisons), the runtime, the
// bound node's view (null: no node, every slot reads Null), and the row in which the caller
// bound the scan variable to the node, for fallbacks. Borrows all of them.
struct ScanFrame {
  const CypherExecutor& executor;
  const ScanRuntime& runtime;
  const storage::NodeView* view;
  const ResultRow& row;
};

// The value of `expr`, or the error text of checked arithmetic, negation or a fallback.
[[nodiscard]] std::expected<datatypes::Value, std::string> evaluate_scan(const ScanExpr& expr, const ScanFrame& frame);
// The three-valued truth of `pred`, or the first operand's error text.
[[nodiscard]] std::expected<datatypes::Truth, std::string> evaluate_scan(const ScanPred& pred, const ScanFrame& frame);
// The text `expr` reads, borrowed from the bound node's record or store, when it is a property
// read whose cell holds a string there; none otherwise (the caller evaluates it instead).
std::optional<std::string_view> borrowed_text(const ScanExpr& expr, const ScanFrame& frame);

}  // namespace ombrel::graph::languages::cypher::executor
