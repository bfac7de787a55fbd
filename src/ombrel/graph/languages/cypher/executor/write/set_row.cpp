#include "ombrel/graph/languages/cypher/executor/write/set_row.hpp"

#include <cassert>
#include <optional>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/index_upkeep.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/dir_graph/property_shapes.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/dir_graph/write_planning.hpp"
#include "ombrel/graph/languages/cypher/executor/write/columnar_write.hpp"
#include "ombrel/graph/languages/cypher/executor/values/disk_arenas.hpp"
#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_scope.hpp"
#include "ombrel/graph/write_hooks.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
using Outcome = std::expected<void, std::string>;

const TypeFacts& type_facts(const DirGraph& graph, SetMemos& memos, InternedKey type) {
  const auto [found, inserted] = memos.types.try_emplace(type);
  if (!inserted) return found->second;
  const auto name = graph.interner.try_resolve(type);
  assert(name.has_value() && "every stored node type is registered");
  TypeFacts& facts = found->second;
  facts.name = std::string(name.value_or(""));
  facts.aliases = IdentityAliases::for_type(*graph.id_field_aliases, *graph.title_field_aliases, facts.name);
  facts.has_user_indexes = dir_graph::type_has_user_indexes(graph, facts.name);
  facts.auto_timestamp = dir_graph::auto_timestamp_for_node_type(graph, facts.name);
  return facts;
}

std::string immutable_id_text(std::string_view field, std::string_view type) {
  return fmt::format(
      "Cannot SET node id \u2014 it is immutable ('{}' is the id field of node type '{}', so it names the identity)",
      field, type);
}

// The field the property names: "title" for the title alias and "title", else the property.
std::expected<std::string_view, std::string> canonical_for_set(const TypeFacts& type, std::string_view property) {
  if (type.aliases.id_alias == property) return std::unexpected(immutable_id_text(property, type.name));
  if (type.aliases.title_alias == property) return "title";
  if (property == "id") return std::unexpected(immutable_id_text("id", type.name));
  return property;
}

std::optional<Value> present(std::optional<storage::CowValue> field) {
  if (!field.has_value() || (*field)->is_null()) return std::nullopt;
  return std::move(*field).into_owned();
}

// What the indexes hold for the field now: "name" falls back on the title.
std::optional<Value> old_field_value(const DirGraph& graph, std::uint32_t node, std::string_view canonical) {
  const auto scope = graph.backend.begin_query();
  const auto view = graph.backend.node_view(node);
  if (!view.has_value()) return std::nullopt;
  if (canonical == "title") return present(view->title());
  auto stored = present(view->get_property(canonical));
  if (stored.has_value() || canonical != "name") return stored;
  return present(view->title());
}

Outcome check_shape(const DirGraph& graph, const TypeFacts& type, std::string_view property, const Value& value) {
  if (graph.property_shapes.empty() || value.is_null()) return {};
  const auto shape = dir_graph::shape_for(graph, type.name, property);
  if (!shape.has_value()) return {};
  if (auto refusal = shape->check_at(property, value)) return std::unexpected(std::move(*refusal));
  return {};
}

// How an assignment meets the memo of its (type, property).
struct PropertySighting {
  InternedKey key;
  std::string_view kind_name;  // the value's kind (static text)
  bool first = false;         // the clause's first assignment of the pair
  bool metadata_due = false;  // the type metadata is to record the value's kind
};

std::expected<PropertySighting, std::string> sight_property(DirGraph& graph, SetMemos& memos, InternedKey type,
                                                            std::string_view property, std::string_view kind) {
  if (const auto found = memos.properties.find(TypePropertyView{type, property}); found != memos.properties.end()) {
    PropertyFacts& facts = found->second;
    const bool changed = facts.kind_name != kind;
    facts.kind_name = kind;
    return PropertySighting{.key = facts.key, .kind_name = kind, .first = false, .metadata_due = changed};
  }
  auto key = graph.interner.get_or_intern(property);
  if (!key) return std::unexpected(key.error().message());
  memos.properties.emplace(std::pair{type, std::string(property)}, PropertyFacts{.kind_name = kind, .key = *key});
  return PropertySighting{.key = *key, .kind_name = kind, .first = true, .metadata_due = true};
}

// One assignment that passed every check, with what its write and upkeep need.
struct CheckedAssignment {
  std::uint32_t node = 0;
  std::string_view property;
  std::string_view canonical;
  NodeSite site;
  const TypeFacts& type;
  std::optional<Value> old;  // read only for a type with user indexes
  dir_graph::PropertyWritePlan plan;
  PropertySighting sighting;
  bool replaces_title = false;  // NodePropertyAssignment::replaces_title
};

// Every refusal of an assignment, before anything is written; none for a missing node.
std::expected<std::optional<CheckedAssignment>, std::string> check_assignment(DirGraph& graph, SetMemos& memos,
                                                                              std::string_view property,
                                                                              std::uint32_t node,
                                                                              const std::optional<Value>& value) {
  const auto site = locate_node(graph, node);
  if (!site.has_value()) return std::nullopt;
  const TypeFacts& type = type_facts(graph, memos, site->type);
  const auto canonical = canonical_for_set(type, property);
  if (!canonical) return std::unexpected(canonical.error());
  std::optional<Value> old;
  if (type.has_user_indexes) old = old_field_value(graph, node, *canonical);
  if (auto allowed = write_scope::enforce_write_scope(graph, type.name); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  if (auto fits = check_shape(graph, type, property, *value); !fits) return std::unexpected(std::move(fits.error()));
  auto plan = dir_graph::plan_property_write(graph, type.name, node, property, value);
  if (!plan) return std::unexpected(plan.error().message());
  auto sighting = sight_property(graph, memos, site->type, property, value->type_name());
  if (!sighting) return std::unexpected(std::move(sighting.error()));
  return CheckedAssignment{.node = node, .property = property, .canonical = *canonical, .site = *site, .type = type,
                           .old = std::move(old), .plan = std::move(*plan), .sighting = *sighting};
}

bool takes_column_road(const CheckedAssignment& checked) {
  return checked.site.row.has_value() && checked.canonical != "name" && checked.canonical != "title";
}

// Whether a name written to the node also gives it its title: the node has no title, or one
// that mirrors its stored name, or, without a stored name, one that was never written as the
// property "title" (made up, loaded, or the id). A title written apart from the name, before
// it or after, is the node's own and stays.
bool name_gives_title(const DirGraph& graph, const CheckedAssignment& checked) {
  if (checked.replaces_title) return true;
  const auto scope = graph.backend.begin_query();
  const auto view = graph.backend.node_view(checked.node);
  if (!view.has_value()) return false;
  const auto title = present(view->title());
  if (!title.has_value()) return true;
  if (const auto name = present(view->get_property("name"))) return name == title;
  return !present(view->get_property("title")).has_value();
}

// The storage's own write: "title" is the node's title, "name" the property and, where
// name_gives_title, the title too.
std::expected<void, std::string> store_in_record(DirGraph& graph, const CheckedAssignment& checked, Value value) {
  storage::backend::GraphBackend& backend = graph.backend;
  if (checked.canonical == "title") {
    backend.set_node_title(checked.node, std::move(value));
    return {};
  }
  if (checked.canonical == "name" && name_gives_title(graph, checked)) backend.set_node_title(checked.node, value);
  if (auto written = backend.set_node_property(checked.node, checked.sighting.key, std::move(value)); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

std::expected<void, std::string> store_value(DirGraph& graph, const CheckedAssignment& checked, Value& value) {
  if (takes_column_road(checked)) {
    const ColumnWrite write{.type_name = checked.type.name, .type_key = checked.site.type,
                            .property_key = checked.sighting.key, .node = checked.node, .row = *checked.site.row,
                            .value = value};
    if (write_column_master(graph, write, false).written) return {};
  }
  // The indexes read the value after the write; without them the storage takes it.
  return store_in_record(graph, checked, checked.type.has_user_indexes ? value : std::move(value));
}

// Everything that follows the stored value: the type schema, indexes, freshness, unique
// claims, metadata and the provenance queue. `value` is read only for the indexes.
std::expected<void, std::string> keep_up(DirGraph& graph, const CheckedAssignment& checked, const Value& value,
                                         SetMemos& memos, PendingNodeStamps& pending_node_stamps) {
  const std::string& type = checked.type.name;
  if (checked.sighting.first && checked.canonical != "title") {
    // A type with a column schema lists every property its nodes were given.
    if (auto grown = dir_graph::grow_type_schema(graph, type, checked.sighting.key); !grown) {
      return std::unexpected(grown.error().message());
    }
  }
  if (checked.type.has_user_indexes) {
    dir_graph::update_property_indices_for_set(graph, type, checked.node, checked.property, checked.old, value);
  }
  write_hooks::note_property_written(graph, checked.node, type, checked.canonical);
  dir_graph::apply_property_write_plan(graph, checked.plan, checked.node);
  // A type whose properties were never recorded gets no entry from one assignment: an entry
  // naming only the assigned property would have the schema check refuse every other property
  // the type's nodes hold.
  if (checked.sighting.metadata_due && graph.node_type_metadata->contains(type)) {
    const dir_graph::PropertyTypes kind{{std::string(checked.property), std::string(checked.sighting.kind_name)}};
    dir_graph::upsert_node_type_metadata(graph, type, kind);
    ++memos.metadata_upserts;
  }
  if (checked.type.auto_timestamp && checked.property != "updated_at") pending_node_stamps.emplace(checked.node, type);
  return {};
}

}  // namespace

std::expected<void, std::string> apply_node_property_set(DirGraph& graph, NodePropertyAssignment assignment,
                                                         SetMemos& memos, MutationStats& stats,
                                                         PendingNodeStamps& pending_node_stamps) {
  // The plan takes the value as an optional: held as one from the start, it is never copied.
  std::optional<Value> value(std::move(assignment.value));
  storage::backend::snapshot_property_values(graph.backend, *value);
  auto checked = check_assignment(graph, memos, assignment.property, assignment.node, value);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (!checked->has_value()) return {};
  (*checked)->replaces_title = assignment.replaces_title;
  dir_graph::note_node_write(graph, (*checked)->node, (*checked)->site.type);
  if (auto stored = store_value(graph, **checked, *value); !stored) return stored;
  ++stats.properties_set;
  if (auto cleared = clear_disk_arenas(graph); !cleared) return cleared;
  return keep_up(graph, **checked, *value, memos, pending_node_stamps);
}

}  // namespace ombrel::graph::languages::cypher::executor
