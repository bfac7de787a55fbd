/*
 * Renders expression trees as one line of Cypher-like text. Each nested expression goes back
 * through expression_to_string, which guards the stack and hands over to text_of, where one lambda
 * per form writes the text. Arithmetic operands pass through operand_text, which compares binding
 * levels to place parentheses, so the text keeps the shape of the tree. Some parts become fixed
 * placeholders, so different expressions can share a text and the result cannot in general be
 * parsed back.
 */
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "common/stack_guard.hpp"
#include "ombrel/datatypes/value_text.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using ast::Expression;
using ast::Predicate;

// Texts separated by a comma and a space; an empty list gives an empty string, so a call without
// arguments reads name().
std::string joined(const std::vector<Expression>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += expression_to_string(items[i]);
  }
  return out;
}

std::string_view comparison_text(ast::ComparisonOp op) {
  switch (op) {
    case ast::ComparisonOp::Equals: return "=";
    case ast::ComparisonOp::NotEquals: return "<>";
    case ast::ComparisonOp::LessThan: return "<";
    case ast::ComparisonOp::LessThanEq: return "<=";
    case ast::ComparisonOp::GreaterThan: return ">";
    case ast::ComparisonOp::GreaterThanEq: return ">=";
    case ast::ComparisonOp::RegexMatch: return "=~";
  }
  // Reached just for a value with no case above. With no default label, compilers can warn when a
  // new operator is not handled.
  return "=";
}

std::string_view quantifier_text(ast::ListQuantifier q) {
  switch (q) {
    case ast::ListQuantifier::Any: return "any";
    case ast::ListQuantifier::All: return "all";
    case ast::ListQuantifier::None: return "none";
    case ast::ListQuantifier::Single: return "single";
  }
  return "any";
}

// How tightly an expression's text binds, so that an operand of a tighter operator keeps the
// parentheses its meaning needs: sums, then products, then negation, then every other form.
enum class Binding { Loose, Sum, Product, Sign, Atom };

// Unlisted forms fall to the generic lambda and count as Atom, so they get no parentheses as
// operands. A new infix form needs its own line here, or its text would be joined to its
// neighbours without them.
Binding binding_of(const Expression& expr) {
  return std::visit(common::Overloaded{
                        [](const Expression::Add&) { return Binding::Sum; },
                        [](const Expression::Subtract&) { return Binding::Sum; },
                        [](const Expression::Concat&) { return Binding::Sum; },
                        [](const Expression::Multiply&) { return Binding::Product; },
                        [](const Expression::Divide&) { return Binding::Product; },
                        [](const Expression::Modulo&) { return Binding::Product; },
                        [](const Expression::Negate&) { return Binding::Sign; },
                        [](const Expression::IsNull&) { return Binding::Loose; },
                        [](const Expression::IsNotNull&) { return Binding::Loose; },
                        [](const Expression::PredicateExpr&) { return Binding::Loose; },
                        [](const auto&) { return Binding::Atom; },
                    },
                    expr.kind);
}

// The operand's text, in parentheses when it binds looser than `least`.
std::string operand_text(const Expression& operand, Binding least) {
  const std::string text = expression_to_string(operand);
  // Relies on the enumerators being declared from loosest to tightest. Under a product, a + b is
  // looser than Product and becomes (a + b), while a * b as its left operand stays bare.
  return binding_of(operand) < least ? fmt::format("({})", text) : text;
}

// Operators of one level read left to right, so only a right operand of the same level needs
// its parentheses: a - (b - c).
std::string binary(const Expression::Operands& e, std::string_view op, Binding level) {
  // The right operand must bind one level tighter, found by adding 1 to the level, so Sum, Product
  // and Sign must stay consecutive. (a - b) - c prints as a - b - c, while a - (b - c) keeps its
  // parentheses.
  return fmt::format("{} {} {}", operand_text(*e.left, level),
                     op, operand_text(*e.right, static_cast<Binding>(static_cast<int>(level) + 1)));
}

// A string literal between single quotes, as Cypher writes it; every other literal compact.
std::string literal_text(const datatypes::Value& value) {
  if (!value.is(datatypes::Kind::String)) return datatypes::format_value_compact(value);
  std::string out = "'";
  for (const char c : value.as_string()) {
    // A backslash or single quote gets a backslash before it, so it's becomes 'it\'s'. Going byte
    // by byte does not harm UTF-8, whose multibyte sequences contain neither character.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string string_test(const Predicate::StringTest& t, std::string_view op) {
  return fmt::format("{} {} {}", expression_to_string(t.expr), op, expression_to_string(t.pattern));
}

// Writes out comparisons, the three string tests and label checks; the remaining kinds share one
// placeholder.
std::string predicate_text(const Predicate& predicate) {
  return std::visit(
      common::Overloaded{
          [](const Predicate::Comparison& c) {
            return fmt::format("{} {} {}", expression_to_string(c.left), comparison_text(c.op),
                               expression_to_string(c.right));
          },
          [](const Predicate::StartsWith& t) { return string_test(t, "STARTS WITH"); },
          [](const Predicate::EndsWith& t) { return string_test(t, "ENDS WITH"); },
          [](const Predicate::Contains& t) { return string_test(t, "CONTAINS"); },
          [](const Predicate::LabelCheck& l) { return fmt::format("{}:{}", l.variable, l.label); },
          [](const auto&) { return std::string("predicate(...)"); },
      },
      predicate.kind);
}

std::string map_projection_text(const Expression::MapProjection& m) {
  // In a format string a doubled brace prints one, so this opens with "n {". The closing brace is
  // appended outside fmt and is written once. A full result reads like n {.name, .*, total: n.a +
  // n.b}.
  std::string out = fmt::format("{} {{", m.variable);
  for (std::size_t i = 0; i < m.items.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::visit(common::Overloaded{
                          [](const ast::MapProjectionItem::Property& p) { return fmt::format(".{}", p.name); },
                          [](const ast::MapProjectionItem::AllProperties&) { return std::string(".*"); },
                          [](const ast::MapProjectionItem::Alias& a) {
                            return fmt::format("{}: {}", a.key, expression_to_string(a.expr));
                          },
                      },
                      m.items[i].kind);
  }
  return out + "}";
}

// Gives text such as rank() OVER (PARTITION BY n.city ORDER BY n.age DESC). The parentheses after
// the name are fixed, and with neither clause the result is rank() OVER ().
std::string window_text(const Expression::WindowFunction& w) {
  std::string out = fmt::format("{}() OVER (", w.name);
  if (!w.partition_by.empty()) {
    out += fmt::format("PARTITION BY {}", joined(w.partition_by));
    // The space belongs between the two clauses, so it is added only when both are present.
    if (!w.order_by.empty()) out += ' ';
  }
  if (!w.order_by.empty()) {
    out += "ORDER BY ";
    for (std::size_t i = 0; i < w.order_by.size(); ++i) {
      if (i > 0) out += ", ";
      out += expression_to_string(w.order_by[i].expression);
      // Ascending is the default in Cypher and is left unwritten.
      if (!w.order_by[i].ascending) out += " DESC";
    }
  }
  return out + ")";
}

// A missing slice bound becomes empty text, so the slice keeps its dots: items[1..] or items[..3].
std::string optional_text(const std::optional<common::Box<Expression>>& expr) {
  return expr ? expression_to_string(**expr) : std::string();
}

// The string built here is the whole text for one node of the tree; children are rendered before
// the parent's text is put together.
std::string text_of(const Expression& expr) {
  return std::visit(
      common::Overloaded{
          [](const Expression::PropertyAccess& e) { return fmt::format("{}.{}", e.variable, e.property); },
          [](const Expression::Variable& e) { return e.name; },
          [](const Expression::Literal& e) { return literal_text(e.value); },
          [](const Expression::FunctionCall& e) {
            // DISTINCT carries its own trailing space, so both forms come from one format:
            // count(DISTINCT n.name) and count(n.name).
            return fmt::format("{}({}{})", e.name, e.distinct ? "DISTINCT " : "", joined(e.args));
          },
          [](const Expression::Add& e) { return binary(e, "+", Binding::Sum); },
          [](const Expression::Subtract& e) { return binary(e, "-", Binding::Sum); },
          [](const Expression::Multiply& e) { return binary(e, "*", Binding::Product); },
          [](const Expression::Divide& e) { return binary(e, "/", Binding::Product); },
          [](const Expression::Modulo& e) { return binary(e, "%", Binding::Product); },
          [](const Expression::Concat& e) { return binary(e, "||", Binding::Sum); },
          [](const Expression::Negate& e) { return fmt::format("-{}", operand_text(*e.operand, Binding::Sign)); },
          [](const Expression::Star&) { return std::string("*"); },
          [](const Expression::ListLiteral& e) { return fmt::format("[{}]", joined(e.items)); },
          [](const Expression::Case&) { return std::string("CASE"); },
          [](const Expression::Parameter& e) { return fmt::format("${}", e.name); },
          [](const Expression::ListComprehension& e) {
            std::string out = fmt::format("[{} IN {}", e.variable, expression_to_string(*e.list_expr));
            // The filter's content is not rendered, just the fact that there is one; the mapping
            // expression is written in full, as in [x IN xs WHERE ... | x.name].
            if (e.filter) out += " WHERE ...";
            if (e.map_expr) out += fmt::format(" | {}", expression_to_string(**e.map_expr));
            return out + "]";
          },
          [](const Expression::IndexAccess& e) {
            // The indexed expression must be an Atom, or the brackets would seem to belong to its
            // last operand: (a + b)[0], not a + b[0]. The index is already enclosed by brackets
            // and needs no parentheses.
            return fmt::format("{}[{}]", operand_text(*e.expr, Binding::Atom), expression_to_string(*e.index));
          },
          [](const Expression::ListSlice& e) {
            return fmt::format("{}[{}..{}]", operand_text(*e.expr, Binding::Atom), optional_text(e.start),
                               optional_text(e.end));
          },
          [](const Expression::MapProjection& e) { return map_projection_text(e); },
          [](const Expression::IsNull& e) { return fmt::format("{} IS NULL", expression_to_string(*e.operand)); },
          [](const Expression::IsNotNull& e) {
            return fmt::format("{} IS NOT NULL", expression_to_string(*e.operand));
          },
          [](const Expression::MapLiteral& e) {
            std::string out = "{";
            for (std::size_t i = 0; i < e.entries.size(); ++i) {
              if (i > 0) out += ", ";
              out += fmt::format("{}: {}", e.entries[i].first, expression_to_string(e.entries[i].second));
            }
            return out + "}";
          },
          [](const Expression::QuantifiedList& e) {
            // The list is written out, while the condition is a placeholder: any(x IN xs WHERE
            // ...).
            return fmt::format("{}({} IN {} WHERE ...)", quantifier_text(e.quantifier), e.variable,
                               expression_to_string(*e.list_expr));
          },
          [](const Expression::Reduce& e) {
            // The starting value and the body are placeholders; the names and the list are kept.
            return fmt::format("reduce({} = ..., {} IN {} | ...)", e.accumulator, e.variable,
                               expression_to_string(*e.list_expr));
          },
          [](const Expression::PredicateExpr& e) { return predicate_text(*e.predicate); },
          [](const Expression::ExprPropertyAccess& e) {
            // As with an index, a looser base is wrapped so that the property applies to all of
            // it: (a + b).name.
            return fmt::format("{}.{}", operand_text(*e.expr, Binding::Atom), e.property);
          },
          [](const Expression::WindowFunction& e) { return window_text(e); },
          [](const Expression::CountSubquery&) { return std::string("count{...}"); },
      },
      expr.kind);
}

}  // namespace

// Deep trees continue on a fresh stack segment when the thread's stack runs low.
std::string expression_to_string(const Expression& expr) {
  // Helpers recurse through this function rather than through text_of, so the stack is checked at
  // each nested expression. Calling text_of directly for a child would skip that check.
  return common::with_stack([&expr] { return text_of(expr); });
}

// An alias is used exactly as given, and the expression is then not rendered at all.
std::string return_item_column_name(const ast::ReturnItem& item) {
  return item.alias ? *item.alias : expression_to_string(item.expression);
}

}  // namespace ombrel::graph::languages::cypher::executor
