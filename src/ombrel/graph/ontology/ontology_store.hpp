#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::graph::ontology {

// A declared class and its parent.
struct OntologyClass {
  std::optional<std::string> is_a;
};

// A declared relationship between classes.
struct OntologyRelationship {};

// The declared ontology of a graph. Immutable once shared by a graph.
struct OntologyStore {
  std::map<std::string, OntologyClass> classes;
  std::map<std::string, OntologyRelationship> relationships;
  std::uint64_t version = 0;

  // The ancestors of `name` along `is_a`, nearest first, the class itself excluded; stops at a
  // class without parent and after as many steps as there are classes (so a cycle ends).
  std::vector<std::string> ancestors(std::string_view name) const;
};

}  // namespace ombrel::graph::ontology
