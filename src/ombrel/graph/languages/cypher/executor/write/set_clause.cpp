/*
 * Evaluates the SET items for each row and writes the results to nodes and relationships.
 * run_items_on_row sends an item through run_item to the property, label or map path. A map item
 * is broken down into plain property items that go back through run_items_on_row, after
 * remove_unnamed has used execute_remove to drop the leftovers of a replacing map. One
 * SetClauseState carries memos and owed stamps across all rows of a clause, and execute_set writes
 * those stamps after the last row; a map item works on a state of its own.
 */
#include "ombrel/graph/languages/cypher/executor/write/set_clause.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/languages/cypher/executor/values/disk_arenas.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/periodic_interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/write/set_path.hpp"
#include "ombrel/graph/languages/cypher/executor/write/pipeline.hpp"
#include "ombrel/graph/languages/cypher/executor/write/remove.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_scope.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using ItemOutcome = std::expected<ItemRun, std::string>;
using StepOutcome = std::expected<void, std::string>;

// What every item of one clause, and of the map items' nested runs, works with.
struct SetRun {
  // These are references to objects that execute_set owns or was given, so a SetRun is valid only
  // during that call. The clause state is passed separately because a map item swaps in a fresh
  // one.
  DirGraph& graph;
  const CypherExecutor& executor;
  MutationStats& stats;
  const InterruptContext& interrupt;
};

// A null write target turns into a skip, and any other variable without a node is an error.
ItemOutcome not_a_node(const ResultRow& row, const std::string& variable) {
  if (is_null_write_target(row, variable)) return ItemRun::kSkipped;
  return std::unexpected(fmt::format("Variable '{}' not bound to a node in SET", variable));
}

// The id and the type are never properties of a node.
StepOutcome check_reserved_name(std::string_view property) {
  if (property == "id") return std::unexpected(std::string("Cannot SET node id \u2014 it is immutable"));
  if (property == "type" || property == "label" || property == "node_type") {
    return std::unexpected(std::string("Cannot SET node type via property assignment"));
  }
  return {};
}

// The node's current value of the property a nested path starts from; Null when it has none.
Value stored_property(const DirGraph& graph, std::uint32_t node, std::string_view property) {
  const auto scope = graph.backend.begin_query();
  return graph.backend.get_node_property(node, storage::InternedKey::from_name(property)).value_or(Value::null());
}

// Produces a new value for the whole top property. For SET n.a.b = 5 the property is "a" and the
// path leads to b, so what comes back replaces all of a. The stored value is read anew for each
// item, so a second path into a starts from what the first one left there.
std::expected<Value, std::string> rebuild_nested(const DirGraph& graph, const CypherExecutor& executor,
                                                 const ResultRow& row, const ast::SetItem::Property& item,
                                                 std::uint32_t node, Value value) {
  auto steps = resolve_steps(executor, row, item.path);
  if (!steps) return std::unexpected(std::move(steps.error()));
  return descend(item.property, stored_property(graph, node, item.property), *steps, std::move(value));
}

ItemOutcome set_node_property_item(DirGraph& graph, const CypherExecutor& executor, const ResultRow& row,
                                   const ast::SetItem::Property& item, std::uint32_t node, MutationStats& stats,
                                   SetClauseState& state) {
  auto value = executor.evaluate_expression(item.expression, row);
  if (!value) return std::unexpected(std::move(value.error()));
  // From here on a nested item looks like a plain one: `value` now holds the full content for
  // item.property.
  if (!item.path.empty()) {
    value = rebuild_nested(graph, executor, row, item, node, std::move(*value));
    if (!value) return std::unexpected(std::move(value.error()));
  }
  // replaces_title is true only for entries of SET v = map, where assign_entries turned the flag
  // on.
  const NodePropertyAssignment assignment{
      .value = std::move(*value), .property = item.property, .node = node, .replaces_title = state.replacing_map};
  if (auto set = apply_node_property_set(graph, assignment, state.memos, stats, state.pending.nodes); !set) {
    return std::unexpected(std::move(set.error()));
  }
  return ItemRun::kRan;
}

ItemOutcome set_edge_property_item(DirGraph& graph, const CypherExecutor& executor, const ResultRow& row,
                                   const ast::SetItem::Property& item, const EdgeBinding& edge, MutationStats& stats,
                                   SetClauseState& state) {
  // Checked before the expression is evaluated, so a relationship outside the scope costs no
  // evaluation and spends none of the budget on it.
  if (auto allowed = write_scope::enforce_bound_edge_write_scope(graph, edge); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  auto value = executor.evaluate_expression(item.expression, row);
  if (!value) return std::unexpected(std::move(value.error()));
  const EdgePropertyAssignment assignment{.value = std::move(*value), .property = item.property, .edge = edge};
  if (auto set = set_edge_property(graph, assignment, state.edge_memos, stats, state.pending.relationships); !set) {
    return std::unexpected(std::move(set.error()));
  }
  return ItemRun::kRan;
}

}  // namespace

ItemOutcome execute_property_set_item(DirGraph& graph, const CypherExecutor& executor, const ResultRow& row,
                                      const ast::SetItem::Property& item, MutationStats& stats,
                                      SetClauseState& state) {
  const std::uint32_t* node = row.nodes.get(item.variable);
  const EdgeBinding* edge = row.relationships.get(item.variable);
  // Tested ahead of everything else because the relationship path below ignores item.path and
  // would write the value to the top property.
  if (!item.path.empty() && edge != nullptr) {
    return std::unexpected(fmt::format(
        "Nested SET paths are supported on node properties only; '{}' is a relationship", item.variable));
  }
  if (node == nullptr && edge != nullptr) {
    return set_edge_property_item(graph, executor, row, item, *edge, stats, state);
  }
  // Comes before the null test, so SET n.id = 1 is an error even for a null write target, where
  // SET n.age = 1 would be skipped.
  if (auto allowed = check_reserved_name(item.property); !allowed) return std::unexpected(std::move(allowed.error()));
  if (node == nullptr) return not_a_node(row, item.variable);
  return set_node_property_item(graph, executor, row, item, *node, stats, state);
}

namespace {

// Declared early because the calls form a loop: run_items_on_row, run_item, set_map_item,
// assign_entries and back. It goes one level deep, since assign_entries builds nothing but
// property items.
ItemOutcome run_items_on_row(const SetRun& run, std::span<const ast::SetItem> items, const ResultRow& row,
                             SetClauseState& state);

ItemOutcome set_label_item(const SetRun& run, const ast::SetItem::Label& item, const ResultRow& row,
                           SetClauseState& state) {
  const std::uint32_t* node = row.nodes.get(item.variable);
  if (node == nullptr) return not_a_node(row, item.variable);
  DirGraph& graph = run.graph;
  if (graph.write_scope) {
    if (auto allowed = write_scope::enforce_write_scope(graph, write_scope::stored_node_type(graph, *node)); !allowed) {
      return std::unexpected(std::move(allowed.error()));
    }
  }
  auto label = graph.interner.get_or_intern(item.label);
  if (!label) return std::unexpected(label.error().message());
  // A label that add_node_label did not add leaves the counter and the pending stamps as they are,
  // yet the item counts as run.
  if (!dir_graph::add_node_label(graph, *node, *label)) return ItemRun::kRan;
  ++run.stats.properties_set;
  std::string type = write_scope::stored_node_type(graph, *node);
  // Only types that ask for automatic timestamps get a stamp, and it is queued here and written
  // when the clause ends.
  if (dir_graph::auto_timestamp_for_node_type(graph, type)) state.pending.nodes.emplace(*node, std::move(type));
  return ItemRun::kRan;
}

// The names SET v = map may have to remove: the stored properties, and "name" for a node's
// title when no property stands for it.
std::vector<std::string> removal_candidates(const DirGraph& graph, const std::uint32_t* node,
                                            const EdgeBinding* edge) {
  // The names are copied out, since the removals that follow change the very properties being
  // listed. One of `node` and `edge` must be set: with no node, `edge` is dereferenced unchecked.
  std::vector<std::string> names;
  const auto scope = graph.backend.begin_query();
  if (node == nullptr) {
    const dir_graph::EdgeData* record = graph.backend.edge_weight(edge->edge);
    if (record == nullptr) return names;
    for (const auto& [key, value] : record->properties.pairs()) {
      // A key that the interner cannot resolve has no name to put in a REMOVE item, so it is left
      // out.
      if (const auto name = graph.interner.try_resolve(key)) names.emplace_back(*name);
    }
    return names;
  }
  const auto view = graph.backend.node_view(*node);
  if (!view.has_value()) return names;
  for (auto& [name, value] : view->property_pairs_named(graph.interner)) names.push_back(std::move(name));
  const auto named = [&names](std::string_view name) { return std::ranges::find(names, name) != names.end(); };
  // A node with the title "Ann" and just the property age yields age and name. Without the extra
  // entry, SET n = {age: 3} would leave the old title standing.
  if (!named("title") && !named("name") && !view->title()->is_null()) names.emplace_back("name");
  return names;
}

// SET v = map: REMOVE each candidate the map does not keep; the title goes with "name" and
// "title" alike, so either key keeps it.
StepOutcome remove_unnamed(const SetRun& run, const ast::SetItem::Map& item, const ResultRow& row,
                       const datatypes::PropMap& map, const std::uint32_t* node, const EdgeBinding* edge) {
  const bool keeps_title = map.get("name") != nullptr || map.get("title") != nullptr;
  std::vector<ast::RemoveItem> removals;
  for (std::string& name : removal_candidates(run.graph, node, edge)) {
    const bool identity = name == "title" || name == "name";
    // With name, age and city stored, the map {title: 'X', city: 'Oslo'} removes age alone: city
    // is named, and "title" in the map keeps name. A key whose value is Null counts as named too
    // and is left to the assignment that follows.
    if (identity ? keeps_title : map.get(name) != nullptr) continue;
    removals.push_back(
        ast::RemoveItem{ast::RemoveItem::Property{.variable = item.variable, .property = std::move(name)}});
  }
  if (removals.empty()) return {};
  // The leftovers go through the REMOVE clause as a one-row run, so its refusals and its removal
  // count apply here as well. Being row 0, it also checks the interrupt each time.
  return execute_remove(run.graph, removals, std::span(&row, 1), run.stats, run.interrupt);
}

// One SET v.key = value per entry, in key order, with the stamps of their own. Under SET v = map
// (`replacing`) the map's name becomes the node's title whatever title it had: the map is the
// node's whole new content.
StepOutcome assign_entries(const SetRun& run, const std::string& variable, const datatypes::PropMap& map,
                       const ResultRow& row, bool replacing) {
  std::vector<ast::SetItem> items;
  items.reserve(map.size());
  // The value is already computed, so it is wrapped as a literal for the nested run to evaluate.
  // With the empty path a key such as "a.b" is one property name, and a key "id" on a node is
  // refused like any other SET of it.
  for (const auto& [key, value] : map) {
    ast::Expression literal{ast::Expression::Literal{value}};
    items.push_back(ast::SetItem{
        ast::SetItem::Property{.variable = variable, .property = key, .path = {}, .expression = std::move(literal)}});
  }
  // A separate state keeps replacing_map from leaking into the clause's other items. It also means
  // that the stamps of these entries are written at the end of this function and not with those of
  // the clause.
  SetClauseState state;
  state.replacing_map = replacing;
  if (auto ran = run_items_on_row(run, items, row, state); !ran) return std::unexpected(std::move(ran.error()));
  return write_provenance_stamps(run.graph, state.pending);
}

ItemOutcome set_map_item(const SetRun& run, const ast::SetItem::Map& item, const ResultRow& row) {
  // Evaluated before anything is removed, so SET n = {a: n.b} still reads b. A value that is not a
  // map is an error even when the variable is a null write target, as the binding is looked at
  // later.
  auto value = run.executor.evaluate_expression(item.expression, row);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is(datatypes::Kind::Map)) {
    return std::unexpected(fmt::format("SET {} {} expects a map expression", item.variable, item.replace ? "=" : "+="));
  }
  const std::uint32_t* node = row.nodes.get(item.variable);
  const EdgeBinding* edge = node == nullptr ? row.relationships.get(item.variable) : nullptr;
  if (node == nullptr && edge == nullptr) {
    if (is_null_write_target(row, item.variable)) return ItemRun::kSkipped;
    return std::unexpected(fmt::format("Variable '{}' is not bound in SET", item.variable));
  }
  // `map` points into `value`, which therefore has to stay alive and unmoved until the entries are
  // assigned.
  const datatypes::PropMap& map = value->as_map();
  if (item.replace) {
    if (auto removed = remove_unnamed(run, item, row, map, node, edge); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  }
  // If an entry fails here, the removals above have already been made.
  if (auto assigned = assign_entries(run, item.variable, map, row, item.replace); !assigned) {
    return std::unexpected(std::move(assigned.error()));
  }
  return ItemRun::kRan;
}

ItemOutcome run_item(const SetRun& run, const ast::SetItem& item, const ResultRow& row, SetClauseState& state) {
  if (const auto* property = std::get_if<ast::SetItem::Property>(&item.kind)) {
    return execute_property_set_item(run.graph, run.executor, row, *property, run.stats, state);
  }
  if (const auto* label = std::get_if<ast::SetItem::Label>(&item.kind)) return set_label_item(run, *label, row, state);
  return set_map_item(run, std::get<ast::SetItem::Map>(item.kind), row);
}

ItemOutcome run_items_on_row(const SetRun& run, std::span<const ast::SetItem> items, const ResultRow& row,
                             SetClauseState& state) {
  for (const ast::SetItem& item : items) {
    const ItemOutcome ran = run_item(run, item, row, state);
    if (!ran) return ran;
    // Skipped items wrote nothing, so the arenas are cleared only after items that ran. A map item
    // clears them once per entry in its nested run and once more here.
    if (*ran == ItemRun::kSkipped) continue;
    if (auto cleared = clear_disk_arenas(run.graph); !cleared) return std::unexpected(std::move(cleared.error()));
  }
  return ItemRun::kRan;
}

}  // namespace

StepOutcome execute_set(DirGraph& graph, std::span<const ast::SetItem> items, std::span<const ResultRow> rows,
                        const param::QueryValueMap& params, MutationStats& stats, const InterruptContext& interrupt,
                        const std::shared_ptr<budget::ExecutionBudget>& budget) {
  // Leaves before an executor is built, as there is nothing to evaluate or stamp.
  if (rows.empty()) return {};
  auto executor = CypherExecutor::with_params(graph, params, interrupt.deadline, budget);
  // Set before `run` takes its const reference, through which the member could no longer be
  // assigned.
  executor.cancel = interrupt.cancel;
  const SetRun run{.graph = graph, .executor = executor, .stats = stats, .interrupt = interrupt};
  // Lives outside the loop so that memos filled on one row serve the next, and stamps pile up
  // until all rows are done.
  SetClauseState state;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto running = check_interrupt_periodic(interrupt, i); !running) return running;
    if (auto ran = run_items_on_row(run, items, rows[i], state); !ran) return std::unexpected(std::move(ran.error()));
  }
  return write_provenance_stamps(graph, state.pending);
}

}  // namespace ombrel::graph::languages::cypher::executor::write
