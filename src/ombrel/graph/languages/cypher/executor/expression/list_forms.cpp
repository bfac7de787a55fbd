/*
 * Evaluates list comprehensions, the any, all, none and single quantifiers, and reduce over the
 * elements of a list. A comprehension over the nodes or relationships of a bound path walks the
 * path itself; another list is evaluated and parsed first. The comprehension routes bind an
 * element in their row copy and then hand it to a ComprehensionStep, which filters, maps and
 * collects, and whose take ends the walk. Quantifiers keep only a count and an unknown flag, and
 * reduce feeds each result back in as the accumulator. The first error from an element stops the
 * walk and is returned.
 */
#include <utility>
#include <vector>

#include "ombrel/datatypes/value_depth.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/forms.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"

// The forms that walk a list with a variable bound per element. Elements are bound in one
// private copy of the row, rebinding the variable in place for each element, which is what a
// fresh copy per element would hold.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Truth;
using datatypes::Value;
using Expr = ast::Expression;

// The result list of a comprehension, one element at a time.
class ComprehensionStep {
 public:
  // The executor, filter and mapping are referred to, not copied, so they must outlive the step. A
  // null filter keeps every element and a null mapping keeps the element as it is.
  ComprehensionStep(const CypherExecutor& executor, const ast::Predicate* filter, const Expr* map_expr)
      : executor_(executor), filter_(filter), map_expr_(map_expr) {}

  // Applies the filter and the mapping to the element bound in `row`; `element` is what a
  // comprehension without mapping keeps.
  Outcome<void> add(const ResultRow& row, const Value& element) {
    // Room is reserved before the filter runs, so rejected elements are charged to the budget too.
    // The amount is the size of the Value object itself, not of what it owns.
    if (auto room = executor_.budget->reserve_bytes(sizeof(Value), "a list comprehension"); !room) return room;
    if (filter_ != nullptr) {
      const auto truth = executor_.evaluate_predicate_tristate(*filter_, row);
      if (!truth.has_value()) return std::unexpected(truth.error());
      // An Unknown filter result drops the element just as False does.
      if (*truth != Truth::True) return {};
    }
    if (map_expr_ == nullptr) {
      kept_.push_back(element);
      return {};
    }
    auto mapped = executor_.evaluate_expression(*map_expr_, row);
    if (!mapped.has_value()) return std::unexpected(std::move(mapped.error()));
    kept_.push_back(std::move(*mapped));
    return {};
  }
  // Moves the collected values out, so it is called on an rvalue step and is the last use of it.
  // The depth is checked here because a mapping may nest further values inside the result.
  Outcome<Value> take() && { return datatypes::within_depth(Value::list(std::move(kept_))); }

 private:
  const CypherExecutor& executor_;
  const ast::Predicate* filter_;
  const Expr* map_expr_;
  std::vector<Value> kept_;
};

// The path binding a comprehension over nodes(p), rels(p) or relationships(p) walks, with
// whether it walks the nodes; nothing for any other list.
std::optional<std::pair<const PathBinding*, bool>> path_walk(const Expr& list_expr, const ResultRow& row) {
  const auto* call = std::get_if<Expr::FunctionCall>(&list_expr.kind);
  if (call == nullptr || call->args.empty()) return std::nullopt;
  const bool nodes = call->name == "nodes";
  if (!nodes && call->name != "rels" && call->name != "relationships") return std::nullopt;
  const auto* variable = std::get_if<Expr::Variable>(&call->args.front().kind);
  if (variable == nullptr) return std::nullopt;
  // The pointer refers into the row's paths, so the row must stay alive and unchanged while it is
  // used. A variable that is not bound as a path leaves the list to ordinary evaluation.
  const PathBinding* path = row.paths.get(variable->name);
  if (path == nullptr) return std::nullopt;
  return std::pair{path, nodes};
}

const ast::Predicate* optional_ptr(const std::optional<common::Box<ast::Predicate>>& p) {
  return p.has_value() ? &**p : nullptr;
}
const Expr* optional_ptr(const std::optional<common::Box<Expr>>& e) { return e.has_value() ? &**e : nullptr; }

Outcome<Value> node_element(const CypherExecutor& executor, std::uint32_t node) {
  auto value = materialize_node_value(node, executor.graph);
  if (!value.has_value()) return std::unexpected(value.error().message());
  return value->has_value() ? Value::node(std::move(**value)) : Value::null();
}

}  // namespace

Outcome<datatypes::Value> CypherExecutor::list_comp_nodes(std::string_view variable, const PathBinding& path,
                                                          const ast::Predicate* filter, const Expr* map_expr,
                                                          const ResultRow& row) const {
  ComprehensionStep step(*this, filter, map_expr);
  ResultRow element_row = row;
  auto visit = [&](std::uint32_t node) -> Outcome<void> {
    // Binding the index among the row's nodes lets the filter and the mapping read properties
    // straight from storage, so the full node value is built only when there is no mapping and the
    // node itself is kept.
    element_row.nodes.insert(variable, node);
    Value element;
    if (map_expr == nullptr) {
      auto value = node_element(*this, node);
      if (!value.has_value()) return std::unexpected(std::move(value.error()));
      element = std::move(*value);
    }
    return step.add(element_row, element);
  };
  // The start node is not part of the steps, so it is visited first; a path of two hops gives
  // three nodes and a path of none gives one.
  if (auto added = visit(path.start); !added.has_value()) return std::unexpected(std::move(added.error()));
  for (const auto& hop : path.steps) {
    if (auto added = visit(hop.node); !added.has_value()) return std::unexpected(std::move(added.error()));
  }
  return std::move(step).take();
}

Outcome<datatypes::Value> CypherExecutor::list_comp_relationships(std::string_view variable,
                                                                  const PathBinding& path,
                                                                  const ast::Predicate* filter,
                                                                  const Expr* map_expr,
                                                                  const ResultRow& row) const {
  ComprehensionStep step(*this, filter, map_expr);
  ResultRow element_row = row;
  for (const auto& hop : path.steps) {
    auto rel = materialize_rel_value(hop.edge, graph);
    if (!rel.has_value()) return std::unexpected(rel.error().message());
    Value element = rel->has_value() ? Value::relationship(std::move(**rel)) : Value::null();
    element_row.projected.insert(variable, element);
    if (auto added = step.add(element_row, element); !added.has_value()) {
      return std::unexpected(std::move(added.error()));
    }
  }
  return std::move(step).take();
}

namespace expression {

[[gnu::noinline]] ValueOutcome evaluate_list_comprehension(const CypherExecutor& executor,
                                                           const Expr::ListComprehension& form,
                                                           const ResultRow& row) {
  const ast::Predicate* filter = optional_ptr(form.filter);
  const Expr* map_expr = optional_ptr(form.map_expr);
  if (const auto walk = path_walk(*form.list_expr, row)) {
    const auto [path, nodes] = *walk;
    return nodes ? executor.list_comp_nodes(form.variable, *path, filter, map_expr, row)
                 : executor.list_comp_relationships(form.variable, *path, filter, map_expr, row);
  }
  const auto list = executor.evaluate_expression(*form.list_expr, row);
  if (!list.has_value()) return list;
  ComprehensionStep step(executor, filter, map_expr);
  ResultRow element_row = row;
  for (Value& element : parse_list_value(*list)) {
    element_row.projected.insert(form.variable, element);
    if (auto added = step.add(element_row, element); !added.has_value()) {
      return std::unexpected(std::move(added.error()));
    }
  }
  return std::move(step).take();
}

[[gnu::noinline]] ValueOutcome evaluate_quantified(const CypherExecutor& executor,
                                                   const Expr::QuantifiedList& form, const ResultRow& row) {
  using ast::ListQuantifier;
  const auto list = executor.evaluate_expression(*form.list_expr, row);
  // A null list gives null, not the answer for an empty list.
  if (!list.has_value() || list->is_null()) return list;
  ResultRow element_row = row;
  std::size_t true_count = 0;
  bool saw_unknown = false;
  for (Value& element : parse_list_value(*list)) {
    element_row.projected.insert(form.variable, std::move(element));
    const auto truth = executor.evaluate_predicate_tristate(*form.filter, element_row);
    if (!truth.has_value()) return std::unexpected(truth.error());
    if (*truth == Truth::Unknown) {
      // An unknown result does not stop the walk, since a later element can still settle the
      // answer: any over unknown and then true gives true.
      saw_unknown = true;
    } else if (*truth == Truth::False) {
      if (form.quantifier == ListQuantifier::All) return Value::boolean(false);
    } else {
      ++true_count;
      if (form.quantifier == ListQuantifier::Any) return Value::boolean(true);
      if (form.quantifier == ListQuantifier::None) return Value::boolean(false);
      // The second match already rules out single, even when an earlier element was unknown.
      if (form.quantifier == ListQuantifier::Single && true_count == 2) return Value::boolean(false);
    }
  }
  if (saw_unknown) return Value::null();
  // With no unknowns the walk has settled the answer. An empty list gives false for any and
  // single, and true for all and none.
  switch (form.quantifier) {
    case ListQuantifier::Any: return Value::boolean(false);
    case ListQuantifier::Single: return Value::boolean(true_count == 1);
    case ListQuantifier::All:
    case ListQuantifier::None: return Value::boolean(true);
  }
  return Value::null();
}

[[gnu::noinline]] ValueOutcome evaluate_reduce(const CypherExecutor& executor, const Expr::Reduce& form,
                                               const ResultRow& row) {
  // The initial value is evaluated first, so its error wins over one from the list, and an empty
  // list returns it unchanged.
  auto accumulator = executor.evaluate_expression(*form.init, row);
  if (!accumulator.has_value()) return accumulator;
  const auto list = executor.evaluate_expression(*form.list_expr, row);
  if (!list.has_value()) return list;
  ResultRow element_row = row;
  for (Value& element : parse_list_value(*list)) {
    // The accumulator is moved into the row and then replaced by the body's result, so the
    // moved-from value is never read. Summing 1, 2 and 3 from 0 passes through 1 and 3 to 6.
    element_row.projected.insert(form.accumulator, std::move(*accumulator));
    element_row.projected.insert(form.variable, std::move(element));
    accumulator = executor.evaluate_expression(*form.body, element_row);
    if (!accumulator.has_value()) return accumulator;
  }
  return accumulator;
}

}  // namespace expression
}  // namespace ombrel::graph::languages::cypher::executor
