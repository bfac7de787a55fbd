/*
 * Takes a label or a property off the node or relationship bound to each item's variable, row by
 * row, until an item fails. execute_remove hands an item to run_item, which splits labels from
 * properties, and remove_property then picks the relationship path or the node path. A node
 * property goes through its checks in remove_from_node, which gathers what it learned into a
 * NodeRemoval, and only then does remove_checked change the node. Refusals travel back as error
 * strings, while a plain false means that the variable was a null write target and the item was
 * skipped.
 */
#include "ombrel/graph/languages/cypher/executor/write/remove.hpp"

#include <cassert>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/index_upkeep.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/dir_graph/rel_constraints.hpp"
#include "ombrel/graph/dir_graph/write_planning.hpp"
#include "ombrel/graph/languages/cypher/executor/write/columnar_write.hpp"
#include "ombrel/graph/languages/cypher/executor/values/disk_arenas.hpp"
#include "ombrel/graph/languages/cypher/executor/write/edge_property_write.hpp"
#include "ombrel/graph/languages/cypher/executor/write/identity_fields.hpp"
#include "ombrel/graph/languages/cypher/executor/periodic_interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/write/pipeline.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_scope.hpp"
#include "ombrel/graph/write_hooks.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
// Whether the item ran (false: skipped for a null write target), or the refusal.
using RemoveRun = std::expected<bool, std::string>;
using Outcome = std::expected<void, std::string>;

// Called once the row has no usable binding for the variable. False is a result and not an error:
// the clause goes on with the next item, while a variable that is missing or bound to something
// else ends it.
RemoveRun unbound_node(const ResultRow& row, const std::string& variable) {
  if (is_null_write_target(row, variable)) return false;
  return std::unexpected(fmt::format("Variable '{}' not bound to a node in REMOVE", variable));
}

// A missing node gives the empty string, and remove_from_node still passes that name to the scope
// check before it gives up on the node.
std::string type_name_of(const DirGraph& graph, const std::optional<NodeSite>& site) {
  if (!site.has_value()) return {};
  const auto name = graph.interner.try_resolve(site->type);
  // With NDEBUG the assertion is gone, and an unregistered type falls back to the empty name on
  // the next line.
  assert(name.has_value() && "every stored node type is registered");
  return std::string(name.value_or(""));
}

// May add the name to the graph's interner, so its callers run their write scope check first: a
// write refused there registers no new name.
std::expected<InternedKey, std::string> intern(DirGraph& graph, std::string_view name) {
  auto key = graph.interner.get_or_intern(name);
  if (!key) return std::unexpected(key.error().message());
  return *key;
}

RemoveRun remove_label(DirGraph& graph, const ast::RemoveItem::Label& item, const ResultRow& row,
                     MutationStats& stats) {
  const std::uint32_t* node = row.nodes.get(item.variable);
  if (node == nullptr) return unbound_node(row, item.variable);
  // Without a write scope the node's type need not be looked up at all.
  if (graph.write_scope) {
    if (auto allowed = write_scope::enforce_write_scope(graph, write_scope::stored_node_type(graph, *node)); !allowed) {
      return std::unexpected(std::move(allowed.error()));
    }
  }
  const auto label = intern(graph, item.label);
  if (!label) return std::unexpected(label.error());
  // This test and the primary label test below must both come before remove_node_label, so that a
  // refused label is still on the node when the error is returned.
  if (graph.managed_labels.contains(item.label)) {
    return std::unexpected(fmt::format(
        "label '{}' is managed by the materialized ontology; REMOVE would desynchronize it from the declarations. "
        "Use dematerialize_ontology() to withdraw materialized labels.",
        item.label));
  }
  if (graph.backend.node_type_of(*node) == *label) {
    return std::unexpected(std::string(
        "Cannot remove a node's primary label via REMOVE n:Label; the primary type is immutable \u2014 recreate or "
        "migrate the node to change it."));
  }
  // Removing a label the node does not carry is a success that counts nothing; one that was there
  // counts as one removed property.
  if (dir_graph::remove_node_label(graph, *node, *label)) ++stats.properties_removed;
  return true;
}

RemoveRun remove_edge_property(DirGraph& graph, const EdgeBinding& edge, const std::string& property,
                             MutationStats& stats) {
  if (auto allowed = write_scope::enforce_bound_edge_write_scope(graph, edge); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // Only a relationship for which constrained_edge_type gives a type has its removal checked;
  // nullopt stands for the value that is being taken away.
  if (const auto type = constrained_edge_type(graph, edge.edge)) {
    if (auto refusal = dir_graph::check_rel_property_write(graph, *type, property, std::nullopt)) {
      return std::unexpected(std::move(*refusal));
    }
  }
  const auto key = intern(graph, property);
  if (!key) return std::unexpected(key.error());
  dir_graph::EdgeData* record = graph.backend.edge_weight_mut(edge.edge);
  // No record or no properties means there is nothing to take. The item still counts as run, so
  // the caller clears the disk arenas after it.
  if (record == nullptr || record->properties.empty()) return true;
  record->properties.edit([&](std::vector<storage::KeyValue>& pairs) {
    // erase_if returns how many pairs it dropped, and the counter goes up by one when that is not
    // zero. Other keys keep their order.
    if (std::erase_if(pairs, [&](const storage::KeyValue& pair) { return pair.first == *key; }) != 0) {
      ++stats.properties_removed;
    }
  });
  return true;
}

// One node property removal that passed its checks.
struct NodeRemoval {
  // `property` is the name as the item wrote it and `canonical` the name after alias lookup. Both
  // are views, so the struct must not outlive the item's string or the aliases that
  // remove_from_node holds; `type` is owned.
  std::uint32_t node = 0;
  NodeSite site;
  std::string type;
  std::string_view property;
  std::string_view canonical;
  InternedKey key;
};

// Folds a stored null into "nothing there", so that a property holding Null is treated like an
// absent one: remove_checked then neither counts it nor touches the indices.
std::optional<Value> present(std::optional<Value> value) {
  if (value.has_value() && value->is_null()) return std::nullopt;
  return value;
}

// The title and the "name" property go together: removing either clears both.
std::expected<std::optional<Value>, std::string> take_title(DirGraph& graph, std::uint32_t node) {
  std::optional<Value> previous;
  {
    // The old title has to be read before it is overwritten, and the block ends the query scope
    // before the writes below begin.
    const auto scope = graph.backend.begin_query();
    previous = present(graph.backend.get_node_title(node));
  }
  graph.backend.set_node_title(node, Value::null());
  if (auto removed = graph.backend.remove_node_property(node, InternedKey::from_name("name")); !removed) {
    return std::unexpected(removed.error().message());
  }
  return previous;
}

// Empties the property's cell or entry and gives what it held; none when nothing was there.
std::expected<std::optional<Value>, std::string> take_value(DirGraph& graph, const NodeRemoval& removal) {
  // Tests the canonical name, so a title alias of the type takes the same path as "title" and
  // "name".
  const bool identity_field = removal.canonical == "name" || removal.canonical == "title";
  // A node with a row is tried in the column store first, by writing a null into its cell. When
  // that write reports that it did not happen, control falls through to the backend's own removal
  // below. Title fields skip this step because take_title has to clear two places.
  if (removal.site.row.has_value() && !identity_field) {
    const Value null = Value::null();
    const ColumnWrite write{.type_name = removal.type, .type_key = removal.site.type, .property_key = removal.key,
                            .node = removal.node, .row = *removal.site.row, .value = null};
    if (auto outcome = write_column_master(graph, write, true); outcome.written) return std::move(outcome.previous);
  }
  if (identity_field) return take_title(graph, removal.node);
  auto removed = graph.backend.remove_node_property(removal.node, removal.key);
  if (!removed) return std::unexpected(removed.error().message());
  return present(std::move(*removed));
}

// Expects a removal and a plan that already passed their checks. An error from take_value leaves
// before the counter, the indices and the plan are touched.
Outcome remove_checked(DirGraph& graph, const NodeRemoval& removal, const dir_graph::PropertyWritePlan& plan,
                       MutationStats& stats) {
  dir_graph::note_node_write(graph, removal.node, removal.site.type);
  auto previous = take_value(graph, removal);
  if (!previous) return std::unexpected(std::move(previous.error()));
  // The outer layer of `previous` is failure and the inner one is whether a value was there, hence
  // the double dereference below. The index update needs that old value to know which entry to
  // drop, so it can only run after the take.
  if (previous->has_value()) {
    ++stats.properties_removed;
    dir_graph::update_property_indices_for_remove(graph, removal.type, removal.node, removal.property, **previous);
    write_hooks::note_property_written(graph, removal.node, removal.type, removal.canonical);
  }
  // The plan is applied even when the property held nothing.
  dir_graph::apply_property_write_plan(graph, plan, removal.node);
  return {};
}

Outcome remove_from_node(DirGraph& graph, std::uint32_t node, std::string_view property, MutationStats& stats) {
  const std::optional<NodeSite> site = locate_node(graph, node);
  std::string type = type_name_of(graph, site);
  // The scope is enforced before the test for a missing node, so a refusal by scope wins over the
  // quiet success that a missing node gets.
  if (auto allowed = write_scope::enforce_write_scope(graph, type); !allowed) return allowed;
  if (!site.has_value()) return {};
  const auto aliases = IdentityAliases::for_type(*graph.id_field_aliases, *graph.title_field_aliases, type);
  // Plain "id" was already refused by remove_property; this catches the type's own name for it. If
  // a type declares "sku" as its id field, REMOVE n.sku ends here.
  if (aliases.id_alias == property) {
    return std::unexpected(fmt::format(
        "Cannot REMOVE node id \u2014 it is immutable ('{}' is the id field of node type '{}', so it names the "
        "identity)",
        property, type));
  }
  // Planned with nullopt as the new value while the node is still unchanged, so a violated
  // constraint is reported before anything is written.
  auto plan = dir_graph::plan_property_write(graph, type, node, property, std::nullopt);
  if (!plan) return std::unexpected(plan.error().message());
  const auto key = intern(graph, property);
  if (!key) return std::unexpected(key.error());
  const NodeRemoval removal{.node = node, .site = *site, .type = std::move(type), .property = property,
                            .canonical = aliases.canonical_name(property), .key = *key};
  return remove_checked(graph, removal, *plan, stats);
}

RemoveRun remove_property(DirGraph& graph, const ast::RemoveItem::Property& item, const ResultRow& row,
                        MutationStats& stats) {
  const std::uint32_t* node = row.nodes.get(item.variable);
  // Relationships branch off before the reserved names are tested, so "id" or "type" on a
  // relationship is handled as an ordinary property.
  if (node == nullptr) {
    if (const EdgeBinding* edge = row.relationships.get(item.variable)) {
      return remove_edge_property(graph, *edge, item.property, stats);
    }
  }
  // These refusals do not look at the binding: REMOVE n.id fails even when n is a null write
  // target, where REMOVE n.age would be skipped.
  if (item.property == "id") return std::unexpected(std::string("Cannot REMOVE node id \u2014 it is immutable"));
  if (item.property == "type" || item.property == "label" || item.property == "node_type") {
    return std::unexpected(std::string("Cannot REMOVE node type"));
  }
  if (node == nullptr) return unbound_node(row, item.variable);
  if (auto removed = remove_from_node(graph, *node, item.property, stats); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  return true;
}

RemoveRun run_item(DirGraph& graph, const ast::RemoveItem& item, const ResultRow& row, MutationStats& stats) {
  if (const auto* label = std::get_if<ast::RemoveItem::Label>(&item.kind)) {
    return remove_label(graph, *label, row, stats);
  }
  // std::get throws std::bad_variant_access for any other alternative, so a new kind of item needs
  // its own branch above.
  return remove_property(graph, std::get<ast::RemoveItem::Property>(item.kind), row, stats);
}

}  // namespace

Outcome execute_remove(DirGraph& graph, std::span<const ast::RemoveItem> items, std::span<const ResultRow> rows,
                       MutationStats& stats, const InterruptContext& interrupt) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The row index sets the rhythm of the check, so a long item list on one row runs without a
    // check in between.
    if (auto running = check_interrupt_periodic(interrupt, i); !running) return running;
    for (const ast::RemoveItem& item : items) {
      const RemoveRun ran = run_item(graph, item, rows[i], stats);
      if (!ran) return std::unexpected(ran.error());
      // A skipped item changed nothing and leaves the arenas alone. After one that ran, they are
      // cleared before the next item starts, and a failure to clear them ends the clause too.
      if (!*ran) continue;
      if (auto cleared = clear_disk_arenas(graph); !cleared) return cleared;
    }
  }
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor::write
