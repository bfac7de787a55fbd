#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::graph::ontology {

// The severity of a check, in rising order.
enum class Enforcement : std::uint8_t { Advisory, Warn, Error };

// The severity words, in the order of Enforcement.
inline constexpr std::array<std::string_view, 3> kEnforcementNames{"advisory", "warn", "error"};

// "advisory", "warn" or "error".
std::string_view enforcement_text(Enforcement enforcement);

// Check name to the severity that replaces the declaring record's default for that check.
using EnforcementOverrides = std::map<std::string, Enforcement>;

// One declared class: a node type in the `is_a` forest and its property contracts.
struct ClassDecl {
  std::optional<std::string> is_a;  // the single parent class
  bool abstract = false;            // holds no nodes of its own, only its descendants do
  std::optional<std::string> description;
  std::vector<std::string> required_properties;
  std::map<std::string, std::string> property_types;  // property → type name
  Enforcement enforcement = Enforcement::Advisory;
  EnforcementOverrides enforcement_overrides;
  std::optional<std::string> by;  // a discriminator property, shown but never checked

  friend bool operator==(const ClassDecl&, const ClassDecl&) = default;
};

// Bounds on the outgoing edges of one relationship type per domain-side node.
struct CardinalityDecl {
  std::optional<std::uint64_t> min;
  std::optional<std::uint64_t> max;

  friend bool operator==(const CardinalityDecl&, const CardinalityDecl&) = default;
};

// One declared relationship type: its endpoint classes, shape and property contracts.
struct RelationshipDecl {
  std::optional<std::string> domain;  // class of the source node
  std::optional<std::string> range;   // class of the target node
  std::vector<std::string> required_properties;
  std::map<std::string, std::string> property_types;  // edge property → type name
  std::optional<std::string> inverse_name;
  bool inverse_enforced = false;
  std::optional<CardinalityDecl> cardinality;
  bool required = false;
  bool transitive = false;  // the stored edges are already closed under transitivity
  bool ancestry = false;    // a parent-pointer taxonomy walked with variable-length paths
  bool symmetric = false;
  Enforcement enforcement = Enforcement::Advisory;
  EnforcementOverrides enforcement_overrides;
  std::map<std::string, std::vector<std::string>> exempt;  // check name → excused classes
  std::optional<std::string> description;

  // "check: [A, B]" per exemption, in check-name order, joined by "; "; none without exemptions.
  std::optional<std::string> exempt_summary() const;

  friend bool operator==(const RelationshipDecl&, const RelationshipDecl&) = default;
};

// The declared ontology of a graph. A plain value: copies are deep; a graph shares it immutable.
struct OntologyStore {
  std::uint32_t version = 0;
  std::map<std::string, ClassDecl> classes;  // byte order of the names
  std::map<std::string, RelationshipDecl> relationships;

  // Success when the declarations hold together (class count, is_a forest, endpoints, flags,
  // exemptions, cardinality bounds); else the first fault's message. Looks at nothing else.
  [[nodiscard]] std::expected<void, std::string> validate() const;

  // The ancestors of `name` along `is_a`, nearest first, the class itself excluded; stops at an
  // undeclared class, a root, or once the list holds more names than there are classes (so an
  // unvalidated cycle ends).
  std::vector<std::string> ancestors(std::string_view name) const;

  friend bool operator==(const OntologyStore&, const OntologyStore&) = default;
};

// The default's text alone without overrides, else "default; check=severity, ..." in check-name
// order.
std::string enforcement_summary(Enforcement fallback, const EnforcementOverrides& overrides);

}  // namespace ombrel::graph::ontology
