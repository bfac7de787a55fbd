#include "ombrel/graph/languages/cypher/executor/write/create.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/auto_id.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/index_upkeep.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/dir_graph/node_shape_memo.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/dir_graph/type_index_appends.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/dir_graph/write_planning.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/write/identity_fields.hpp"
#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"
#include "ombrel/graph/languages/cypher/executor/periodic_interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/write/create_checks.hpp"
#include "ombrel/graph/languages/cypher/executor/write/create_edge.hpp"
#include "ombrel/graph/languages/cypher/executor/write/detail/created_weight.hpp"
#include "ombrel/graph/languages/cypher/executor/write/live_binding.hpp"
#include "ombrel/graph/write_hooks.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using dir_graph::NamedProperties;
using dir_graph::UniqueClaim;
using storage::InternedKey;
using Check = std::expected<void, std::string>;

// Where one name of a node pattern's property list puts its value, and whether the titles of
// the nodes the value refers to replace the references (for every name but the id's).
struct PropertySlot {
  std::string_view name;  // borrowed from the pattern
  Value* value;           // into the PatternProperties holding the slot
  bool snapshot;
};

// A node pattern's property list laid out once for the rows of a clause: the names that stay
// properties in one map whose values each row overwrites, so that a row allocates neither the
// map nor its names, and the id alias, "id" and title alias entries in holders of their own,
// engaged when the list names them. Holds while the type's aliases do, as they do between the
// rows of one clause. Points into itself: built in place and never moved.
struct PatternProperties {
  PatternProperties() = default;
  PatternProperties(const PatternProperties&) = delete;
  PatternProperties& operator=(const PatternProperties&) = delete;

  IdentityAliases aliases;
  NamedProperties kept;
  std::optional<Value> aliased_id;
  std::optional<Value> plain_id;
  std::optional<Value> aliased_title;
  std::vector<PropertySlot> slots;         // one per distinct name
  std::vector<std::size_t> slot_of_entry;  // the slot each entry of the list writes
};

// What a clause keeps of one node pattern from row to row: what its nodes made sure of in the
// graph, the laid-out property list (absent until the first row, and again after a row whose
// insertion added names of its own, as provenance stamps do) and the appends to its type's list
// in the type index (opened at the first row).
struct NodePatternRun {
  dir_graph::NodeShapeMemo shape;
  std::optional<PatternProperties> properties;
  std::optional<dir_graph::TypeIndexAppends> type_list;
};

// What every node and relationship of one CREATE clause is made with, and the per-element
// node positions of the pattern being created (reused from row to row).
struct CreateRun {
  DirGraph& graph;
  const CypherExecutor& executor;
  MutationStats& stats;
  std::vector<std::optional<std::uint32_t>> created;
  bool refuse_redeclared;  // a bound variable given labels or properties, or standing alone, is refused
  std::unordered_map<const ast::CreateNodePattern*, NodePatternRun> node_patterns;
};

// The holder of `name` when it is an identity entry, in the order a node's identity is taken
// out of its properties: the id alias's, then "id"'s, then the title alias's; else null.
std::optional<Value>* identity_holder(PatternProperties& layout, std::string_view name) {
  if (layout.aliases.id_alias == name) return &layout.aliased_id;
  if (name == "id") return &layout.plain_id;
  if (layout.aliases.title_alias == name) return &layout.aliased_title;
  return nullptr;
}

// The place of `name`'s value: its engaged identity holder, taking the name out of the map,
// else its entry in the map.
Value* place_of(PatternProperties& layout, const std::string& name) {
  std::optional<Value>* identity = identity_holder(layout, name);
  if (identity == nullptr) return &layout.kept.find(name)->second;
  layout.kept.erase(name);
  return &identity->emplace(Value::null());
}

// Lays `list` out in `layout`. The map gets every name in list order and then loses the
// identity entries, as the map of a list built and then rid of them would, so that it keeps
// the order of that map.
void lay_out(PatternProperties& layout, const ast::PropertyList& list, IdentityAliases aliases) {
  layout.aliases = std::move(aliases);
  layout.kept.reserve(list.size());
  for (const auto& [name, expression] : list) layout.kept.try_emplace(name, Value::null());
  for (const auto& [name, expression] : list) {
    auto known = std::find_if(layout.slots.begin(), layout.slots.end(),
                              [&](const PropertySlot& slot) { return slot.name == name; });
    if (known == layout.slots.end()) {
      layout.slots.push_back(
          {.name = name, .value = place_of(layout, name), .snapshot = layout.aliases.canonical_name(name) != "id"});
      known = layout.slots.end() - 1;
    }
    layout.slot_of_entry.push_back(static_cast<std::size_t>(known - layout.slots.begin()));
  }
}

// Evaluates the list's entries on `row` in order into their places (of two entries with one
// name the later wins), then gives the values that ask for it the titles of the nodes they
// refer to, read in one query scope.
Check fill_properties(const CreateRun& run, const ast::PropertyList& list, PatternProperties& layout,
                      const ResultRow& row) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto value = run.executor.evaluate_expression(list[i].second, row);
    if (!value) return std::unexpected(std::move(value.error()));
    *layout.slots[layout.slot_of_entry[i]].value = std::move(*value);
  }
  const auto scope = run.graph.backend.begin_query();
  storage::backend::Resolver resolver(run.graph.backend);
  for (const PropertySlot& slot : layout.slots) {
    if (!slot.snapshot) continue;
    if (auto resolved = resolver.value(*slot.value)) *slot.value = std::move(*resolved);
  }
  return {};
}

// The pattern's property list as `state` keeps it, laid out first when it has none.
PatternProperties& laid_out_properties(const DirGraph& graph, const ast::CreateNodePattern& pattern,
                                       std::string_view type, NodePatternRun& state) {
  if (!state.properties) {
    lay_out(state.properties.emplace(), pattern.properties,
            IdentityAliases::for_type(*graph.id_field_aliases, *graph.title_field_aliases, type));
  }
  return *state.properties;
}

// The next automatic id: at least the counter and the storage's node bound.
Value automatic_id(DirGraph& graph) {
  const std::uint32_t id = std::max(graph.next_auto_id, graph.backend.node_slot_bound());
  graph.next_auto_id = dir_graph::auto_id_after(id);
  return Value::unique_id(id);
}

// The node's id: the id alias's entry or "id" (equal when both are given), else an automatic
// one. A given id raises the automatic id counter past itself.
std::expected<Value, std::string> take_identity(DirGraph& graph, std::string_view type,
                                                const IdentityAliases& aliases, std::optional<Value> aliased,
                                                std::optional<Value> plain) {
  if (aliased && plain && !(*aliased == *plain)) {
    return std::unexpected(fmt::format(
        "CREATE gives node type '{}' two different identities: '{}' is its declared id field (value {}) and 'id' is "
        "the identity spelling every type accepts (value {}). Both name the same field, so supply one of them.",
        type, *aliases.id_alias, datatypes::raw_string(*aliased), datatypes::raw_string(*plain)));
  }
  if (!aliased && !plain) return automatic_id(graph);
  Value id = aliased ? std::move(*aliased) : std::move(*plain);
  if (const auto counted = dir_graph::counted_id(id)) {
    graph.next_auto_id = std::max(graph.next_auto_id, dir_graph::auto_id_after(*counted));
  }
  return id;
}

// The title alias's entry, else a copy of "title", else of "name"; else the type and the node
// bound, which counts as no title given. A written "title" wins over "name", so the value the
// user wrote under that name is the one read back.
void assign_title(const DirGraph& graph, NewNode& node, std::optional<Value> aliased) {
  if (aliased) {
    node.title = std::move(*aliased);
    node.title_given = true;
    return;
  }
  for (const std::string name : {"title", "name"}) {
    if (const auto found = node.properties.find(name); found != node.properties.end()) {
      node.title = found->second;
      node.title_given = true;
      return;
    }
  }
  std::string made_up(node.node_type);
  made_up += '_';
  made_up += std::to_string(graph.backend.node_slot_bound());
  node.title = Value::string(std::move(made_up));
}

// The type's list in the type index (with its undo record), the id, property and unique indexes
// and the type's metadata entry learn of the new node.
void index_new_node(DirGraph& graph, dir_graph::TypeIndexAppends& type_list, std::string_view type, const Value& id,
                    std::uint32_t node, std::vector<UniqueClaim> claims) {
  type_list.push(node);
  write_hooks::note_node_created(graph, node, type);
  dir_graph::note_node_made(graph, node, type);
  if (graph.id_indices.contains_key(type)) {
    graph.id_indices.entry_or_default(type).insert(id, node);
  } else {
    (void)graph.id_indices.remove(type);
  }
  dir_graph::update_property_indices_for_add(graph, type, node);
  if (!claims.empty()) {
    dir_graph::apply_property_write_plan(graph, {.old_claims = {}, .new_claims = std::move(claims)}, node);
  }
  if (!graph.node_type_metadata->contains(type)) dir_graph::node_type_metadata_mut(graph).try_emplace(std::string(type));
}

// The pattern's further labels, then the ontology ancestors of the type when labels are stamped.
Check add_labels(DirGraph& graph, const ast::CreateNodePattern& pattern, std::string_view type, std::uint32_t node) {
  for (const std::string& label : pattern.extra_labels) {
    const InternedKey key = InternedKey::from_name(label);
    if (auto registered = graph.interner.try_register(key, label); !registered) {
      return std::unexpected(registered.error().message());
    }
    (void)dir_graph::add_node_label(graph, node, key);
  }
  if (graph.managed_labels.empty()) return {};
  const auto closure = graph.ontology_closures.find(InternedKey::from_name(type));
  if (closure == graph.ontology_closures.end()) return {};
  for (const InternedKey ancestor : closure->second) (void)dir_graph::add_node_label(graph, node, ancestor);
  return {};
}

std::expected<std::uint32_t, std::string> create_node(CreateRun& run, const ast::CreateNodePattern& pattern,
                                                      const ResultRow& row) {
  const std::string_view type = pattern.label ? std::string_view(*pattern.label) : "Node";
  NodePatternRun& state = run.node_patterns[&pattern];
  PatternProperties& layout = laid_out_properties(run.graph, pattern, type, state);
  if (auto filled = fill_properties(run, pattern.properties, layout, row); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  auto id = take_identity(run.graph, type, layout.aliases, std::move(layout.aliased_id), std::move(layout.plain_id));
  if (!id) return std::unexpected(std::move(id.error()));
  NewNode node{.node_type = type, .aliases = layout.aliases, .id = std::move(*id), .title = Value::null(),
               .title_given = false, .properties = layout.kept};
  assign_title(run.graph, node, std::move(layout.aliased_title));
  // A column another graph shares is copied whole before it takes the row, and the copy stays.
  const std::uint64_t kept = detail::kCreatedNodeBytes + detail::property_bytes(node.properties) +
                             dir_graph::node_copy_allocation(run.graph, type);
  if (auto held = run.executor.budget->hold_bytes(kept, detail::kCreateLabel); !held) {
    return std::unexpected(std::move(held.error()));
  }
  auto claims = check_new_node(run.graph, node);
  if (!claims) return std::unexpected(std::move(claims.error()));
  // A text column that lacks room copies itself whole into a buffer twice its size: charged
  // while both are held, the growth is refused before it is allocated, not after.
  const std::uint64_t regrowth = dir_graph::node_push_allocation(run.graph, type, layout.kept);
  if (regrowth > 0) {
    if (auto held = run.executor.budget->hold_bytes(regrowth, detail::kCreateLabel); !held) {
      return std::unexpected(std::move(held.error()));
    }
  }
  const std::size_t names = layout.kept.size();
  const auto position = dir_graph::insert_node_routed_keeping_names(run.graph, node.id, std::move(node.title), type,
                                                                    layout.kept, state.shape);
  if (regrowth > 0) run.executor.budget->release_bytes(regrowth);
  if (!position) return std::unexpected(position.error().message());
  if (!state.type_list) state.type_list.emplace(run.graph, type);
  index_new_node(run.graph, *state.type_list, type, node.id, *position, std::move(*claims));
  if (auto labelled = add_labels(run.graph, pattern, type, *position); !labelled) {
    return std::unexpected(std::move(labelled.error()));
  }
  ++run.stats.nodes_created;
  // Provenance stamps gave the map names of their own: the next row lays the list out afresh.
  if (layout.kept.size() != names) state.properties.reset();
  return *position;
}

// The node a bound element stands for; none when its variable is unbound. A node deleted
// earlier in the statement is refused, so its freed slot is never reached through the old
// name; so is a redeclared one (labels, properties, or a lone pattern) when the clause
// refuses those.
std::expected<std::optional<std::uint32_t>, std::string> bound_node(const CreateRun& run,
                                                                    const ast::CreatePattern& pattern,
                                                                    const ast::CreateNodePattern& node,
                                                                    const ResultRow& row) {
  const auto bound = live_bound_node(run.graph, node.variable, row);
  if (!bound || !*bound) return bound;
  const bool redeclared = node.label || !node.extra_labels.empty() || !node.properties.empty() ||
                          pattern.elements.size() == 1;
  if (run.refuse_redeclared && redeclared) {
    return std::unexpected(fmt::format(
        "Variable '{}' is already bound, so CREATE cannot create it again or give it labels or properties; use SET "
        "to change a bound node",
        *node.variable));
  }
  return bound;
}

// Creates the pattern's unbound nodes, in order, and binds their variables; a variable met
// again after its node was made here is reused.
Check create_pattern_nodes(CreateRun& run, const ast::CreatePattern& pattern, ResultRow& row) {
  for (std::size_t i = 0; i < pattern.elements.size(); ++i) {
    const auto* node = std::get_if<ast::CreateNodePattern>(&pattern.elements[i].kind);
    if (node == nullptr || run.created[i]) continue;
    const auto bound = bound_node(run, pattern, *node, row);
    if (!bound) return std::unexpected(bound.error());
    if (*bound) {
      run.created[i] = **bound;
      continue;
    }
    const auto made = create_node(run, *node, row);
    if (!made) return std::unexpected(made.error());
    run.created[i] = *made;
    if (node->variable) row.nodes.insert(*node->variable, *made);
  }
  return {};
}

// The bound nodes first, all checked before anything is created (a new node may take the slot
// of a deleted one), then the other nodes, then the relationships over the odd positions.
Check create_pattern(CreateRun& run, const ast::CreatePattern& pattern, ResultRow& row) {
  run.created.assign(pattern.elements.size(), std::nullopt);
  for (std::size_t i = 0; i < pattern.elements.size(); ++i) {
    const auto* node = std::get_if<ast::CreateNodePattern>(&pattern.elements[i].kind);
    if (node == nullptr) continue;
    const auto bound = bound_node(run, pattern, *node, row);
    if (!bound) return std::unexpected(bound.error());
    run.created[i] = *bound;
  }
  if (auto made = create_pattern_nodes(run, pattern, row); !made) return made;
  const PatternNodes nodes{.elements = pattern.elements, .created = run.created};
  for (std::size_t i = 1; i < pattern.elements.size(); i += 2) {
    if (!std::holds_alternative<ast::CreateEdgePattern>(pattern.elements[i].kind)) continue;
    if (auto linked = create_relationship(run.graph, run.executor, nodes, i, row, run.stats); !linked) return linked;
  }
  return {};
}

// Once relationships exist: drops the relationship statistics and builds a disk graph's
// pending adjacency, so that what reads the graph next sees them.
Check settle_relationships(DirGraph& graph, const MutationStats& stats) {
  if (stats.relationships_created == 0) return {};
  dir_graph::invalidate_edge_type_counts_cache(graph);
  if (auto built = graph.ensure_disk_edges_built(); !built) return std::unexpected(built.error());
  return {};
}

// One row: the check of `memory`, the statement's, that the row samples, then each pattern in
// order.
[[gnu::always_inline]] inline Check create_row(CreateRun& run, const core::budget::MemoryBudget& memory,
                                             std::span<const ast::CreatePattern> patterns, ResultRow& row) {
  if (auto within = memory.check(detail::kCreateLabel); !within) return std::unexpected(std::move(within.error()));
  for (const ast::CreatePattern& pattern : patterns) {
    if (auto made = create_pattern(run, pattern, row); !made) return made;
  }
  return {};
}

std::expected<ResultSet, std::string> run_create(DirGraph& graph, std::span<const ast::CreatePattern> patterns,
                                                 ResultSet rows, const CypherExecutor& executor, MutationStats& stats,
                                                 const InterruptContext& interrupt) {
  CreateRun run{.graph = graph, .executor = executor, .stats = stats, .created = {},
                .refuse_redeclared = true, .node_patterns = {}};
  const core::budget::MemoryBudget& memory = executor.budget->memory();
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    if (auto running = check_interrupt_periodic(interrupt, i); !running) return std::unexpected(running.error());
    if (auto made = create_row(run, memory, patterns, rows.rows[i]); !made) return std::unexpected(made.error());
  }
  if (auto settled = settle_relationships(graph, stats); !settled) return std::unexpected(settled.error());
  return rows;
}

}  // namespace

std::expected<ResultSet, std::string> execute_create(DirGraph& graph, std::span<const ast::CreatePattern> patterns,
                                                     ResultSet rows, const param::QueryValueMap& params,
                                                     MutationStats& stats, const InterruptContext& interrupt,
                                                     const std::shared_ptr<budget::ExecutionBudget>& budget) {
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt, budget);
  return run_create(graph, patterns, std::move(rows), executor, stats, interrupt);
}

struct MergeCreation::State {
  CreateRun run;
  const ast::CreatePattern& pattern;
};

MergeCreation::MergeCreation(DirGraph& graph, const ast::CreatePattern& pattern, const CypherExecutor& executor,
                             MutationStats& stats)
    : state_(std::make_unique<State>(State{
          .run = CreateRun{.graph = graph, .executor = executor, .stats = stats, .created = {},
                           .refuse_redeclared = false, .node_patterns = {}},
          .pattern = pattern})) {}

MergeCreation::~MergeCreation() = default;

Check MergeCreation::create_on(ResultRow& row) {
  const core::budget::MemoryBudget& memory = state_->run.executor.budget->memory();
  if (auto made = create_row(state_->run, memory, std::span(&state_->pattern, 1), row); !made) return made;
  return settle_relationships(state_->run.graph, state_->run.stats);
}

}  // namespace ombrel::graph::languages::cypher::executor::write
