/*
 * Carries out a DELETE clause in two phases, gathering first and changing the graph afterwards.
 * execute_delete lets DeleteTargets resolve the clause's variables on the rows, dropping repeats
 * and checking the write scope, then for a plain DELETE refuses nodes that would keep a
 * relationship. The ids of the doomed nodes are read next, because they can no longer be read once
 * remove has run. A refusal in the gathering or the guard therefore leaves the graph's nodes and
 * relationships unchanged.
 */
#include "ombrel/graph/languages/cypher/executor/write/delete.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/executor/periodic_interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_scope.hpp"
#include "ombrel/graph/mutation/detach_delete.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using StepOutcome = std::expected<void, std::string>;

// Elements in the order first met, each once.
template <class Key>
struct FirstSeen {
  // order and members hold the same keys: order gives a repeatable walk, members a quick test.
  // Both are filled through add, which keeps them in step.
  std::vector<Key> order;
  std::unordered_set<Key> members;

  // Tells whether the key is new. Adding 7, 3, 7 gives true, true, false and leaves the order 7,
  // 3.
  bool add(Key key) {
    if (!members.insert(key).second) return false;
    order.push_back(key);
    return true;
  }
};

// The nodes and relationships one clause deletes, gathered over its rows.
class DeleteTargets {
 public:
  explicit DeleteTargets(const DirGraph& graph) : graph_(graph) {}

  // Bindings are tried as node, relationship, path and then projected value, and the first match
  // wins. Anything but a plain variable is an error.
  StepOutcome collect(const ResultRow& row, const ast::Expression& expression) {
    const auto* variable = std::get_if<ast::Expression::Variable>(&expression.kind);
    if (variable == nullptr) {
      return std::unexpected(fmt::format("DELETE expects variable names, got {}", ast::debug_string(expression)));
    }
    if (const std::uint32_t* node = row.nodes.get(variable->name)) return add_node(*node);
    if (const EdgeBinding* edge = row.relationships.get(variable->name)) return add_relationship(*edge);
    if (const PathBinding* path = row.paths.get(variable->name)) return add_path(variable->name, *path);
    // A projected value that is not a node, such as null, falls through to success and deletes
    // nothing, as does a name without a binding.
    if (const Value* value = row.projected.get(variable->name)) {
      if (value->is(datatypes::Kind::NodeRef)) return add_node(value->as_node_ref());
      if (value->is(datatypes::Kind::Node)) return add_node(reachable_index(value->as_node()));
    }
    return {};
  }

  const FirstSeen<std::uint32_t>& nodes() const { return nodes_; }
  const FirstSeen<std::uint32_t>& relationships() const { return relationships_; }

 private:
  // The scope is checked the first time a node is met. A repeat can return at once, because a
  // refusal the first time would have ended the whole clause. Without a write scope the node's
  // type is not looked up.
  StepOutcome add_node(std::uint32_t node) {
    if (!nodes_.add(node) || !graph_.write_scope) return {};
    return write_scope::enforce_write_scope(graph_, write_scope::stored_node_type(graph_, node));
  }

  StepOutcome add_relationship(const EdgeBinding& edge) {
    if (!relationships_.add(edge.edge)) return {};
    return write_scope::enforce_bound_edge_write_scope(graph_, edge);
  }

  // A path's nodes and the relationships between them, which must all be known; a named
  // variable-length relationship is its relationships alone.
  StepOutcome add_path(std::string_view name, const PathBinding& path) {
    // A path may know its length without recording its steps: one of 3 hops with no steps recorded
    // is refused instead of being deleted in part.
    if (path.steps.size() != path.hops) {
      return std::unexpected(fmt::format("DELETE cannot delete path '{}': its relationships are not known", name));
    }
    const bool with_nodes = !path.relationship_list;
    if (with_nodes) {
      if (auto added = add_node(path.start); !added) return added;
    }
    for (const auto& step : path.steps) {
      // The ends come from the store and not from the walk, since a path may cross a relationship
      // against its direction. A relationship the store no longer finds is passed over, while the
      // step's node is still added below.
      if (const auto ends = stored_endpoints(step.edge)) {
        const EdgeBinding edge{.source = ends->first, .target = ends->second, .edge = step.edge};
        if (auto added = add_relationship(edge); !added) return added;
      }
      if (!with_nodes) continue;
      // The start was added before the loop and each step adds the node it reaches, so a path
      // a-r1-b-r2-c yields nodes a, b, c and relationships r1, r2.
      if (auto added = add_node(step.node); !added) return added;
    }
    return {};
  }

  std::optional<std::pair<std::uint32_t, std::uint32_t>> stored_endpoints(std::uint32_t edge) const {
    const auto scope = graph_.backend.begin_query();
    return graph_.backend.edge_endpoints(edge);
  }

  const DirGraph& graph_;
  FirstSeen<std::uint32_t> nodes_;
  FirstSeen<std::uint32_t> relationships_;
};

// The name the relationship guard gives a node: its "name" property, else its title, else its
// position.
std::string node_label(const DirGraph& graph, std::uint32_t node) {
  const auto view = graph.backend.node_view(node);
  if (!view) return "unknown";
  auto shown = view->get_property("name");
  // A stored Null name counts as no name, so the title is shown instead.
  if (!shown || (*shown)->is_null()) shown = view->title();
  const Value& value = **shown;
  if (value.is_null()) return fmt::format("index {}", node);
  if (value.is(datatypes::Kind::String)) return std::string(value.as_string());
  return datatypes::to_string(value);
}

// A plain DELETE refuses a node with a relationship the clause leaves in place.
StepOutcome guard_relationships(const DirGraph& graph, const DeleteTargets& targets, const InterruptContext& interrupt) {
  const auto scope = graph.backend.begin_query();
  // Holds the relationships named on any row, so MATCH (a)-[r]->() DELETE a, r passes when r is
  // the one relationship of a, whichever of the two is written first.
  const std::unordered_set<std::uint32_t>& deleted = targets.relationships().members;
  std::uint64_t count = 0;
  for (const std::uint32_t node : targets.nodes().order) {
    if (auto running = check_interrupt_periodic(interrupt, count++); !running) return running;
    // Both directions are needed, since an incoming relationship would be left dangling just as an
    // outgoing one would.
    for (const storage::Direction direction : {storage::Direction::Outgoing, storage::Direction::Incoming}) {
      for (const auto& edge : graph.backend.edges_directed(node, direction)) {
        if (deleted.contains(edge.edge)) continue;
        return std::unexpected(fmt::format(
            "Cannot delete node '{}' because it still has relationships. Use DETACH DELETE to delete the node and "
            "all its relationships.",
            node_label(graph, node)));
      }
    }
  }
  return {};
}

// Must run before remove. A node without an id, or with a Null one, gets no entry, so
// DeletedNodeIds::find answers nullptr for it.
DeletedNodeIds held_ids(const DirGraph& graph, const DeleteTargets& targets) {
  const auto scope = graph.backend.begin_query();
  std::vector<std::pair<std::uint32_t, Value>> ids;
  ids.reserve(targets.nodes().order.size());
  for (const std::uint32_t node : targets.nodes().order) {
    auto id = graph.backend.get_node_id(node);
    if (id && !id->is_null()) ids.emplace_back(node, std::move(*id));
  }
  return DeletedNodeIds(std::move(ids));
}

StepOutcome remove(DirGraph& graph, const DeleteTargets& targets, MutationStats& stats) {
  // Named relationships go first, so the detach step below meets only those the clause did not
  // name. A failure part-way returns at once, and what was removed until then stays removed and
  // counted.
  for (const std::uint32_t edge : targets.relationships().order) {
    if (auto gone = graph.backend.remove_edge(edge); !gone) return std::unexpected(gone.error().message());
    ++stats.relationships_deleted;
  }
  if (stats.relationships_deleted != 0) mutation::forget_relationship_caches(graph);
  // Noted while the nodes are still stored, ahead of their removal.
  for (const std::uint32_t node : targets.nodes().members) dir_graph::note_node_write(graph, node);
  auto removed = mutation::detach_delete_nodes(graph, targets.nodes().members);
  if (!removed) return std::unexpected(removed.error().message());
  // For DETACH DELETE of a node with 3 relationships, one of them named, the loop above counts 1
  // and this step adds the other 2. After a plain DELETE the guard has made sure no unnamed ones
  // are left.
  stats.nodes_deleted += removed->first;
  stats.relationships_deleted += removed->second;
  return {};
}

}  // namespace

// One block in node order: a table per node would cost an allocation for each deleted node.
DeletedNodeIds::DeletedNodeIds(std::vector<std::pair<std::uint32_t, Value>> ids) : ids_(std::move(ids)) {
  // Compares indices alone. They are distinct because FirstSeen admits a node once, so ties cannot
  // arise and the values are not compared.
  const auto by_node = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Rows from a scan meet their nodes in index order, so the sort is mostly a check.
  if (!std::ranges::is_sorted(ids_, by_node)) std::ranges::sort(ids_, by_node);
}

// A binary search that relies on the constructor's sort. lower_bound stops at the first index not
// below the one sought, so equality must still be tested: among 2, 5 and 9, a search for 6 lands
// on 9 and gives nullptr. The pointer is good while this object lives unchanged.
const Value* DeletedNodeIds::find(std::uint32_t node) const {
  const auto at = std::ranges::lower_bound(ids_, node, {}, [](const auto& entry) { return entry.first; });
  return at != ids_.end() && at->first == node ? &at->second : nullptr;
}

std::expected<DeletedNodeIds, std::string> execute_delete(DirGraph& graph, const ast::DeleteClause& clause,
                                                          std::span<const ResultRow> rows, MutationStats& stats,
                                                          const InterruptContext& interrupt) {
  DeleteTargets targets(graph);
  // Finishes all rows before anything is removed, so a refusal on the last row does not leave the
  // earlier rows deleted.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto running = check_interrupt_periodic(interrupt, i); !running) return std::unexpected(running.error());
    for (const ast::Expression& expression : clause.expressions) {
      if (auto collected = targets.collect(rows[i], expression); !collected) return std::unexpected(collected.error());
    }
  }
  // DETACH skips the guard, since remove takes the remaining relationships away with their nodes.
  if (!clause.detach) {
    if (auto guarded = guard_relationships(graph, targets, interrupt); !guarded) return std::unexpected(guarded.error());
  }
  DeletedNodeIds ids = held_ids(graph, targets);
  if (auto removed = remove(graph, targets, stats); !removed) return std::unexpected(std::move(removed.error()));
  return ids;
}

}  // namespace ombrel::graph::languages::cypher::executor::write
