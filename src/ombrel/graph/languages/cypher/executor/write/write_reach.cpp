#include "ombrel/graph/languages/cypher/executor/write/write_reach.hpp"

#include <variant>

#include "common/overloaded.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/executor/write/clause_mutation.hpp"

namespace ombrel::graph::languages::cypher::executor::write {

namespace {

using common::Overloaded;

// The properties a SET may stamp besides the ones it names, on types that ask for them.
constexpr std::string_view kStampProperties[] = {"updated_at", "git_sha", "modified_by"};

class ReachBuilder {
 public:
  explicit ReachBuilder(const MutationStats& stats) : stats_(stats) { reach_.everything = false; }

  void add(const ast::Clause& clause) {
    if (reach_.everything || !clause_is_mutation(clause)) return;
    std::visit(Overloaded{
                   [&](const ast::CreateClause& create) {
                     for (const ast::CreatePattern& pattern : create.patterns) add_pattern(pattern);
                   },
                   [&](const ast::MergeClause& merge) {
                     add_pattern(merge.pattern);
                     if (merge.on_create) add_items(*merge.on_create);
                     if (merge.on_match) add_items(*merge.on_match);
                   },
                   [&](const ast::SetClause& set) { add_items(set.items); },
                   [&](const ast::RemoveClause& remove) {
                     for (const ast::RemoveItem& item : remove.items) add_removal(item);
                   },
                   [&](const ast::DeleteClause&) { reach_.everything |= stats_.nodes_deleted != 0; },
                   [&](const auto&) { reach_.everything = true; },
               },
               clause.form);
  }

  dir_graph::WriteReach take() && { return std::move(reach_); }

 private:
  // A pattern's node elements made nodes only when the statement created any; a node element
  // then either names the variable of a bound node or makes a node of its labels.
  void add_pattern(const ast::CreatePattern& pattern) {
    if (stats_.nodes_created == 0) return;
    for (const ast::CreateElement& element : pattern.elements) {
      const auto* node = std::get_if<ast::CreateNodePattern>(&element.kind);
      if (node == nullptr) continue;
      if (!node->label || !node->label_params.empty()) {
        reach_.everything = true;
        return;
      }
      reach_.node_types.insert(*node->label);
      reach_.node_types.insert(node->extra_labels.begin(), node->extra_labels.end());
    }
  }

  void add_items(const std::vector<ast::SetItem>& items) {
    for (const ast::SetItem& item : items) {
      const auto* property = std::get_if<ast::SetItem::Property>(&item.kind);
      if (property == nullptr) {
        reach_.everything = true;
        return;
      }
      add_property(property->property);
    }
  }

  void add_removal(const ast::RemoveItem& item) {
    const auto* property = std::get_if<ast::RemoveItem::Property>(&item.kind);
    if (property == nullptr) {
      reach_.everything = true;
      return;
    }
    add_property(property->property);
  }

  void add_property(const std::string& name) {
    reach_.properties.insert(name);
    for (const std::string_view stamp : kStampProperties) reach_.properties.emplace(stamp);
  }

  const MutationStats& stats_;
  dir_graph::WriteReach reach_;
};

}  // namespace

dir_graph::WriteReach statement_write_reach(const ast::CypherQuery& query, const MutationStats& stats) {
  ReachBuilder builder(stats);
  for (const ast::Clause& clause : query.clauses) builder.add(clause);
  return std::move(builder).take();
}

}  // namespace ombrel::graph::languages::cypher::executor::write
