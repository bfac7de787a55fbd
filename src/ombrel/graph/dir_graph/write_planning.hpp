#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ombrel/graph/dir_graph/constraints.hpp"

namespace ombrel::graph::dir_graph {

// One unique value a node holds or is about to hold.
struct UniqueClaim {
  std::string node_type;
  std::vector<std::string> properties;  // the unique index's list as stored in its key
  CompositeValue values;                // none of them Null
  friend bool operator==(const UniqueClaim&, const UniqueClaim&) = default;
};

// The values a node holds (or is about to hold) by property name, none of them Null.
using PresentValues = std::unordered_map<std::string, Value>;

// What a node gives up and takes in the unique indexes through one accepted write.
struct PropertyWritePlan {
  std::vector<UniqueClaim> old_claims;
  std::vector<UniqueClaim> new_claims;
};

// Checks one property write (an absent or Null value removes the property) against the node's
// constraints as it will be: PROPERTY TYPE, then presence (a node whose "_provisional" is true
// is exempt), then UNIQUE. The first failure is recorded as the last violation and returned.
[[nodiscard]] std::expected<PropertyWritePlan, ConstraintViolation> plan_property_write(
    DirGraph& graph, std::string_view node_type, std::uint32_t node, std::string_view property,
    const std::optional<Value>& value);
// After the write: releases the old claims and installs the new ones.
void apply_property_write_plan(DirGraph& graph, const PropertyWritePlan& plan, std::uint32_t node);
// Removes the node's entries for these claims (entries of other holders stay).
void release_unique_claims(DirGraph& graph, std::span<const UniqueClaim> claims, std::uint32_t node);
// The Duplicate violation of the first claim another holder owns (the node itself may hold
// its claims when `self_allowed`).
std::optional<ConstraintViolation> check_unique_claims(const DirGraph& graph, std::span<const UniqueClaim> claims,
                                                       bool self_allowed, std::uint32_t node);
// The claims the stored node holds now.
std::vector<UniqueClaim> stored_unique_claims(const DirGraph& graph, std::string_view node_type, std::uint32_t node);
// The presence violation of a node of the type holding `present`: its first required field
// without a value (NOT NULL), else its primary key without one (NODE KEY); a field named
// "type" is never required, and a node whose "_provisional" is true is exempt. None when
// nothing is missing.
std::optional<ConstraintViolation> presence_violation(const DirGraph& graph, std::string_view node_type,
                                                      const PresentValues& present);
// The claims a node of the type holding `present` makes: one per unique index of the type
// whose every property it holds.
std::vector<UniqueClaim> unique_claims_of(const DirGraph& graph, std::string_view node_type,
                                         const PresentValues& present);
// The TypeMismatch of a value of `kind` for a property declared `declared`; none when it passes.
std::optional<ConstraintViolation> type_violation(DeclaredType declared, std::string_view node_type,
                                                  std::string_view property, datatypes::Kind kind);

}  // namespace ombrel::graph::dir_graph
