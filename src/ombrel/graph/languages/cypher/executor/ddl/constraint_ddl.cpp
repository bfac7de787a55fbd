/*
 * Runs CREATE CONSTRAINT and DROP CONSTRAINT for node labels and relationship types. A create
 * passes the write-scope check, the translation of its requirement, the name check and the
 * already-declared check before any constraint is installed; declared() then registers the name,
 * journals the declaration and counts it. A drop turns the name into a DropTarget, withdraws what
 * backs it, forgets the name and journals the removal. Both work on the graph's constraint stores
 * and its name registry, and refusals come back as error text.
 */
#include "ombrel/graph/languages/cypher/executor/ddl/constraint_ddl.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/overloaded.hpp"
#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/rel_constraints.hpp"
#include "ombrel/graph/introspection/constraint_listing.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_scope.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using constraints::ConstraintKind;
using constraints::DeclaredType;
using constraints::EntityKind;
using dir_graph::DirGraph;
using Counted = std::expected<MutationStats, std::string>;
using Requirement = ast::ConstraintRequirement;

// Both create paths return this early, because the all-properties tests further down are true for
// an empty list and would report a constraint on nothing as already in force.
constexpr std::string_view kNoProperty = "CREATE CONSTRAINT requires at least one property";

// "BOOLEAN, STRING, ..., POINT": the declared types a PROPERTY TYPE constraint can demand.
std::string declared_type_names() {
  // Built from kDeclaredTypes, so the node and relationship refusals that quote it follow that
  // list without a second copy to maintain.
  std::vector<std::string_view> names;
  for (const DeclaredType type : constraints::kDeclaredTypes) names.push_back(constraints::ddl_name(type));
  return fmt::format("{}", fmt::join(names, ", "));
}

// Answers a create whose constraint already holds. With IF NOT EXISTS the callers return the empty
// stats directly, so a new name given in that statement is neither registered nor journaled.
Counted in_force(bool if_not_exists, ConstraintKind kind, std::string_view type,
                 std::span<const std::string> properties) {
  if (if_not_exists) return MutationStats{};
  return std::unexpected(fmt::format(
      "a {} constraint on {} already exists. Add IF NOT EXISTS to make this statement a no-op, or DROP it first.",
      constraints::kind_name(kind, EntityKind::Node), constraints::descriptor(type, properties)));
}

// Names the declaration when the statement gave a name, journals it and counts it.
MutationStats declared(DirGraph& graph, const ast::CreateConstraint& constraint, EntityKind entity,
                       std::string_view type, ConstraintKind kind, std::optional<DeclaredType> declared_type) {
  // Callers get here after the constraint is installed, so a failed installation leaves no name
  // behind. An unnamed declaration skips the registry but is still journaled.
  if (constraint.name.has_value()) {
    dir_graph::register_constraint_name(graph, *constraint.name,
                                        {kind, entity, std::string(type), constraint.properties});
  }
  // The trailing true marks a declaration; execute_drop_constraint sends the same kind of record
  // with false for a withdrawal.
  dir_graph::note_constraint_declaration(graph.backend,
                                         {.name = constraint.name,
                                          .type_name = type,
                                          .properties = constraint.properties,
                                          .declared_type = declared_type,
                                          .kind = kind,
                                          .entity = entity},
                                         true);
  // A statement counts as one constraint however many properties it lists: NOT NULL over a and b
  // adds 1, not 2.
  MutationStats stats;
  stats.constraints_added = 1;
  return stats;
}

// The property is quoted as the statement wrote it, which may be an alias of id. Doubled braces
// are fmt's escape for literal ones, so for label Person the hint prints define_schema({'nodes':
// {'Person': {'primary_key': 'id'}}}).
std::string structural_id_refusal(std::string_view property, std::string_view label) {
  return fmt::format(
      "CREATE CONSTRAINT ... IS UNIQUE on '{0}' is not supported: it resolves to the structural 'id' field rather "
      "than a stored property, so the unique secondary index would never see the write and the constraint would "
      "admit duplicates while reporting success. Identity uniqueness is enforced by declaring the node type's "
      "primary key \u2014 `define_schema({{'nodes': {{'{1}': {{'primary_key': 'id'}}}}}})` \u2014 which probes the "
      "per-type id index on every write path. `MERGE` is the idempotent alternative to CREATE.",
      property, label);
}

// Chosen for the id and title fields, where the type check would run and fail; the text after it
// is for the type field, where no check would run at all.
constexpr std::string_view kRejectsEveryWrite =
    "every write supplies that field with its own type, so the constraint would reject every subsequent write to "
    "this node type";
constexpr std::string_view kEnforcesNothing =
    "the primary type is not a stored property, so no write path can check it and the constraint would report "
    "success while enforcing nothing";

std::string structural_type_refusal(DeclaredType requested, std::string_view property, std::string_view field,
                                    std::string_view explanation) {
  // Must agree with the tests in structural_type_conflict: INTEGER for id, STRING for title and
  // type. Asking for STRING on id therefore yields "always INTEGER" and the advice to declare
  // INTEGER.
  const std::string_view field_type = field == "id" ? "INTEGER" : "STRING";
  return fmt::format(
      "CREATE CONSTRAINT ... IS :: {} on '{}' is not supported: it resolves to the structural '{}' field, which is "
      "always {} \u2014 {}. Constrain a stored property instead, or declare {} if the structural field is what you "
      "meant.",
      constraints::ddl_name(requested), property, field, field_type, explanation, field_type);
}

// The refusal of a type that a structural field can never satisfy; nothing for a stored
// property or a fitting type.
std::optional<std::string> structural_type_conflict(const DirGraph& graph, std::string_view label,
                                                    std::string_view property, DeclaredType requested) {
  // The alias is resolved first, so a property that maps onto id, title or type is judged by the
  // field it lands on and not by its name in the statement.
  const std::string_view field = graph.resolve_alias(label, property);
  if (field == "id" && requested != DeclaredType::Integer) {
    return structural_type_refusal(requested, property, field, kRejectsEveryWrite);
  }
  if (field == "title" && requested != DeclaredType::String) {
    return structural_type_refusal(requested, property, field, kRejectsEveryWrite);
  }
  if (field == "type" && requested != DeclaredType::String) {
    return structural_type_refusal(requested, property, field, kEnforcesNothing);
  }
  return std::nullopt;
}

// The type text must name a declared type before the properties are looked at. The first
// structural conflict ends the loop, so a statement with several conflicting properties reports
// the earliest one.
std::expected<RequirementCode, std::string> property_type_code(const DirGraph& graph, std::string_view label,
                                                               std::span<const std::string> properties,
                                                               std::string_view type_text) {
  const std::optional<DeclaredType> declared = constraints::resolve_declared_type(type_text);
  if (!declared.has_value()) return std::unexpected(unsupported_property_type_message(label, properties, type_text));
  for (const std::string& property : properties) {
    if (auto conflict = structural_type_conflict(graph, label, property, *declared)) {
      return std::unexpected(std::move(*conflict));
    }
  }
  // The declared type itself becomes the code. create_node_constraint casts it back for the
  // PropertyType kind, and constraint_is_declared takes codes outside its three named ones as
  // declared types, so the enumerator values must not collide with those three constants.
  return static_cast<RequirementCode>(*declared);
}

// UNIQUE and NODE KEY cannot rest on the structural id, which no unique index sees.
std::expected<RequirementCode, std::string> uniqueness_code(const DirGraph& graph, std::string_view label,
                                                            std::span<const std::string> properties,
                                                            RequirementCode code) {
  // One id among the properties is enough to refuse: UNIQUE on (id, email) fails just like UNIQUE
  // on id.
  for (const std::string& property : properties) {
    if (graph.resolve_alias(label, property) == "id") return std::unexpected(structural_id_refusal(property, label));
  }
  return code;
}

// Picks the check that fits the requirement and returns its code, reading the graph without
// changing it. NOT NULL passes with no look at the properties, since the refusals here concern
// uniqueness and declared types.
std::expected<RequirementCode, std::string> node_requirement_code(const DirGraph& graph, std::string_view label,
                                                                  const ast::CreateConstraint& constraint) {
  using Code = std::expected<RequirementCode, std::string>;
  const std::span<const std::string> properties = constraint.properties;
  return std::visit(
      common::Overloaded{
          [&](const Requirement::Unique&) { return uniqueness_code(graph, label, properties, kUniqueRequirement); },
          [&](const Requirement::Key&) { return uniqueness_code(graph, label, properties, kNodeKeyRequirement); },
          [](const Requirement::NotNull&) -> Code { return kNotNullRequirement; },
          [&](const Requirement::PropertyType& typed) {
            return property_type_code(graph, label, properties, typed.type);
          },
      },
      constraint.requirement.kind);
}

// The refusals come before the installation, so a statement rejected by them leaves the constraint
// stores and the name registry as they were.
Counted create_node_constraint(DirGraph& graph, const ast::CreateConstraint& constraint, std::string_view label) {
  if (auto scoped = write_scope::enforce_write_scope(graph, label); !scoped) {
    return std::unexpected(std::move(scoped.error()));
  }
  if (constraint.properties.empty()) return std::unexpected(std::string(kNoProperty));
  const auto code = node_requirement_code(graph, label, constraint);
  if (!code) return std::unexpected(code.error());
  // Checked ahead of the already-declared test, so a name taken by a constraint on another target
  // is an error even under IF NOT EXISTS.
  if (constraint.name.has_value()) {
    if (auto free = reject_name_collision(graph, *constraint.name, EntityKind::Node, label, constraint.properties);
        !free) {
      return std::unexpected(std::move(free.error()));
    }
  }
  const ConstraintKind kind = requirement_kind(*code);
  // Has to come before the installation: a repeat must end in the no-op or error of in_force and
  // not be named, journaled and counted again.
  if (constraint_is_declared(graph, *code, label, constraint.properties)) {
    return in_force(constraint.if_not_exists, kind, label, constraint.properties);
  }
  if (auto installed = install_constraint(graph, *code, label, constraint.properties); !installed) {
    return std::unexpected(std::move(installed.error()));
  }
  // For the other kinds the code is not a DeclaredType, so the cast is confined to PropertyType
  // and the journal record otherwise carries no type.
  std::optional<DeclaredType> declared_type;
  if (kind == ConstraintKind::PropertyType) declared_type = static_cast<DeclaredType>(*code);
  return declared(graph, constraint, EntityKind::Node, label, kind, declared_type);
}

// What a relationship constraint demands: NOT NULL, or PROPERTY TYPE with its type.
struct RelRequirement {
  ConstraintKind kind = ConstraintKind::NotNull;
  // Empty for NOT NULL and set for PROPERTY TYPE; declare_rel_properties dereferences it on that
  // promise.
  std::optional<DeclaredType> declared;
};

// Shared by UNIQUE and KEY; `requirement` is the clause to quote, such as IS UNIQUE.
std::string rel_uniqueness_refusal(std::string_view requirement, std::string_view rel_type) {
  return fmt::format(
      "CREATE CONSTRAINT ... {} on a relationship pattern is not supported: Ombrel has no single answer for when two "
      "relationships of type '{}' are the same one \u2014 the bulk loader deduplicates (type, source, target) while "
      "Cypher CREATE freely makes parallel edges \u2014 so a uniqueness declaration would mean different things "
      "depending on which write path produced the data. Relationship REQUIRE ... IS NOT NULL and REQUIRE ... IS :: "
      "<TYPE> constraints are supported.",
      requirement, rel_type);
}

// The relationship counterpart of unsupported_property_type_message. It takes one property for its
// closing hint: with `since` the hint reads REQUIRE r.since IS NOT NULL.
std::string rel_unsupported_type(std::string_view type_text, std::string_view property) {
  return fmt::format(
      "CREATE CONSTRAINT ... IS :: {0} is not supported: Ombrel enforces a declared property type only for {1}, and "
      "'{0}' is not one of them \u2014 accepting it would report success while enforcing nothing (or, worse, "
      "enforcing a different type). Declare one of the supported types instead, or use `REQUIRE r.{2} IS NOT NULL` "
      "if presence, rather than type, is what you need.",
      type_text, declared_type_names(), property);
}

// Turns UNIQUE and KEY into refusals, so the code after it deals with two kinds. The caller must
// have rejected an empty property list already, because the unsupported-type branch reads
// properties[0].
std::expected<RelRequirement, std::string> rel_requirement(const ast::CreateConstraint& constraint,
                                                           std::string_view rel_type) {
  using Resolved = std::expected<RelRequirement, std::string>;
  // std::visit needs one return type from all handlers, hence the explicit Resolved: some branches
  // return an unexpected and others a RelRequirement.
  return std::visit(
      common::Overloaded{
          [&](const Requirement::Unique&) -> Resolved {
            return std::unexpected(rel_uniqueness_refusal("IS UNIQUE", rel_type));
          },
          [&](const Requirement::Key&) -> Resolved {
            return std::unexpected(rel_uniqueness_refusal("IS RELATIONSHIP KEY", rel_type));
          },
          [](const Requirement::NotNull&) -> Resolved { return RelRequirement{ConstraintKind::NotNull, std::nullopt}; },
          [&](const Requirement::PropertyType& typed) -> Resolved {
            const auto declared = constraints::resolve_declared_type(typed.type);
            if (!declared) return std::unexpected(rel_unsupported_type(typed.type, constraint.properties[0]));
            return RelRequirement{ConstraintKind::PropertyType, declared};
          },
      },
      constraint.requirement.kind);
}

// Tests a single property; create_relationship_constraint treats the constraint as in force when
// this holds for the whole list.
bool rel_declared_on(const DirGraph& graph, std::string_view rel_type, std::string_view property,
                     const RelRequirement& requirement) {
  if (requirement.kind == ConstraintKind::NotNull) {
    return dir_graph::has_rel_not_null_constraint(graph, rel_type, property);
  }
  return dir_graph::property_type_for(graph.rel_ddl_property_type_constraints, rel_type, property).has_value();
}

// A relationship property as it was before the statement declared it.
struct RelBefore {
  std::string property;
  // Both this and the type are captured whatever the requirement is; withdraw_rel reads the one
  // that matches the kind being undone.
  bool not_null = false;
  std::optional<DeclaredType> type;
};

// Must run before the property is declared, since afterwards the stores would show the statement's
// own change.
RelBefore rel_before(const DirGraph& graph, std::string_view rel_type, const std::string& property) {
  return {property, dir_graph::has_rel_not_null_constraint(graph, rel_type, property),
          dir_graph::property_type_for(graph.rel_ddl_property_type_constraints, rel_type, property)};
}

// Puts back what the statement's earlier properties had before it declared them.
void withdraw_rel(DirGraph& graph, std::string_view rel_type, const RelRequirement& requirement,
                  std::span<const RelBefore> done) {
  // Take NOT NULL on (a, b) where a already had it. If b fails, a is in `done` with not_null true
  // and is left alone, because dropping it would remove a constraint that was there before the
  // statement.
  for (const RelBefore& before : done) {
    if (requirement.kind == ConstraintKind::NotNull) {
      if (!before.not_null) (void)dir_graph::drop_rel_not_null_constraint(graph, rel_type, before.property);
    } else if (before.type.has_value()) {
      // A type recorded before the statement is written back over whatever is there now: a
      // property that was INTEGER is INTEGER again. With no earlier type the declaration is
      // dropped instead.
      graph.rel_ddl_property_type_constraints[std::string(rel_type)].insert_or_assign(before.property, *before.type);
    } else {
      (void)dir_graph::drop_rel_property_type_constraint(graph, rel_type, before.property);
    }
  }
}

// The limits of the statement for a scan; the cancel flag is borrowed, as it outlives the
// statement.
dir_graph::ScanLimits scan_limits(const InterruptContext& interrupt) {
  // The aliasing constructor on an empty owner gives a shared_ptr that points at the caller's flag
  // but owns nothing and deletes nothing. The flag must stay alive for as long as these limits are
  // in use.
  return {interrupt.deadline, std::shared_ptr<const std::atomic<bool>>(std::shared_ptr<void>(), interrupt.cancel)};
}

// Declares each property in turn; a failure puts the earlier ones back as they were.
std::expected<void, std::string> declare_rel_properties(DirGraph& graph, std::string_view rel_type,
                                                        std::span<const std::string> properties,
                                                        const RelRequirement& requirement,
                                                        const InterruptContext& interrupt) {
  // One set of limits serves all the properties, so the deadline is not renewed from one to the
  // next.
  const dir_graph::ScanLimits limits = scan_limits(interrupt);
  std::vector<RelBefore> done;
  for (const std::string& property : properties) {
    RelBefore before = rel_before(graph, rel_type, property);
    dir_graph::RelDeclaration outcome =
        requirement.kind == ConstraintKind::NotNull
            ? dir_graph::create_rel_not_null_constraint(graph, rel_type, property, limits)
            : dir_graph::create_rel_property_type_constraint(graph, rel_type, property, *requirement.declared, limits);
    // Only a success enters `done`. With a, b and c and a failure at b, `done` holds a, which is
    // undone, and c is not tried.
    if (std::holds_alternative<dir_graph::Installed>(outcome)) {
      done.push_back(std::move(before));
      continue;
    }
    withdraw_rel(graph, rel_type, requirement, done);
    // A violation goes through record_constraint_violation, whose result becomes the error. The
    // std::get after it relies on plain text being the one alternative left.
    if (auto* violation = std::get_if<constraints::ConstraintViolation>(&outcome)) {
      return std::unexpected(dir_graph::record_constraint_violation(graph, std::move(*violation)));
    }
    return std::unexpected(std::move(std::get<std::string>(outcome)));
  }
  return {};
}

// Wording for the scope check, shared by create and drop so that both describe the relationship
// type alike.
std::string graph_wide_subject(std::string_view rel_type) {
  return fmt::format("a constraint on relationship type '{}'", rel_type);
}

// Follows the order of the node path, but the scope test is the one for a graph-wide write instead
// of a single label, and the interrupt limits are passed on to the declaration step.
Counted create_relationship_constraint(DirGraph& graph, const ast::CreateConstraint& constraint,
                                       std::string_view rel_type, const InterruptContext& interrupt) {
  if (auto allowed = write_scope::reject_graph_wide_write(graph, graph_wide_subject(rel_type)); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  if (constraint.properties.empty()) return std::unexpected(std::string(kNoProperty));
  const auto requirement = rel_requirement(constraint, rel_type);
  if (!requirement) return std::unexpected(requirement.error());
  const std::span<const std::string> properties = constraint.properties;
  if (constraint.name.has_value()) {
    if (auto free = reject_name_collision(graph, *constraint.name, EntityKind::Relationship, rel_type, properties);
        !free) {
      return std::unexpected(std::move(free.error()));
    }
  }
  // Partial overlap does not count as in force: if a is declared and b is not, both go on to
  // declare_rel_properties.
  if (std::ranges::all_of(properties, [&](const std::string& p) {
        return rel_declared_on(graph, rel_type, p, *requirement);
      })) {
    return in_force(constraint.if_not_exists, requirement->kind, rel_type, properties);
  }
  if (auto done = declare_rel_properties(graph, rel_type, properties, *requirement, interrupt); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return declared(graph, constraint, EntityKind::Relationship, rel_type, requirement->kind, requirement->declared);
}

// What DROP CONSTRAINT withdraws.
struct DropTarget {
  // resolve_constraint_name fills all four members, so the defaults do not decide what is dropped.
  EntityKind entity = EntityKind::Node;
  std::string type;
  std::vector<std::string> properties;
  ConstraintKind kind = ConstraintKind::Unique;
};

// The registered name first, else the first listed constraint of that name.
std::optional<DropTarget> resolve_constraint_name(const DirGraph& graph, const std::string& name) {
  // A registered name wins over a listed one with the same text. The target copies the strings
  // because execute_drop_constraint forgets the registry entry while it still needs them for its
  // message and its journal record.
  if (const auto named = graph.constraint_names.find(name); named != graph.constraint_names.end()) {
    const constraints::NamedConstraint& target = named->second;
    return DropTarget{target.entity, target.node_type, target.properties, target.kind};
  }
  // This is how a constraint declared without a name is found, by a descriptor such as
  // Person.email. Entries with no label or type are passed over, since labels_or_types[0] needs
  // one.
  for (introspection::ConstraintInfo& listed : introspection::collect_constraints_structured(graph)) {
    if (listed.name != name || listed.labels_or_types.empty()) continue;
    return DropTarget{listed.entity, std::move(listed.labels_or_types[0]), std::move(listed.properties), listed.kind};
  }
  return std::nullopt;
}

// Reads the same listing that resolve_constraint_name falls back on. With nothing declared the
// message says so instead of ending in an empty list.
std::string unknown_constraint(const DirGraph& graph, std::string_view name) {
  std::vector<std::string> names;
  for (const introspection::ConstraintInfo& listed : introspection::collect_constraints_structured(graph)) {
    names.push_back(listed.name);
  }
  const std::string declared_names =
      names.empty() ? std::string("no constraints are declared") : fmt::format("declared: {}", fmt::join(names, ", "));
  return fmt::format(
      "no constraint named '{}' exists. A constraint is addressable by the name given to CREATE CONSTRAINT, or "
      "\u2014 when it was declared without one \u2014 by its canonical descriptor ('Label.property', 'Label.(a, "
      "b)'); {}. Run `SHOW CONSTRAINTS` to list them.",
      name, declared_names);
}

// With the braces unescaped, the hint for type Person prints define_schema({'nodes': {'Person':
// {}}}).
std::string primary_key_refusal(std::string_view type, std::string_view key) {
  return fmt::format(
      "DROP CONSTRAINT on '{0}.{1}' is not supported: it is the node type's declared PRIMARY KEY, which "
      "`define_schema` owns rather than constraint DDL. The key is a single declaration enforcing uniqueness and "
      "presence together, and no DDL store holds it, so dropping it here would withdraw part of what it enforces "
      "while `SHOW CONSTRAINTS` kept reporting it as NODE_KEY. Re-declare the type without a key instead \u2014 "
      "`define_schema({{'nodes': {{'{0}': {{}}}}}})` \u2014 or `clear_schema()` to withdraw the whole schema. IF "
      "EXISTS does not apply: the constraint exists, it is not droppable through Cypher DDL.",
      type, key);
}

// Returns whether at least one declaration was there to drop, which tells a real withdrawal from a
// stale name. A kind other than NOT NULL or PROPERTY TYPE touches no store and gives false.
std::expected<bool, std::string> withdraw_relationship(DirGraph& graph, const DropTarget& target) {
  if (auto allowed = write_scope::reject_graph_wide_write(graph, graph_wide_subject(target.type)); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  bool withdrawn = false;
  for (const std::string& property : target.properties) {
    if (target.kind == ConstraintKind::NotNull) {
      // The drop must be the left operand: with `withdrawn` on the left, || would short-circuit
      // after the first success and leave the remaining properties declared.
      withdrawn = dir_graph::drop_rel_not_null_constraint(graph, target.type, property) || withdrawn;
    } else if (target.kind == ConstraintKind::PropertyType) {
      withdrawn = dir_graph::drop_rel_property_type_constraint(graph, target.type, property) || withdrawn;
    }
  }
  return withdrawn;
}

// Drops what the kind rests on: the unique index, the NOT NULL declarations, or both.
std::expected<bool, std::string> withdraw_node_kind(DirGraph& graph, const DropTarget& target) {
  bool withdrawn = false;
  if (target.kind == ConstraintKind::Unique || target.kind == ConstraintKind::NodeKey) {
    // The unique constraint covers the property list as a whole, so it is dropped once, ahead of
    // the per-property loop. If that fails, a node key's NOT NULL declarations have not been
    // touched yet.
    auto dropped = dir_graph::drop_unique_constraint(graph, target.type, target.properties);
    if (!dropped) return std::unexpected(dropped.error().message());
    withdrawn = *dropped;
  }
  for (const std::string& property : target.properties) {
    if (target.kind == ConstraintKind::NotNull || target.kind == ConstraintKind::NodeKey) {
      // For a node key the result is true when the unique constraint or at least one NOT NULL
      // declaration was still there, so a key with one half already gone can still be withdrawn.
      withdrawn = dir_graph::drop_not_null_constraint(graph, target.type, property) || withdrawn;
    } else if (target.kind == ConstraintKind::PropertyType) {
      withdrawn = dir_graph::drop_property_type_constraint(graph, target.type, property) || withdrawn;
    }
  }
  return withdrawn;
}

std::expected<bool, std::string> withdraw_node(DirGraph& graph, const DropTarget& target) {
  if (auto scoped = write_scope::enforce_write_scope(graph, target.type); !scoped) {
    return std::unexpected(std::move(scoped.error()));
  }
  const std::optional<std::string> key = dir_graph::primary_key_for(graph, target.type);
  // Refuses a drop whose single property is the primary key, before anything is withdrawn. A
  // composite such as (id, email) has two properties and goes on to withdraw_node_kind even if one
  // of them is the key.
  if (key.has_value() && target.properties.size() == 1 && target.properties[0] == *key) {
    return std::unexpected(primary_key_refusal(target.type, *key));
  }
  return withdraw_node_kind(graph, target);
}

// The message for a name that resolved although the withdrawal found no declaration;
// unknown_constraint covers a name that does not resolve.
std::string nothing_to_withdraw(std::string_view name, const DropTarget& target) {
  return fmt::format(
      "DROP CONSTRAINT '{}' found nothing to withdraw: it resolves to {}, but no declaration backs that any more "
      "\u2014 a name outlives the constraint it pointed at when the declaration was withdrawn another way. Run `SHOW "
      "CONSTRAINTS` for what is declared now, or add IF EXISTS to make this statement a no-op.",
      name, constraints::descriptor(target.type, target.properties));
}

}  // namespace

Counted execute_create_constraint(DirGraph& graph, const ast::CreateConstraint& constraint,
                                  const InterruptContext& interrupt) {
  if (const auto* node = std::get_if<ast::DdlTarget::Node>(&constraint.target.kind)) {
    return create_node_constraint(graph, constraint, node->label);
  }
  // std::get throws std::bad_variant_access on any other alternative, so a further kind of target
  // needs its own branch before this line.
  const auto& relationship = std::get<ast::DdlTarget::Relationship>(constraint.target.kind);
  return create_relationship_constraint(graph, constraint, relationship.rel_type, interrupt);
}

// IF EXISTS turns two outcomes into a no-op: a name that does not resolve, and a name with no
// declaration behind it. Errors from the withdrawal itself, such as a scope or primary key
// refusal, are returned whether or not it is given.
Counted execute_drop_constraint(DirGraph& graph, const ast::ConstraintCommand::Drop& drop) {
  const std::optional<DropTarget> target = resolve_constraint_name(graph, drop.name);
  if (!target.has_value()) {
    if (drop.if_exists) return MutationStats{};
    return std::unexpected(unknown_constraint(graph, drop.name));
  }
  const auto withdrawn = target->entity == EntityKind::Relationship ? withdraw_relationship(graph, *target)
                                                                    : withdraw_node(graph, *target);
  if (!withdrawn) return std::unexpected(withdrawn.error());
  // Runs once the withdrawal ended without error, whether or not it found anything, so a stale
  // name is cleared even by a statement that then fails with nothing_to_withdraw. After a refused
  // withdrawal the name stays.
  dir_graph::forget_constraint_name(graph, drop.name);
  if (!*withdrawn) {
    if (drop.if_exists) return MutationStats{};
    return std::unexpected(nothing_to_withdraw(drop.name, *target));
  }
  // Comes after the early returns, so a no-op or failed drop leaves no removal record. The
  // declared type stays empty even for PROPERTY TYPE, as DropTarget does not carry it.
  dir_graph::note_constraint_declaration(graph.backend,
                                         {.name = drop.name,
                                          .type_name = target->type,
                                          .properties = target->properties,
                                          .declared_type = std::nullopt,
                                          .kind = target->kind,
                                          .entity = target->entity},
                                         false);
  MutationStats stats;
  stats.constraints_removed = 1;
  return stats;
}

// A name may be given again for the same entity, type and properties; the kind is not compared.
// This lets a repeated named create reach the already-declared test, where IF NOT EXISTS can make
// it a no-op.
std::expected<void, std::string> reject_name_collision(const DirGraph& graph, std::string_view name,
                                                       EntityKind entity, std::string_view type,
                                                       std::span<const std::string> properties) {
  const auto named = graph.constraint_names.find(std::string(name));
  if (named == graph.constraint_names.end()) return {};
  const constraints::NamedConstraint& target = named->second;
  // Both lists are normalized first, so a difference that normalize_properties removes does not
  // make the target a different one.
  if (target.entity == entity && target.node_type == type &&
      constraints::normalize_properties(target.properties) == constraints::normalize_properties(properties)) {
    return {};
  }
  return std::unexpected(fmt::format(
      "a constraint named '{}' already exists on {}. Constraint names are unique per graph: drop it first, or "
      "choose another name.",
      name, constraints::descriptor(target.node_type, target.properties)));
}

std::string unsupported_property_type_message(std::string_view label, std::span<const std::string> properties,
                                              std::string_view type_text) {
  // Shapes the closing IS NOT NULL hint: email alone gives n.email, while a and b give (n.a, n.b),
  // where the join separator supplies the prefix after the first name.
  const std::string pattern = properties.size() == 1
                                  ? fmt::format("n.{}", properties[0])
                                  : fmt::format("(n.{})", fmt::join(properties, ", n."));
  // The define_schema sample shows the first property alone, and the test for an empty list keeps
  // that index valid.
  return fmt::format(
      "CREATE CONSTRAINT ... IS :: {0} is not supported: Ombrel enforces a declared property type only for {1}, and "
      "'{0}' is not one of them \u2014 accepting it would report success while enforcing nothing (or, worse, "
      "enforcing a different type). Declare one of the supported types instead. For a shape they cannot express (a "
      "list, a union, a zoned temporal type), `define_schema({{'nodes': {{'{2}': {{'types': {{'{3}': "
      "'<type>'}}}}}}}})` plus `validate_schema()` reports every existing violation, and `lock_schema()` rejects a "
      "write whose value disagrees with the node type's recorded property type. Use `REQUIRE {4} IS NOT NULL` if "
      "presence, rather than type, is what you need.",
      type_text, declared_type_names(), label, properties.empty() ? std::string() : properties[0], pattern);
}

// Tells whether the requirement holds for all the properties. The lookups sit in lambdas so that
// they run just for the codes that need them.
bool constraint_is_declared(const DirGraph& graph, RequirementCode code, std::string_view label,
                            std::span<const std::string> properties) {
  const auto all_of = [&](auto declared) { return std::ranges::all_of(properties, declared); };
  const auto all_required = [&] {
    const std::vector<std::string> required = dir_graph::required_property_names(graph, label);
    return all_of([&](const std::string& p) { return std::ranges::find(required, p) != required.end(); });
  };
  const auto unique = [&] { return dir_graph::find_unique_key(graph, label, properties).has_value(); };
  switch (code) {
    case kUniqueRequirement: return unique();
    case kNotNullRequirement: return all_required();
    // Both halves must hold. With the unique key present but one property not required, this is
    // false and create_node_constraint goes on to install.
    case kNodeKeyRequirement: return unique() && all_required();
    default:
      return all_of([&](const std::string& p) {
        return dir_graph::property_type_for(graph.ddl_property_type_constraints, label, p).has_value();
      });
  }
}

}  // namespace ombrel::graph::languages::cypher::executor
