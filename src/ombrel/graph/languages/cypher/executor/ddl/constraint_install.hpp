#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/constraints/constraint_kinds.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // its constraint model is written
}  // namespace ombrel::graph::dir_graph

// The installation of a node constraint over the nodes already stored: a declaration that the
// stored data violates is refused with the count of offending nodes, and every declaration is
// all or nothing, withdrawing only what the call itself added.
namespace ombrel::graph::languages::cypher::executor {

// The requirement of a node constraint as one byte: 0 to 7 a PROPERTY TYPE of that
// DeclaredType, then UNIQUE, NOT NULL and NODE KEY.
using RequirementCode = std::uint8_t;
inline constexpr RequirementCode kUniqueRequirement = 8;
inline constexpr RequirementCode kNotNullRequirement = 9;
inline constexpr RequirementCode kNodeKeyRequirement = 10;

// The constraint kind of a requirement code (PropertyType for 0 to 7).
constraints::ConstraintKind requirement_kind(RequirementCode code);

// Checks the nodes of `label` against the requirement and declares it over `properties`, or
// fails with the recorded violation's message (or an interner collision's) and leaves the
// constraint model as it found it. A NODE KEY keeps an equal UNIQUE already in force.
[[nodiscard]] std::expected<void, std::string> install_constraint(dir_graph::DirGraph& graph, RequirementCode code,
                                                                  std::string_view label,
                                                                  std::span<const std::string> properties);

// Builds the unique index of the properties (in the given order) over the stored nodes and
// installs it, replacing an equal earlier declaration; fails with the recorded duplicate
// violation, leaving the earlier declaration in place.
[[nodiscard]] std::expected<void, std::string> declare_unique(dir_graph::DirGraph& graph, std::string_view label,
                                                              std::span<const std::string> properties);

// Declares each property NOT NULL in turn (nodes whose "_provisional" is true are skipped) and
// appends to `installed` each one it newly declared; fails with the recorded violation of the
// first property some node lacks, the earlier ones left declared for the caller to withdraw.
[[nodiscard]] std::expected<void, std::string> declare_not_null(dir_graph::DirGraph& graph, std::string_view label,
                                                                std::span<const std::string> properties,
                                                                std::vector<std::string>& installed);

}  // namespace ombrel::graph::languages::cypher::executor
