/*
 * Declares not-null and property-type constraints on relationships and checks later property
 * writes against them. A declaration scans the existing relationships of the type and installs its
 * rule only when the scan ran to the end and found no offender; otherwise it returns the
 * interruption text or a violation, with the graph's constraints unchanged. The write check and
 * the list of required properties read the rules so installed. Violations are built by helpers
 * shared with nodes and then marked as concerning a relationship.
 */
#include "ombrel/graph/dir_graph/rel_constraints.hpp"

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/write_planning.hpp"
#include "ombrel/graph/storage/stop_request.hpp"

namespace ombrel::graph::dir_graph {

namespace {

using storage::backend::VisitAnswer;

constexpr std::uint64_t kLimitCheckEvery = 4096;

// Filled during one scan: the visitor keeps `visited` and `interrupted`, while the check passed in
// keeps `offending` and, for type constraints, `example`.
struct ScanState {
  std::uint64_t visited = 0;
  bool interrupted = false;
  std::uint64_t offending = 0;
  std::optional<std::string> example;
};

bool past_limits(const ScanLimits& limits) {
  if (limits.deadline.has_value() && std::chrono::steady_clock::now() > *limits.deadline) return true;
  return storage::stop_requested(limits.cancel.get());
}

// Whether the edge-type counts say the type has no relationships to scan.
bool nothing_to_scan(const DirGraph& graph, std::string_view rel_type) {
  // Without cached counts nothing is known about the type, so the scan has to run; a type missing
  // from the counts is taken as having none.
  if (!has_edge_type_counts_cache(graph)) return false;
  const auto counts = get_edge_type_counts(graph);
  const auto found = counts->find(std::string(rel_type));
  return found == counts->end() || found->second == 0;
}

// Visits the property of every relationship of the type (nullptr when absent).
template <class Check>
ScanState for_each_rel_of_type(const DirGraph& graph, std::string_view rel_type, std::string_view property,
                               const ScanLimits& limits, Check check) {
  ScanState state;
  if (nothing_to_scan(graph, rel_type)) return state;
  const InternedKey key = InternedKey::from_name(property);
  graph.backend.for_each_edge_of_conn_type(InternedKey::from_name(rel_type), [&](const EdgeData& edge) {
    // The limits are tested at 0, 4096, 8192 and so on, before the relationship is counted. A
    // deadline already past thus stops the scan with `visited` at 0, and the number reported
    // covers just the relationships that were checked.
    if (state.visited % kLimitCheckEvery == 0 && past_limits(limits)) {
      state.interrupted = true;
      return VisitAnswer::Stop;
    }
    ++state.visited;
    // The view holds a pair kept inline: it lives until the check is done.
    const auto pairs = edge.properties.pairs();
    const Value* value = nullptr;
    for (const auto& [k, v] : pairs) {
      if (k == key) {
        value = &v;
        break;
      }
    }
    check(state, value);
    return VisitAnswer::Continue;
  });
  return state;
}

std::string interruption(std::string_view rel_type, std::uint64_t visited) {
  return fmt::format(
      "declaring a constraint on relationship type '{}' was interrupted after {} relationships: the declaration is "
      "verified against the existing data, which is a scan of every relationship of the type. Nothing was installed. "
      "Raise the timeout, or declare the constraint before loading the data.",
      rel_type, visited);
}

ConstraintViolation on_relationship(ConstraintViolation violation) {
  violation.entity = EntityKind::Relationship;
  return violation;
}

}  // namespace

RelDeclaration create_rel_not_null_constraint(DirGraph& graph, std::string_view rel_type, std::string_view property,
                                              const ScanLimits& limits) {
  const ScanState state = for_each_rel_of_type(graph, rel_type, property, limits, [](ScanState& s, const Value* v) {
    if (v == nullptr || v->is_null()) ++s.offending;
  });
  // Interruption is tested before the offenders, because a scan cut short has only a partial count
  // and proves nothing when that count is zero.
  if (state.interrupted) return interruption(rel_type, state.visited);
  if (state.offending > 0) {
    return on_relationship(
        ConstraintViolation::preexisting_missing(ConstraintKind::NotNull, rel_type, property, state.offending));
  }
  graph.rel_ddl_not_null_constraints.emplace(rel_type, property);
  return Installed{};
}

RelDeclaration create_rel_property_type_constraint(DirGraph& graph, std::string_view rel_type,
                                                   std::string_view property, DeclaredType declared,
                                                   const ScanLimits& limits) {
  const ScanState state =
      for_each_rel_of_type(graph, rel_type, property, limits, [declared](ScanState& s, const Value* v) {
        // A missing property satisfies a type constraint; requiring its presence is the business
        // of the not-null constraint.
        if (v == nullptr || constraints::accepts(declared, v->kind())) return;
        ++s.offending;
        // The first offender's type name is kept as the example. It is copied into a string
        // because the value does not outlive the check.
        if (!s.example) s.example = std::string(constraints::write_time_type_name(v->kind()));
      });
  if (state.interrupted) return interruption(rel_type, state.visited);
  if (state.offending > 0) {
    return on_relationship(ConstraintViolation::preexisting_type_mismatch(
        rel_type, property, constraints::ddl_name(declared), state.example.value_or("a value of another type"),
        state.offending));
  }
  // Declaring a type again for the same property replaces the earlier one, once the existing data
  // has passed the new one.
  graph.rel_ddl_property_type_constraints[std::string(rel_type)].insert_or_assign(std::string(property), declared);
  return Installed{};
}

std::optional<std::string> check_rel_property_write(DirGraph& graph, std::string_view rel_type,
                                                    std::string_view property, const std::optional<Value>& value) {
  // An absent or null value is judged by the not-null constraint alone and never reaches the type
  // check. nullopt means the write may go ahead; a violation is recorded on the graph, and what
  // that gives is returned.
  if (!value.has_value() || value->is_null()) {
    if (!has_rel_not_null_constraint(graph, rel_type, property)) return std::nullopt;
    return record_constraint_violation(
        graph, on_relationship(ConstraintViolation::missing(ConstraintKind::NotNull, rel_type, property)));
  }
  const auto declared = property_type_for(graph.rel_ddl_property_type_constraints, rel_type, property);
  if (!declared.has_value()) return std::nullopt;
  auto violation = rel_type_violation(*declared, rel_type, property, value->kind());
  if (!violation.has_value()) return std::nullopt;
  return record_constraint_violation(graph, std::move(*violation));
}

std::optional<ConstraintViolation> rel_type_violation(DeclaredType declared, std::string_view rel_type,
                                                      std::string_view property, datatypes::Kind kind) {
  // The rule is the one used for nodes, with the relationship type in place of the node type; only
  // the entity differs in the result.
  auto violation = type_violation(declared, rel_type, property, kind);
  if (violation.has_value()) violation->entity = EntityKind::Relationship;
  return violation;
}

std::vector<std::string> rel_required_properties(const DirGraph& graph, std::string_view rel_type) {
  std::vector<std::string> out;
  // Entries are ordered by type and then property, so those of one type are neighbours and the
  // walk can end at the first entry of another. With (KNOWS, since), (KNOWS, weight) and (LIKES,
  // at), asking for KNOWS gives since and weight, in that order.
  for (auto it = graph.rel_ddl_not_null_constraints.lower_bound(TypeProperty{rel_type, ""});
       it != graph.rel_ddl_not_null_constraints.end() && it->first == rel_type; ++it) {
    out.push_back(it->second);
  }
  return out;
}

}  // namespace ombrel::graph::dir_graph
