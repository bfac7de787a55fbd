#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/box.hpp"
#include "ombrel/datatypes/membership.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/ast/deep_variant.hpp"
#include "ombrel/graph/languages/cypher/ast/position_hint.hpp"
#include "ombrel/graph/languages/cypher/ast/resolved_callee.hpp"
#include "ombrel/graph/core/pattern_matching/pattern.hpp"

// The expression and predicate trees of the Cypher syntax tree. Every node owns its children
// (recursive ones through common::Box): copying a tree copies every node, and nothing is
// shared except the immutable index of a MembershipSet. A finished tree holds no mutable
// state but the atomic ResolvedCallee of each call and PositionHint of each property access,
// and may be read from several threads at once. The alternative index of each variant is
// fixed: planner passes and renderings rely on the order.
namespace ombrel::graph::languages::cypher::ast {

using Pattern = core::pattern_matching::Pattern;

struct Predicate;
struct OrderItem;
struct CaseCondition;
struct MapProjectionItem;

enum class ComparisonOp { Equals, NotEquals, LessThan, LessThanEq, GreaterThan, GreaterThanEq, RegexMatch };
enum class ListQuantifier { Any, All, None, Single };
enum class NullsPlacement { First, Last };

// A tree that computes a value.
struct Expression {
  // The two operands of an arithmetic or concatenation operator.
  struct Operands {
    common::Box<Expression> left;
    common::Box<Expression> right;
  };
  struct PropertyAccess {  // v.p on a bare variable
    // Constructors rather than an aggregate: `PropertyAccess{v, p}` leaves the hint to its own
    // constructor, and the type stays default-constructible inside this still incomplete tree.
    PropertyAccess() = default;
    PropertyAccess(std::string variable, std::string property)
        : variable(std::move(variable)), property(std::move(property)) {}

    std::string variable;
    std::string property;
    PositionHint hint;  // set by the executor when v is a map; not part of the tree's meaning
  };
  struct Variable {
    std::string name;
  };
  struct Literal {
    datatypes::Value value;
  };
  struct FunctionCall {
    std::string name;  // lowercased, without a leading "ombrel."
    std::vector<Expression> args;
    bool distinct = false;
    ResolvedCallee callee{};  // set by the executor on the first call; not part of the tree's meaning
  };
  struct Add : Operands {};
  struct Subtract : Operands {};
  struct Multiply : Operands {};
  struct Divide : Operands {};
  struct Modulo : Operands {};
  struct Concat : Operands {};
  struct Negate {
    common::Box<Expression> operand;
  };
  struct Star {};
  struct ListLiteral {
    std::vector<Expression> items;
  };
  // Case and MapLiteral hold pairs with an Expression: their special members are defined in
  // expression.cpp, where Expression is complete, since clang with libstdc++ 12 would otherwise
  // instantiate the vector's destructor while the pair is still incomplete.
  struct Case {
    Case();
    Case(std::optional<common::Box<Expression>> operand, std::vector<std::pair<CaseCondition, Expression>> when_clauses,
         std::optional<common::Box<Expression>> else_expr);
    Case(const Case&);
    Case(Case&&) noexcept;
    Case& operator=(const Case&);
    Case& operator=(Case&&) noexcept;
    ~Case();

    std::optional<common::Box<Expression>> operand;  // present only for CASE x WHEN ...
    std::vector<std::pair<CaseCondition, Expression>> when_clauses;
    std::optional<common::Box<Expression>> else_expr;
  };
  struct Parameter {
    std::string name;  // without the "$"
  };
  struct ListComprehension {
    std::string variable;
    common::Box<Expression> list_expr;
    std::optional<common::Box<Predicate>> filter;
    std::optional<common::Box<Expression>> map_expr;
  };
  struct IndexAccess {
    common::Box<Expression> expr;
    common::Box<Expression> index;
  };
  struct ListSlice {
    common::Box<Expression> expr;
    std::optional<common::Box<Expression>> start;
    std::optional<common::Box<Expression>> end;
  };
  struct MapProjection {
    std::string variable;
    std::vector<MapProjectionItem> items;
  };
  struct IsNull {
    common::Box<Expression> operand;
  };
  struct IsNotNull {
    common::Box<Expression> operand;
  };
  struct MapLiteral {
    MapLiteral();
    MapLiteral(std::vector<std::pair<std::string, Expression>> entries);  // NOLINT: implicit, as the aggregate was
    MapLiteral(const MapLiteral&);
    MapLiteral(MapLiteral&&) noexcept;
    MapLiteral& operator=(const MapLiteral&);
    MapLiteral& operator=(MapLiteral&&) noexcept;
    ~MapLiteral();

    std::vector<std::pair<std::string, Expression>> entries;  // written order, repeats kept
  };
  struct QuantifiedList {
    ListQuantifier quantifier = ListQuantifier::Any;
    std::string variable;
    common::Box<Expression> list_expr;
    common::Box<Predicate> filter;
  };
  struct Reduce {
    std::string accumulator;
    common::Box<Expression> init;
    std::string variable;
    common::Box<Expression> list_expr;
    common::Box<Expression> body;
  };
  struct PredicateExpr {
    common::Box<Predicate> predicate;
  };
  struct ExprPropertyAccess {  // e.p where e is not a bare variable
    common::Box<Expression> expr;
    std::string property;
  };
  struct WindowFunction {
    std::string name;  // "row_number", "rank" or "dense_rank"
    std::vector<Expression> partition_by;
    std::vector<OrderItem> order_by;
  };
  struct CountSubquery {
    std::vector<Pattern> patterns;
    std::vector<std::size_t> pattern_groups;
    std::optional<common::Box<Predicate>> where_clause;
  };

  using Kind = DeepVariant<PropertyAccess, Variable, Literal, FunctionCall, Add, Subtract, Multiply, Divide,
                           Modulo, Concat, Negate, Star, ListLiteral, Case, Parameter, ListComprehension,
                           IndexAccess, ListSlice, MapProjection, IsNull, IsNotNull, MapLiteral,
                           QuantifiedList, Reduce, PredicateExpr, ExprPropertyAccess, WindowFunction,
                           CountSubquery>;
  Kind kind;
};

// A tree that computes a truth value.
struct Predicate {
  // The two sides of AND, OR and XOR.
  struct Operands {
    common::Box<Predicate> left;
    common::Box<Predicate> right;
  };
  // A string test: `expr` STARTS WITH / ENDS WITH / CONTAINS `pattern`.
  struct StringTest {
    Expression expr;
    Expression pattern;
  };
  struct Comparison {
    Expression left;
    // Rendered as the field "operator". Left without a member initializer, which would make
    // the variant below not default-constructible; value-initialisation gives Equals.
    ComparisonOp op;
    Expression right;
  };
  struct And : Operands {};
  struct Or : Operands {};
  struct Xor : Operands {};
  struct Not {
    common::Box<Predicate> operand;
  };
  struct IsNull {
    Expression operand;
  };
  struct IsNotNull {
    Expression operand;
  };
  struct In {  // e IN [a, b, ...] with the list written in place
    Expression expr;
    std::vector<Expression> list;
  };
  struct InLiteralSet {  // made by constant folding, never by the parser
    Expression expr;
    datatypes::MembershipSet values;
  };
  struct StartsWith : StringTest {};
  struct EndsWith : StringTest {};
  struct Contains : StringTest {};
  struct Exists {
    std::vector<Pattern> patterns;
    std::vector<std::size_t> pattern_groups;
    std::optional<common::Box<Predicate>> where_clause;
  };
  struct InExpression {  // e IN x where x is not a bracketed list
    Expression expr;
    Expression list_expr;
  };
  struct LabelCheck {
    std::string variable;
    std::string label;  // "$name" for a parameter label
    std::optional<std::string> label_param;
  };

  using Kind = DeepVariant<Comparison, And, Or, Xor, Not, IsNull, IsNotNull, In, InLiteralSet, StartsWith,
                           EndsWith, Contains, Exists, InExpression, LabelCheck>;
  Kind kind;
};

// The WHEN part of a CASE: a condition of the searched form, or a value of the simple form
// compared with the operand.
struct CaseCondition {
  using Kind = std::variant<Predicate, Expression>;
  Kind kind;
};

// One item of a map projection v{.name, .*, key: expr}.
struct MapProjectionItem {
  struct Property {
    std::string name;
  };
  struct AllProperties {};
  struct Alias {
    std::string key;
    Expression expr;
  };
  using Kind = std::variant<Property, AllProperties, Alias>;
  Kind kind;
};

// One ORDER BY item, of an ORDER BY clause or a window function.
struct OrderItem {
  Expression expression;
  bool ascending = true;
  std::optional<NullsPlacement> nulls;
};

// True exactly for the sixteen aggregate names ("count", "collect", "percentile_cont", ...),
// compared byte for byte; callers pass names the parser has lowercased.
bool is_aggregate_function_name(std::string_view name);

// True when an aggregate call is reachable from `expr` through the children that count for
// grouping: call arguments, operands, list and map items, CASE results, comprehension lists
// and maps, and the operands of value-like predicates. CASE conditions, filters, quantifiers,
// reduce, windows and subqueries are not entered.
bool is_aggregate_expression(const Expression& expr);

// True when a CASE reached from `expr` as is_aggregate_expression walks holds an aggregate call
// in its operand or in a WHEN condition: a value the grouping cannot compute.
bool has_aggregate_in_case_test(const Expression& expr);

}  // namespace ombrel::graph::languages::cypher::ast
