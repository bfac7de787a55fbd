/*
 * Finds property reads that the graph does not know for the label their variable is bound to, and
 * returns each with a did-you-mean suggestion. It works in two stages: collect_written_properties
 * gathers what SET and MERGE write anywhere in the query, nested bodies included, and then
 * AbsentPropertyScan walks the top-level clauses and skips the reads those writes account for.
 * Since the first stage ends before the second begins, a SET excuses reads that stand before it as
 * well as after it.
 */
#include <algorithm>
#include <set>

#include "common/overloaded.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/detail/walk_deeper.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/detail/property_names.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/schema_validation.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/warnings.hpp"
#include "ombrel/graph/mutation/did_you_mean.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check {

namespace {

using common::Overloaded;
using E = ast::Expression;
using P = ast::Predicate;

// SET n.age = 1 records the pair (n, age), and a literal map {a: 1, b: 2} set on n records (n, a)
// and (n, b). Label items write no property and are passed over.
void record_set_items(std::span<const ast::SetItem> items, WrittenProperties& record) {
  for (const ast::SetItem& item : items) {
    std::visit(Overloaded{
                   [&](const ast::SetItem::Property& p) { record.pairs.emplace(p.variable, p.property); },
                   [&](const ast::SetItem::Map& m) {
                     const auto* literal = std::get_if<E::MapLiteral>(&m.expression.kind);
                     // The keys of a map that is not written out, such as a parameter, cannot be
                     // seen here, so every property of the variable counts as written.
                     if (literal == nullptr) {
                       record.whole_maps.insert(m.variable);
                       return;
                     }
                     for (const auto& entry : literal->entries) record.pairs.emplace(m.variable, entry.first);
                   },
                   [](const ast::SetItem::Label&) {},
               },
               item.kind);
  }
}

// Nested clauses add to the same record as the outer ones, and collect_written_properties calls
// back here for each further level of nesting.
void record_nested(std::span<const ast::Clause> clauses, WrittenProperties& record) {
  detail::walk_deeper([&] { collect_written_properties(clauses, record); });
}

// Gathers findings over a whole query, so one instance must see all its clauses for repeats to be
// recognised. It borrows the graph, the bindings and the written properties, which must outlive
// it.
class AbsentPropertyScan {
 public:
  AbsentPropertyScan(const dir_graph::DirGraph& graph, const VariableBindings& bindings,
                     const WrittenProperties& written)
      : graph_(graph), bindings_(bindings), written_(written) {}

  void predicate(const ast::Predicate& predicate) {
    // The explicit this-> is needed because the parameter named predicate hides the method.
    const auto deeper = [this](const ast::Predicate& p) { detail::walk_deeper([&] { this->predicate(p); }); };
    const auto left = [this](const E& e) { expression(e, ReadContext::Where); };
    const auto both = [&](const P::Operands& p) {
      deeper(*p.left);
      deeper(*p.right);
    };
    // A comparison is scanned on both sides, but list and text tests only on the tested
    // expression, not on the list or pattern. The catch-all at the end means a new predicate kind
    // is skipped silently until it is given a case.
    std::visit(Overloaded{
                   [&](const P::And& p) { both(p); },
                   [&](const P::Or& p) { both(p); },
                   [&](const P::Xor& p) { both(p); },
                   [&](const P::Not& p) { deeper(*p.operand); },
                   [&](const P::Comparison& p) {
                     left(p.left);
                     left(p.right);
                   },
                   [&](const P::IsNull& p) { left(p.operand); },
                   [&](const P::IsNotNull& p) { left(p.operand); },
                   [&](const P::In& p) { left(p.expr); },
                   [&](const P::InLiteralSet& p) { left(p.expr); },
                   [&](const P::InExpression& p) { left(p.expr); },
                   [&](const P::StartsWith& p) { left(p.expr); },
                   [&](const P::EndsWith& p) { left(p.expr); },
                   [&](const P::Contains& p) { left(p.expr); },
                   [](const auto&) {},
               },
               predicate.kind);
  }

  // The context passes unchanged to the operands, so n.agee inside toUpper(n.agee) in a RETURN is
  // reported as a Return read. An expression kind without a case ends the walk there.
  void expression(const E& expr, ReadContext context) {
    const auto deeper = [&](const E& e) { detail::walk_deeper([&] { expression(e, context); }); };
    const auto operands = [&](const E::Operands& e) {
      deeper(*e.left);
      deeper(*e.right);
    };
    std::visit(Overloaded{
                   [&](const E::PropertyAccess& e) { check(e, context); },
                   [&](const E::Add& e) { operands(e); },
                   [&](const E::Subtract& e) { operands(e); },
                   [&](const E::Multiply& e) { operands(e); },
                   [&](const E::Divide& e) { operands(e); },
                   [&](const E::Modulo& e) { operands(e); },
                   [&](const E::Concat& e) { operands(e); },
                   [&](const E::FunctionCall& e) { std::ranges::for_each(e.args, deeper); },
                   [&](const E::Negate& e) { deeper(*e.operand); },
                   [&](const E::ListLiteral& e) { std::ranges::for_each(e.items, deeper); },
                   [](const auto&) {},
               },
               expr.kind);
  }

  // Callable only on an rvalue, because it moves the findings out and leaves the scan spent.
  std::vector<AbsentProperty> into_found() && { return std::move(found_); }

 private:
  void check(const E::PropertyAccess& access, ReadContext context) {
    const auto bound = bindings_.find(access.variable);
    // Without a label for the variable there is no schema to check the property against.
    if (bound == bindings_.end()) return;
    const std::string& label = bound->second;
    if (!property_absent(graph_, label, access.property)) return;
    // Writes are matched by variable name as well as property, so SET m.age does not excuse a read
    // of n.age.
    if (written_.whole_maps.contains(access.variable) || written_.pairs.contains({access.variable, access.property})) {
      return;
    }
    // The first read wins: n.agee in a WHERE and again in a RETURN is reported once, with the
    // Where context. The key includes the variable, so m.agee is reported separately even under
    // the same label.
    if (!reported_.emplace(access.variable, access.property).second) return;
    // The find result is dereferenced without a check, so this relies on property_absent being
    // true only for a label that has a metadata entry.
    const auto names = detail::known_property_names(graph_.node_type_metadata->find(label)->second);
    found_.push_back({access.property, label, mutation::did_you_mean(access.property, names), context});
  }

  const dir_graph::DirGraph& graph_;
  const VariableBindings& bindings_;
  const WrittenProperties& written_;
  std::vector<AbsentProperty> found_;
  std::set<std::pair<std::string, std::string>> reported_;
};

void scan_items(AbsentPropertyScan& scan, std::span<const ast::ReturnItem> items, ReadContext context) {
  for (const ast::ReturnItem& item : items) scan.expression(item.expression, context);
}

// Handles a WHERE both as its own clause and stored inside a MATCH or WITH. For a WITH the items
// go first, so a property read in both places is reported with the With context. Subquery and
// FOREACH bodies are not scanned for reads, although their writes count.
void scan_clause(AbsentPropertyScan& scan, const ast::Clause& clause) {
  const auto where = [&scan](const std::optional<ast::WhereClause>& w) {
    if (w) scan.predicate(w->predicate);
  };
  std::visit(Overloaded{
                 [&](const ast::MatchClause& c) { where(c.where_clause); },
                 [&](const ast::OptionalMatchClause& c) { where(c.where_clause); },
                 [&](const ast::WhereClause& c) { scan.predicate(c.predicate); },
                 [&](const ast::ReturnClause& c) { scan_items(scan, c.items, ReadContext::Return); },
                 [&](const ast::WithClause& c) {
                   scan_items(scan, c.items, ReadContext::With);
                   where(c.where_clause);
                 },
                 [&](const ast::OrderByClause& c) {
                   for (const ast::OrderItem& item : c.items) scan.expression(item.expression, ReadContext::OrderBy);
                 },
                 [](const auto&) {},
             },
             clause.form);
}

}  // namespace

void collect_written_properties(std::span<const ast::Clause> clauses, WrittenProperties& record) {
  for (const ast::Clause& clause : clauses) {
    std::visit(Overloaded{
                   [&](const ast::SetClause& c) { record_set_items(c.items, record); },
                   [&](const ast::MergeClause& c) {
                     // Both branches count although only one of them applies to a given row: a
                     // property set in either may exist by the time it is read.
                     if (c.on_create) record_set_items(*c.on_create, record);
                     if (c.on_match) record_set_items(*c.on_match, record);
                   },
                   [&](const ast::UnionClause& c) { record_nested(c.query->clauses, record); },
                   [&](const ast::Foreach& c) { record_nested(c.body, record); },
                   [&](const ast::CallSubquery& c) { record_nested(c.body->clauses, record); },
                   [](const auto&) {},
               },
               clause.form);
  }
}

std::vector<AbsentProperty> scan_absent_properties(const ast::CypherQuery& query, const dir_graph::DirGraph& graph,
                                                   const VariableBindings& bindings) {
  // With no labelled variable check could report nothing, so both walks are skipped.
  if (bindings.empty()) return {};
  WrittenProperties written;
  // Must be complete before the first scan_clause call, since check consults it at each read.
  collect_written_properties(query.clauses, written);
  AbsentPropertyScan scan(graph, bindings, written);
  for (const ast::Clause& clause : query.clauses) scan_clause(scan, clause);
  return std::move(scan).into_found();
}

}  // namespace ombrel::graph::languages::cypher::planner::schema_check
