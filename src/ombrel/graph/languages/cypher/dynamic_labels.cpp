/*
 * Walks a clause tree in place, swapping labels and types written as parameters for the text bound
 * to them, and stops at the first failure. The entry point hands the clause list to a dispatch
 * over clause forms, which sends patterns to slot-filling helpers and expressions to a generic
 * child visitor whose callbacks lead back into these same functions. The parameter map is
 * read-only and shared by reference throughout, while the tree is the one thing changed. Errors
 * travel up as plain strings and become an OmError at the outermost call.
 */
#include "ombrel/graph/languages/cypher/dynamic_labels.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "common/stack_guard.hpp"
#include "ombrel/graph/languages/cypher/ast/child_visit.hpp"

namespace ombrel::graph::languages::cypher {

namespace {

using ast::WalkStatus;
using common::Overloaded;
using Params = param::QueryValueMap;
namespace pm = core::pattern_matching;

// Declared ahead because the walk is mutually recursive: clauses hold clauses, and expressions
// reach predicates and patterns that lead back to expressions.
WalkStatus resolve_clause_list(std::vector<ast::Clause>& clauses, const Params& params);
WalkStatus resolve_expression(ast::Expression& expr, const Params& params);

// The String value of parameter `name`, as the text of a label or relationship type.
std::expected<std::string, std::string> bind_label(const Params& params, const std::string& name) {
  const auto found = params.find(name);
  if (found == params.end()) {
    // For the name "kind" the message reads "Missing parameter: $kind (used as a label or
    // relationship type)".
    return std::unexpected(
        fmt::format("{} (used as a label or relationship type)", fmt::format("Missing parameter: ${}", name)));
  }
  // Nothing is converted: the integer 1 is refused rather than turned into the label "1".
  if (!found->second.is(datatypes::Kind::String)) {
    return std::unexpected(fmt::format(
        "Parameter ${} is used as a label or relationship type, so it must be a string, but a {} was supplied.", name,
        found->second.type_name()));
  }
  // A copy, since one parameter may be bound in several places of the tree.
  return std::string(found->second.as_string());
}

// Binds the parameter a label item or label check names, if any, into its label text.
WalkStatus apply_one(std::string& label, std::optional<std::string>& param, const Params& params) {
  // No parameter means the label was written literally and stays as it is.
  if (!param) return {};
  auto text = bind_label(params, *param);
  if (!text) return std::unexpected(std::move(text.error()));
  label = std::move(*text);
  // Cleared only once the text is stored, so a failed lookup leaves both fields as they were and a
  // later walk skips an item already bound.
  param.reset();
  return {};
}

// The name of an EqualsParam test whose parameter is not supplied.
std::optional<std::string> missing(const pm::PropertyMatcher& matcher, const Params& params) {
  const auto* test = std::get_if<pm::matcher::EqualsParam>(&matcher);
  // Other kinds of test pass, and so does a supplied parameter whatever its value: only the
  // presence of the name counts.
  if (test == nullptr || params.contains(test->param)) return std::nullopt;
  return test->param;
}

// Reports the byte-order first of the missing parameters, whatever order the tests sit in.
WalkStatus check_property_params(const std::optional<pm::PropertyMatchers>& properties, const Params& params) {
  if (!properties) return {};
  std::optional<std::string> first;
  for (const auto& [property, matcher] : *properties) {
    auto name = missing(matcher, params);
    // With $b, $a and $c missing in that order, `first` becomes "b", then "a", and "c" does not
    // replace it.
    if (name && (!first || *name < *first)) first = std::move(name);
  }
  if (first) return std::unexpected(fmt::format("Missing parameter: ${}", *first));
  return {};
}

// The meaning of a slot depends on the node: with alternatives it indexes alt_labels, otherwise 0
// is node_type and n is extra_labels[n - 1], so slot 2 fills extra_labels[1]. A slot beyond the
// list is ignored.
void store_label(pm::NodePattern& node, std::size_t slot, std::string text) {
  if (node.alt_labels) {
    auto& alts = *node.alt_labels;
    // node_type mirrors the first alternative, so slot 0 writes both; this one copies because the
    // next line still needs the text.
    if (slot == 0) node.node_type = text;
    if (slot < alts.size()) alts[slot] = std::move(text);
  } else if (slot == 0) {
    node.node_type = std::move(text);
  } else if (slot - 1 < node.extra_labels.size()) {
    node.extra_labels[slot - 1] = std::move(text);
  }
}

// Same scheme as store_label, but a relationship has no extra types, so without alternatives any
// slot above 0 is ignored.
void store_type(pm::EdgePattern& edge, std::size_t slot, std::string text) {
  if (edge.connection_types) {
    auto& types = *edge.connection_types;
    if (slot == 0) edge.connection_type = text;
    if (slot < types.size()) types[slot] = std::move(text);
  } else if (slot == 0) {
    edge.connection_type = std::move(text);
  }
}

// Takes the (parameter, slot) list out of `element` and stores each bound text in its slot.
template <class Element, class Store>
WalkStatus bind_slots(Element& element, std::vector<pm::ParamLabel> Element::*list, const Params& params,
                      Store store) {
  // The list is taken out before the first lookup, so it ends up empty even when a binding fails
  // midway; slots not reached then keep the text they had. This differs from apply_one, which
  // keeps its parameter on failure.
  const std::vector<pm::ParamLabel> labels = std::exchange(element.*list, {});
  for (const pm::ParamLabel& label : labels) {
    auto text = bind_label(params, label.param);
    if (!text) return std::unexpected(std::move(text.error()));
    store(element, label.slot, std::move(*text));
  }
  return {};
}

WalkStatus resolve_element(pm::PatternElement& element, const Params& params) {
  return std::visit(Overloaded{
                        [&](pm::NodePattern& node) -> WalkStatus {
                          // Labels come before property tests, so a node with both kinds of
                          // missing parameter reports the label's.
                          auto bound = bind_slots(node, &pm::NodePattern::label_params, params, store_label);
                          if (!bound) return bound;
                          return check_property_params(node.properties, params);
                        },
                        [&](pm::EdgePattern& edge) -> WalkStatus {
                          auto bound = bind_slots(edge, &pm::EdgePattern::type_params, params, store_type);
                          if (!bound) return bound;
                          return check_property_params(edge.properties, params);
                        },
                    },
                    element);
}

WalkStatus resolve_pattern(std::vector<ast::Pattern>& patterns, const Params& params) {
  for (ast::Pattern& pattern : patterns) {
    for (pm::PatternElement& element : pattern.elements) {
      if (auto status = resolve_element(element, params); !status) return status;
    }
  }
  return {};
}

// Slot 0 is the first label and slot n is extra_labels[n - 1]; the subtraction cannot wrap because
// 0 is handled first.
void store_create_label(ast::CreateNodePattern& node, std::size_t slot, std::string text) {
  if (slot == 0) {
    node.label = std::move(text);
  } else if (slot - 1 < node.extra_labels.size()) {
    node.extra_labels[slot - 1] = std::move(text);
  }
}

// CREATE and MERGE property values are not checked here: they are values to store.
WalkStatus resolve_create_elements(std::vector<ast::CreateElement>& elements, const Params& params) {
  for (ast::CreateElement& element : elements) {
    // A node may carry several parameter labels and needs slots; a relationship has a single type,
    // so apply_one is enough.
    auto status = std::visit(
        Overloaded{
            [&](ast::CreateNodePattern& node) {
              return bind_slots(node, &ast::CreateNodePattern::label_params, params, store_create_label);
            },
            [&](ast::CreateEdgePattern& edge) { return apply_one(edge.connection_type, edge.type_param, params); },
        },
        element.kind);
    if (!status) return status;
  }
  return {};
}

// Needed before its definition because the next two functions build a visitor whose callbacks call
// them in turn.
ast::ChildVisitor resolver(const Params& params);

WalkStatus resolve_predicate(ast::Predicate& predicate, const Params& params) {
  // Recursion depth follows the nesting of the query, so each level of predicate or expression
  // goes through with_stack.
  return common::with_stack([&]() -> WalkStatus {
    // A label check is finished here without a visit to its children; other predicates are
    // searched through theirs.
    if (auto* check = std::get_if<ast::Predicate::LabelCheck>(&predicate.kind)) {
      return apply_one(check->label, check->label_param, params);
    }
    return ast::visit_children(predicate, resolver(params));
  });
}

WalkStatus resolve_expression(ast::Expression& expr, const Params& params) {
  return common::with_stack([&] { return ast::visit_children(expr, resolver(params)); });
}

// The callbacks hold `params` by reference, so a visitor must not outlive the map; the callers
// above use it as a temporary within one visit.
ast::ChildVisitor resolver(const Params& params) {
  return {[&params](ast::Expression& e) { return resolve_expression(e, params); },
          [&params](ast::Predicate& p) { return resolve_predicate(p, params); },
          [&params](std::vector<ast::Pattern>& patterns) { return resolve_pattern(patterns, params); }};
}

WalkStatus resolve_items(std::vector<ast::ReturnItem>& items, const Params& params) {
  for (ast::ReturnItem& item : items) {
    if (auto status = resolve_expression(item.expression, params); !status) return status;
  }
  return {};
}

// An absent WHERE counts as success.
WalkStatus resolve_optional_where(std::optional<ast::WhereClause>& where, const Params& params) {
  return where ? resolve_predicate(where->predicate, params) : WalkStatus{};
}

// Serves both match forms. A plain MATCH normally has no where_clause, its WHERE being a clause of
// its own that resolve_clause handles.
WalkStatus resolve_match(ast::MatchClause& match, const Params& params) {
  if (auto status = resolve_pattern(match.patterns, params); !status) return status;
  return resolve_optional_where(match.where_clause, params);
}

WalkStatus resolve_set_items(std::vector<ast::SetItem>& items, const Params& params) {
  for (ast::SetItem& item : items) {
    // Assigned values are walked as expressions because a subquery inside one can hold patterns
    // with parameter labels.
    auto status = std::visit(Overloaded{
                                 [&](ast::SetItem::Label& l) { return apply_one(l.label, l.label_param, params); },
                                 [&](ast::SetItem::Property& p) { return resolve_expression(p.expression, params); },
                                 [&](ast::SetItem::Map& m) { return resolve_expression(m.expression, params); },
                             },
                             item.kind);
    if (!status) return status;
  }
  return {};
}

WalkStatus resolve_remove_items(std::vector<ast::RemoveItem>& items, const Params& params) {
  for (ast::RemoveItem& item : items) {
    auto* label = std::get_if<ast::RemoveItem::Label>(&item.kind);
    // A property removal holds only names, with no expression or parameter to bind.
    if (label == nullptr) continue;
    if (auto status = apply_one(label->label, label->label_param, params); !status) return status;
  }
  return {};
}

// Both action lists are bound up front, whichever of them a row will later take. The order
// pattern, ON CREATE, ON MATCH decides which error is reported when several parameters are bad.
WalkStatus resolve_merge(ast::MergeClause& merge, const Params& params) {
  if (auto status = resolve_create_elements(merge.pattern.elements, params); !status) return status;
  if (merge.on_create) {
    if (auto status = resolve_set_items(*merge.on_create, params); !status) return status;
  }
  return merge.on_match ? resolve_set_items(*merge.on_match, params) : WalkStatus{};
}

WalkStatus resolve_clause(ast::Clause& clause, const Params& params) {
  // Shared by the forms that contain a clause list: UNION, FOREACH and CALL subqueries. These can
  // nest in one another, hence with_stack here too.
  const auto nested = [&params](std::vector<ast::Clause>& clauses) {
    return common::with_stack([&] { return resolve_clause_list(clauses, params); });
  };
  // OptionalMatchClause needs its own line although it derives from MatchClause: the `auto&`
  // fallback matches it exactly and would win over the conversion to the base, leaving it unbound.
  // The fallback also accepts a newly added clause form without a compile error, so a form that
  // holds patterns or expressions is skipped until it gets a line here.
  return std::visit(
      Overloaded{
          [&](ast::MatchClause& c) { return resolve_match(c, params); },
          [&](ast::OptionalMatchClause& c) { return resolve_match(c, params); },
          [&](ast::WhereClause& c) { return resolve_predicate(c.predicate, params); },
          [&](ast::ReturnClause& c) { return resolve_items(c.items, params); },
          [&](ast::WithClause& c) {
            // Items go first, and a failure there is returned without touching the WHERE.
            auto status = resolve_items(c.items, params);
            return status ? resolve_optional_where(c.where_clause, params) : status;
          },
          [&](ast::UnionClause& c) { return nested(c.query->clauses); },
          [&](ast::CreateClause& c) {
            for (ast::CreatePattern& pattern : c.patterns) {
              if (auto status = resolve_create_elements(pattern.elements, params); !status) return status;
            }
            // The type is spelled out because a bare `{}` gives the lambda no return type to
            // deduce.
            return WalkStatus{};
          },
          [&](ast::SetClause& c) { return resolve_set_items(c.items, params); },
          [&](ast::RemoveClause& c) { return resolve_remove_items(c.items, params); },
          [&](ast::MergeClause& c) { return resolve_merge(c, params); },
          [&](ast::Foreach& c) { return nested(c.body); },
          [&](ast::CallSubquery& c) { return nested(c.body->clauses); },
          [](auto&) { return WalkStatus{}; },
      },
      clause.form);
}

WalkStatus resolve_clause_list(std::vector<ast::Clause>& clauses, const Params& params) {
  for (ast::Clause& clause : clauses) {
    // Clauses are bound in list order, so those before a failing one are already rewritten.
    if (auto status = resolve_clause(clause, params); !status) return status;
  }
  return {};
}

}  // namespace

std::expected<void, datatypes::OmError> resolve_clauses(std::vector<ast::Clause>& clauses, const Params& params) {
  auto status = resolve_clause_list(clauses, params);
  if (!status) return std::unexpected(datatypes::OmError{datatypes::OmError::CypherExecution{std::move(status.error()), std::nullopt}});
  return {};
}

}  // namespace ombrel::graph::languages::cypher
