/*
 * Declares UNIQUE, NOT NULL, NODE KEY and PROPERTY TYPE constraints on a node type by scanning the
 * nodes stored under it and then writing to the graph's constraint model. The requirement code
 * picks the path, and NODE KEY is composed of the unique and the not-null paths. Scans find nodes
 * through the type index and read values through a property reader; offending nodes become a
 * recorded violation whose message is the error. Helpers that declare property by property keep a
 * list of what they added, so a later failure can take back just that part.
 */
#include "ombrel/graph/languages/cypher/executor/ddl/constraint_install.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using constraints::ConstraintKind;
using constraints::ConstraintViolation;
using constraints::DeclaredType;
using datatypes::Value;
using dir_graph::DirGraph;
using Declared = std::expected<void, std::string>;

// The name every node holds as its primary type, which no scan needs to read.
constexpr std::string_view kTypeField = "type";

// Calls `visit(node)` for each node of the type, in type-index order.
template <class Visit>
void for_each_node_of(const DirGraph& graph, std::string_view label, Visit visit) {
  // A type absent from the index gets no visit, so a constraint on a type without nodes passes its
  // scan.
  const auto nodes = graph.type_indices.get(label);
  if (!nodes.has_value()) return;
  for (const std::uint32_t node : *nodes) visit(node);
}

std::size_t node_count_of(const DirGraph& graph, std::string_view label) {
  const auto nodes = graph.type_indices.get(label);
  return nodes.has_value() ? nodes->size() : 0;
}

// Resolves the property before a scan starts, so a failure becomes text here and not inside the
// per-node loop, which has no way to report one.
std::expected<dir_graph::PropertyReader, std::string> reader_of(DirGraph& graph, std::string_view label,
                                                                std::string_view property) {
  auto reader = graph.property_reader(label, property);
  if (!reader) return std::unexpected(reader.error().message());
  return std::move(*reader);
}

// Only a Boolean true counts. A node with no flag, or with a value of another kind such as the
// string "true", is an ordinary node and has to satisfy NOT NULL.
bool is_provisional(const DirGraph& graph, const dir_graph::PropertyReader& flag, std::uint32_t node) {
  const std::optional<Value> value = dir_graph::read_field(graph, flag, node);
  return value.has_value() && value->is(datatypes::Kind::Boolean) && value->as_boolean();
}

// The nodes of the type, provisional ones aside, without a value for the property.
std::expected<std::uint64_t, std::string> count_missing(DirGraph& graph, std::string_view label,
                                                        std::string_view property) {
  auto reader = reader_of(graph, label, property);
  if (!reader) return std::unexpected(std::move(reader.error()));
  const dir_graph::PropertyReader flag = dir_graph::field_reader(graph, label, "_provisional");
  std::uint64_t missing = 0;
  for_each_node_of(graph, label, [&](std::uint32_t node) {
    if (is_provisional(graph, flag, node)) return;
    const std::optional<Value> value = dir_graph::read_field(graph, *reader, node);
    // An absent value and a stored null both count: of five nodes, one provisional, one lacking
    // the property and one holding null, the result is 2.
    if (!value.has_value() || value->is_null()) ++missing;
  });
  return missing;
}

// Adds the property to the type's required fields (the schema and its entry made when absent)
// and to the NOT NULL declarations; false when it was required already.
bool add_required_field(DirGraph& graph, std::string_view label, std::string_view property) {
  if (!graph.schema_definition.has_value()) graph.schema_definition.emplace();
  // The subscript makes an empty entry for a type that has none, which is why a rollback needs the
  // footprint taken before the first call.
  std::vector<std::string>& fields = graph.schema_definition->node_schemas[std::string(label)].required_fields;
  // A property required already is left alone and reported as false, so no rollback can withdraw a
  // requirement that predates the call.
  if (std::ranges::find(fields, property) != fields.end()) return false;
  fields.emplace_back(property);
  std::ranges::sort(fields);
  graph.ddl_not_null_constraints.emplace(std::string(label), std::string(property));
  return true;
}

// Whether the declared schema and the type's entry in it exist.
struct SchemaFootprint {
  // Both flags must be read before the first declaration, since add_required_field creates the
  // schema and the entry as a side effect.
  bool had_schema = false;
  bool had_entry = false;
};

SchemaFootprint schema_footprint(const DirGraph& graph, std::string_view label) {
  const bool had_schema = graph.schema_definition.has_value();
  return {had_schema, had_schema && graph.schema_definition->node_schemas.contains(std::string(label))};
}

// Withdraws the NOT NULL declarations of `installed`, and the schema entry or the schema itself
// when this call made them and they hold nothing now.
void withdraw_not_null(DirGraph& graph, std::string_view label, std::span<const std::string> installed,
                       SchemaFootprint before) {
  for (const std::string& property : installed) (void)dir_graph::drop_not_null_constraint(graph, label, property);
  if (!graph.schema_definition.has_value()) return;
  auto& schemas = graph.schema_definition->node_schemas;
  const auto entry = schemas.find(std::string(label));
  // An entry that stood before the call stays even if empty, and a new one goes only when it
  // equals a default-constructed definition again.
  if (!before.had_entry && entry != schemas.end() && entry->second == schema::NodeSchemaDefinition{}) {
    schemas.erase(entry);
  }
  // Tested after the entry is erased, because an entry left in the schema would still count as
  // content.
  if (!before.had_schema && *graph.schema_definition == schema::SchemaDefinition{}) graph.schema_definition.reset();
}

// Gives declare_not_null its all-or-nothing behaviour: that function stops at the first failing
// property and leaves the earlier ones declared.
Declared declare_not_null_whole(DirGraph& graph, std::string_view label, std::span<const std::string> properties) {
  const SchemaFootprint before = schema_footprint(graph, label);
  std::vector<std::string> installed;
  Declared declared = declare_not_null(graph, label, properties, installed);
  if (!declared) withdraw_not_null(graph, label, installed, before);
  return declared;
}

// UNIQUE and NOT NULL together; an equal UNIQUE in force before is kept, on failure too.
Declared declare_node_key(DirGraph& graph, std::string_view label, std::span<const std::string> properties) {
  // Looked up before anything is written; after declare_unique an equal key would be found either
  // way, and the rollback could not tell whose it was.
  const bool unique_before = dir_graph::find_unique_key(graph, label, properties).has_value();
  if (!unique_before) {
    if (Declared unique = declare_unique(graph, label, properties); !unique) return unique;
  }
  Declared declared = declare_not_null_whole(graph, label, properties);
  // If (a, b) is unique but two nodes lack b, the UNIQUE built here is dropped again, while one
  // found at the start stays.
  if (!declared && !unique_before) (void)dir_graph::drop_unique_constraint(graph, label, properties);
  return declared;
}

// The nodes whose value of a property does not fit a declared type, and the type name of the
// first of them.
struct TypeOffences {
  std::uint64_t count = 0;
  std::string example;
};

// Counts stored values whose kind the declared type rejects. Provisional nodes are included here,
// unlike in count_missing.
std::expected<TypeOffences, std::string> type_offences(DirGraph& graph, DeclaredType declared,
                                                       std::string_view label, std::string_view property) {
  TypeOffences offences;
  if (property == kTypeField) {
    // Each node's type is a string, so a declared type other than String is broken by all of them:
    // 5 nodes give 5 offences with the example STRING, and a type without nodes gives 0 and
    // passes.
    if (declared != DeclaredType::String) offences = {node_count_of(graph, label), "STRING"};
    return offences;
  }
  auto reader = reader_of(graph, label, property);
  if (!reader) return std::unexpected(std::move(reader.error()));
  for_each_node_of(graph, label, [&](std::uint32_t node) {
    const std::optional<Value> value = dir_graph::read_field(graph, *reader, node);
    // A node without the property does not offend, as PROPERTY TYPE restricts values and not their
    // presence.
    if (!value.has_value() || constraints::accepts(declared, value->kind())) return;
    // The post-increment lets only the first offender in index order, met while the count is still
    // 0, set the example.
    if (offences.count++ == 0) offences.example = constraints::write_time_type_name(value->kind());
  });
  return offences;
}

// A property type this call declared, with the one it replaced.
struct TypeDeclared {
  std::string property;
  std::optional<DeclaredType> previous;
};

void withdraw_property_types(DirGraph& graph, std::string_view label, std::span<const TypeDeclared> installed) {
  for (const TypeDeclared& declared : installed) {
    if (declared.previous.has_value()) {
      // The map holds the new type at this point, so the old one has to be assigned over it; a
      // plain insert would change nothing.
      graph.ddl_property_type_constraints[std::string(label)].insert_or_assign(declared.property, *declared.previous);
    } else {
      (void)dir_graph::drop_property_type_constraint(graph, label, declared.property);
    }
  }
}

Declared declare_property_types(DirGraph& graph, DeclaredType declared, std::string_view label,
                                std::span<const std::string> properties) {
  std::vector<TypeDeclared> installed;
  for (const std::string& property : properties) {
    auto offences = type_offences(graph, declared, label, property);
    // An unreadable property and an offending value both undo the earlier properties first. The
    // current one has not been written yet, so it is not in the list.
    if (!offences || offences->count > 0) withdraw_property_types(graph, label, installed);
    if (!offences) return std::unexpected(std::move(offences.error()));
    if (offences->count > 0) {
      return std::unexpected(dir_graph::record_constraint_violation(
          graph, ConstraintViolation::preexisting_type_mismatch(label, property, constraints::ddl_name(declared),
                                                                offences->example, offences->count)));
    }
    // The previous type has to be read before the next statement overwrites it, or the rollback
    // would restore the new type.
    installed.push_back({property, dir_graph::property_type_for(graph.ddl_property_type_constraints, label, property)});
    graph.ddl_property_type_constraints[std::string(label)].insert_or_assign(property, declared);
  }
  return {};
}

}  // namespace

// A code above the known range also comes out as PropertyType here; install_constraint is what
// refuses it.
ConstraintKind requirement_kind(RequirementCode code) {
  switch (code) {
    case kUniqueRequirement: return ConstraintKind::Unique;
    case kNotNullRequirement: return ConstraintKind::NotNull;
    case kNodeKeyRequirement: return ConstraintKind::NodeKey;
    default: return ConstraintKind::PropertyType;
  }
}

Declared install_constraint(DirGraph& graph, RequirementCode code, std::string_view label,
                            std::span<const std::string> properties) {
  switch (code) {
    case kUniqueRequirement: return declare_unique(graph, label, properties);
    case kNotNullRequirement: return declare_not_null_whole(graph, label, properties);
    case kNodeKeyRequirement: return declare_node_key(graph, label, properties);
    default: break;
  }
  // Codes 8, 9 and 10 returned above, so this refuses 11 and up and leaves only DeclaredType
  // values for the cast below.
  if (code > static_cast<RequirementCode>(DeclaredType::Point)) {
    return std::unexpected(fmt::format("internal: unknown constraint requirement code {}", code));
  }
  return declare_property_types(graph, static_cast<DeclaredType>(code), label, properties);
}

Declared declare_unique(DirGraph& graph, std::string_view label, std::span<const std::string> properties) {
  // A pending rebuild has to finish before the new index is built, and its failure ends the call
  // before any declaration is changed.
  if (auto pending = dir_graph::run_pending_index_rebuild(graph); !pending) {
    return std::unexpected(pending.error().message());
  }
  auto built = dir_graph::build_unique_index(graph, label, properties);
  if (!built) return std::unexpected(built.error().message());
  std::vector<std::string> names(properties.begin(), properties.end());
  // The new index is still a local here, so on duplicates it is simply discarded and the graph's
  // declarations stay as they were.
  if (built->duplicate_count > 0) {
    ConstraintViolation violation{dir_graph::unique_kind_for(graph, label, properties),
                                  constraints::EntityKind::Node, std::string(label), std::move(names),
                                  constraints::PreexistingDuplicates{std::move(built->first_duplicate),
                                                                     built->duplicate_count}};
    return std::unexpected(dir_graph::record_constraint_violation(graph, std::move(violation)));
  }
  // The earlier declaration is removed under its own key. The insertion below replaces only an
  // entry with exactly the new key, and the key list would otherwise name one constraint twice.
  if (auto earlier = dir_graph::find_unique_key(graph, label, properties)) {
    dir_graph::remove_unique_declaration(graph, *earlier);
  }
  dir_graph::TypeProperties key{std::string(label), std::move(names)};
  graph.unique_indices.insert_or_assign(key, std::move(built->index));
  graph.unique_constraint_keys.push_back(key);
  // The type name is moved out only here, after the index map and the key list took their copies.
  // This set stores the normalized properties, while the index key keeps the given order.
  graph.ddl_unique_constraints.emplace(std::move(key.first), constraints::normalize_properties(properties));
  return {};
}

Declared declare_not_null(DirGraph& graph, std::string_view label, std::span<const std::string> properties,
                          std::vector<std::string>& installed) {
  for (const std::string& property : properties) {
    // "type" needs no scan because each node has one, but it is still added to the required fields
    // below.
    if (property != kTypeField) {
      auto missing = count_missing(graph, label, property);
      if (!missing) return std::unexpected(std::move(missing.error()));
      if (*missing > 0) {
        // A gap in the type's primary key is reported as a NODE KEY violation, since that is the
        // rule the user knows it by.
        const ConstraintKind kind = dir_graph::primary_key_for(graph, label) == property ? ConstraintKind::NodeKey
                                                                                         : ConstraintKind::NotNull;
        return std::unexpected(dir_graph::record_constraint_violation(
            graph, ConstraintViolation::preexisting_missing(kind, label, property, *missing)));
      }
    }
    // For (a, b) with b missing on 3 nodes, a is declared and listed before b fails. Had a been
    // required before, the list would stay empty and a would survive the rollback.
    if (add_required_field(graph, label, property)) installed.push_back(property);
  }
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor
