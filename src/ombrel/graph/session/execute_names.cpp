/*
 * Walks the clauses of a statement and gathers the names its writing parts mention, as views into
 * the syntax tree. Clauses are dispatched by form, patterns go to collect_pattern_names, and
 * nested bodies come back into collect_clause_names, so the recursion is mutual. Names are
 * appended as met and duplicates stay in.
 */
#include "ombrel/graph/session/execute_names.hpp"

#include "common/overloaded.hpp"
#include "common/stack_guard.hpp"

namespace ombrel::graph::session {
namespace {

namespace ast = languages::cypher::ast;
using common::Overloaded;
using Names = std::vector<std::string_view>;

// Binding by reference keeps `key` inside the tree, so its view outlives the loop. Values are not
// looked into.
void add_keys(const ast::PropertyList& properties, Names& names) {
  for (const auto& [key, value] : properties) names.emplace_back(key);
}

// SET n.age = 1, n:Person gives age, then Person.
void add_set_items(std::span<const ast::SetItem> items, Names& names) {
  for (const ast::SetItem& item : items) {
    std::visit(Overloaded{[&](const ast::SetItem::Property& p) { names.emplace_back(p.property); },
                          [&](const ast::SetItem::Label& l) { names.emplace_back(l.label); },
                          [](const ast::SetItem::Map&) {}},
               item.kind);
  }
}

// There is no catch-all case here, so a new kind of item stops the build until it is handled.
void add_remove_items(std::span<const ast::RemoveItem> items, Names& names) {
  for (const ast::RemoveItem& item : items) {
    std::visit(Overloaded{[&](const ast::RemoveItem::Property& p) { names.emplace_back(p.property); },
                          [&](const ast::RemoveItem::Label& l) { names.emplace_back(l.label); }},
               item.kind);
  }
}

// Both branches are gathered, because whether MERGE creates or matches is known only when it runs.
void add_merge(const ast::MergeClause& merge, Names& names) {
  collect_pattern_names(merge.pattern.elements, names);
  if (merge.on_create) add_set_items(*merge.on_create, names);
  if (merge.on_match) add_set_items(*merge.on_match, names);
}

// Nested clauses nest as deep as the parser allows: each level may move to a fresh stack, and
// runs in place when none can be had.
void add_nested(std::span<const ast::Clause> clauses, Names& names) {
  // One lambda serves both paths; a false answer is taken to mean it has not run, so the names go
  // in once.
  auto collect = [&] { collect_clause_names(clauses, names); };
  if (!common::call_with_stack(collect)) collect();
}

// The generic last case takes the remaining forms, DELETE among them. A new writing clause
// therefore compiles without a case of its own and adds no names until it gets one.
void add_clause(const ast::Clause& clause, Names& names) {
  std::visit(Overloaded{
                 [&](const ast::CreateClause& c) {
                   for (const ast::CreatePattern& pattern : c.patterns) collect_pattern_names(pattern.elements, names);
                 },
                 [&](const ast::MergeClause& c) { add_merge(c, names); },
                 [&](const ast::SetClause& c) { add_set_items(c.items, names); },
                 [&](const ast::RemoveClause& c) { add_remove_items(c.items, names); },
                 [&](const ast::UnionClause& c) { add_nested(c.query->clauses, names); },
                 [&](const ast::Foreach& c) { add_nested(c.body, names); },
                 [&](const ast::CallSubquery& c) { add_nested(c.body->clauses, names); },
                 [](const auto&) {},
             },
             clause.form);
}

}  // namespace

void collect_clause_names(std::span<const ast::Clause> clauses, Names& names) {
  for (const ast::Clause& clause : clauses) add_clause(clause, names);
}

void collect_pattern_names(std::span<const ast::CreateElement> elements, Names& names) {
  for (const ast::CreateElement& element : elements) {
    std::visit(Overloaded{[&](const ast::CreateNodePattern& node) {
                            // The pattern (:A:B {k: 1}) gives A, B, k.
                            if (node.label) names.emplace_back(*node.label);
                            for (const std::string& label : node.extra_labels) names.emplace_back(label);
                            add_keys(node.properties, names);
                          },
                          [&](const ast::CreateEdgePattern& edge) {
                            // The type goes in unconditionally, unlike a node's optional label.
                            names.emplace_back(edge.connection_type);
                            add_keys(edge.properties, names);
                          }},
               element.kind);
  }
}

}  // namespace ombrel::graph::session
