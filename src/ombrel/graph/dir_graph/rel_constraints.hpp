#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ombrel/graph/dir_graph/constraints.hpp"

namespace ombrel::graph::dir_graph {

// The limits of the statement a declaration runs in.
struct ScanLimits {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::shared_ptr<const std::atomic<bool>> cancel;  // may be null
};

// What declaring a relationship constraint came to.
struct Installed {};
using RelDeclaration = std::variant<Installed, ConstraintViolation, std::string>;  // violation, or interruption

// NOT NULL on a relationship property, checked against every relationship of the type.
RelDeclaration create_rel_not_null_constraint(DirGraph& graph, std::string_view rel_type, std::string_view property,
                                              const ScanLimits& limits);
// PROPERTY TYPE on a relationship property, checked likewise; replaces an earlier type.
RelDeclaration create_rel_property_type_constraint(DirGraph& graph, std::string_view rel_type,
                                                   std::string_view property, DeclaredType declared,
                                                   const ScanLimits& limits);
// None when the write is allowed (an absent or Null value removes); otherwise the message of
// the violation, which is recorded on the graph.
std::optional<std::string> check_rel_property_write(DirGraph& graph, std::string_view rel_type,
                                                    std::string_view property, const std::optional<Value>& value);
std::optional<ConstraintViolation> rel_type_violation(DeclaredType declared, std::string_view rel_type,
                                                      std::string_view property, datatypes::Kind kind);
// The properties declared NOT NULL on the type, ascending.
std::vector<std::string> rel_required_properties(const DirGraph& graph, std::string_view rel_type);

}  // namespace ombrel::graph::dir_graph
