// Index pre-filtering of WHERE: the equality and IN conjuncts on an indexed property narrow the
// rows to the index's nodes before the whole predicate is judged.
#include <algorithm>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/pushdown_filters.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace where_clause {
namespace {

using Expr = ast::Expression;
using Pred = ast::Predicate;
using NodeSet = std::unordered_set<std::uint32_t>;

// Calls `leaf` on every leaf of the AND chain of `predicate`, left operand first.
template <class Leaf>
void for_each_conjunct(const Pred& predicate, const Leaf& leaf) {
  // Only And is taken apart. An OR or a NOT reaches `leaf` whole, so `a = 1 AND (b = 2 OR c = 3)`
  // gives the two leaves `a = 1` and the entire OR. What a caller finds on a leaf is therefore a
  // condition each passing row must meet, which is what allows rows to be dropped by it.
  if (const auto* conjunction = std::get_if<Pred::And>(&predicate.kind)) {
    for_each_conjunct(*conjunction->left, leaf);
    for_each_conjunct(*conjunction->right, leaf);
    return;
  }
  leaf(predicate);
}

const Expr::Literal* literal_of(const Expr& expr) { return std::get_if<Expr::Literal>(&expr.kind); }
const Expr::PropertyAccess* access_of(const Expr& expr) { return std::get_if<Expr::PropertyAccess>(&expr.kind); }

// Both operand orders are tried, and the second try replaces both pointers, so a property and a
// literal are never paired from the same side. `5 = n.age` gives {n, age, 5}; `n.a = m.b` has no
// literal on either side and gives nothing.
std::optional<EqualityConjunct> equality_conjunct(const Pred& leaf) {
  const auto* comparison = std::get_if<Pred::Comparison>(&leaf.kind);
  if (comparison == nullptr || comparison->op != ast::ComparisonOp::Equals) return std::nullopt;
  const auto* access = access_of(comparison->left);
  const auto* literal = literal_of(comparison->right);
  if (access == nullptr || literal == nullptr) {
    access = access_of(comparison->right);
    literal = literal_of(comparison->left);
  }
  if (access == nullptr || literal == nullptr) return std::nullopt;
  return EqualityConjunct{access->variable, access->property, literal->value};
}

std::optional<InConjunct> in_conjunct(const Pred& leaf) {
  if (const auto* in = std::get_if<Pred::In>(&leaf.kind)) {
    const auto* access = access_of(in->expr);
    if (access == nullptr) return std::nullopt;
    InConjunct conjunct{access->variable, access->property, {}};
    for (const Expr& item : in->list) {
      const auto* literal = literal_of(item);
      // One item that is not a literal rejects the whole list. For `n.x IN [1, m.y]`, narrowing by
      // 1 alone would drop the rows that match through `m.y`.
      if (literal == nullptr) return std::nullopt;
      conjunct.values.push_back(literal->value);
    }
    return conjunct;
  }
  if (const auto* set = std::get_if<Pred::InLiteralSet>(&leaf.kind)) {
    const auto* access = access_of(set->expr);
    if (access == nullptr) return std::nullopt;
    return InConjunct{access->variable, access->property, set->values.values};
  }
  return std::nullopt;
}

// The index's nodes for every value, or none when some value has no index to ask.
std::optional<NodeSet> indexed_nodes(const dir_graph::DirGraph& graph, std::string_view type,
                                     std::string_view property, std::span<const datatypes::Value> values) {
  // The set is the union over the values, and a partial union is never returned because it would
  // drop rows matching the value without an index. An empty value list asks no index and gives an
  // empty set, not none, so the caller then drops each row holding a node of `type`.
  NodeSet nodes;
  for (const datatypes::Value& value : values) {
    auto hits = dir_graph::lookup_by_index(graph, type, property, value);
    if (!hits) return std::nullopt;
    nodes.insert(hits->begin(), hits->end());
  }
  return nodes;
}

void narrow(const dir_graph::DirGraph& graph, std::vector<ResultRow>& rows, std::string_view variable,
            std::string_view property, std::span<const datatypes::Value> values) {
  // The type is inferred anew from the rows still left at each call. Without a type or an index
  // answer the rows stay as they are.
  const auto type = infer_node_type(graph, variable, rows);
  if (!type) return;
  const auto nodes = indexed_nodes(graph, *type, property, values);
  if (nodes) retain_indexed_rows(graph, rows, variable, *type, *nodes);
}

}  // namespace

void collect_indexable(const ast::Predicate& predicate, std::vector<EqualityConjunct>& out) {
  for_each_conjunct(predicate, [&out](const Pred& leaf) {
    if (auto conjunct = equality_conjunct(leaf)) out.push_back(std::move(*conjunct));
  });
}

void collect_in_indexable(const ast::Predicate& predicate, std::vector<InConjunct>& out) {
  for_each_conjunct(predicate, [&out](const Pred& leaf) {
    if (auto conjunct = in_conjunct(leaf)) out.push_back(std::move(*conjunct));
  });
}

std::optional<std::string> infer_node_type(const dir_graph::DirGraph& graph, std::string_view variable,
                                           std::span<const ResultRow> rows) {
  // One row's type stands for the whole batch here. Rows of mixed types stay correct because
  // retain_indexed_rows compares the type again on each row.
  for (const ResultRow& row : rows) {
    const std::uint32_t* node = row.nodes.get(variable);
    if (node == nullptr) continue;
    const auto type = graph.backend.node_type_of(*node);
    if (!type) continue;
    // Every stored type is interned; a key without a name gives no type to narrow by.
    const auto name = graph.interner.try_resolve(*type);
    if (!name) return std::nullopt;
    return std::string(*name);
  }
  return std::nullopt;
}

void retain_indexed_rows(const dir_graph::DirGraph& graph, std::vector<ResultRow>& rows, std::string_view variable,
                         std::string_view type, const std::unordered_set<std::uint32_t>& allowed) {
  // The name is turned into a key once, so the test on each row compares keys and not strings.
  const storage::InternedKey key = storage::InternedKey::from_name(type);
  std::erase_if(rows, [&](const ResultRow& row) {
    const std::uint32_t* node = row.nodes.get(variable);
    if (node == nullptr) return true;
    const auto held = graph.backend.node_type_of(*node);
    // `allowed` comes from the index of `type` alone and says nothing about a node of another type
    // or one whose type can't be read. Such rows stay for the full predicate to decide.
    return held && *held == key && !allowed.contains(*node);
  });
}

}  // namespace where_clause

void CypherExecutor::prefilter_rows_by_index(const ast::Predicate& written, std::vector<ResultRow>& rows) const {
  std::vector<where_clause::EqualityConjunct> equalities;
  where_clause::collect_indexable(written, equalities);
  std::vector<where_clause::InConjunct> memberships;
  where_clause::collect_in_indexable(written, memberships);
  // Each narrowing works on the rows the previous one left, so the conjuncts intersect. Equalities
  // go first, each passed as a span of one value to share the road of the IN lists.
  for (const auto& equality : equalities) {
    where_clause::narrow(graph, rows, equality.variable, equality.property, std::span(&equality.value, 1));
  }
  for (const auto& membership : memberships) {
    where_clause::narrow(graph, rows, membership.variable, membership.property, membership.values);
  }
}

}  // namespace ombrel::graph::languages::cypher::executor
