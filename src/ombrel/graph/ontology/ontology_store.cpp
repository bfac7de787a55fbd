/*
 * Checks that a declared ontology holds together, walks its `is_a` chains and renders severities
 * and exemptions as text. Validation runs a row of small checks that each return success or a
 * message, and the first failure ends it. The checks over the classes come before those over the
 * relationships. Nothing here changes a store, and since the maps are ordered by name, the same
 * declarations give the same first message and the same text each time.
 */
#include "ombrel/graph/ontology/ontology_store.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace ombrel::graph::ontology {
namespace {

using Check = std::expected<void, std::string>;

// Large taxonomies belong in the data, not in the declared layer.
constexpr std::size_t kMaxClasses = 512;

// Exactly 512 classes pass and 513 fail. Running first, this also bounds the cycle check, which
// walks a whole chain for every class.
Check check_class_count(const OntologyStore& store) {
  if (store.classes.size() <= kMaxClasses) return {};
  return std::unexpected(fmt::format(
      "ontology declares {} classes; the layer is for schema-level vocabularies (max {}). Large taxonomies are "
      "data — model them as edges walked with `*1..` paths, declaring that relationship `ancestry: true`. Do not "
      "reach for `transitive: true` there: it audits a *stored* closure, so a parent-pointer taxonomy reports 100% "
      "violations.",
      store.classes.size(), kMaxClasses));
}

// A class that names itself passes the lookup, since it is declared, and is caught by the
// comparison after it. The cycle check would refuse it too, but with a less precise message.
Check check_parents(const OntologyStore& store) {
  for (const auto& [name, cls] : store.classes) {
    if (!cls.is_a) continue;
    if (!store.classes.contains(*cls.is_a)) {
      return std::unexpected(fmt::format("class '{}': is_a target '{}' is not a declared class", name, *cls.is_a));
    }
    if (*cls.is_a == name) return std::unexpected(fmt::format("class '{}': is_a itself", name));
  }
  return {};
}

// A chain longer than the number of classes revisits one of them.
Check check_cycles(const OntologyStore& store) {
  // Each class starts its own walk, so a cycle is found from whichever class is tried first,
  // including one that merely leads into it.
  for (const auto& [name, cls] : store.classes) {
    std::size_t steps = 0;
    for (auto current = store.classes.find(name); current != store.classes.end() && current->second.is_a;
         current = store.classes.find(*current->second.is_a)) {
      // A sound chain through n classes takes at most n - 1 steps. With two classes A and B that
      // name each other, the third step exceeds 2 and reports the cycle.
      if (++steps > store.classes.size()) {
        return std::unexpected(fmt::format("class '{}': is_a chain contains a cycle", name));
      }
    }
  }
  return {};
}

// Only the class names are looked up; the check names that key the map are taken as they are.
Check check_exemptions(const OntologyStore& store, const std::string& name, const RelationshipDecl& rel) {
  for (const auto& [check, exempted] : rel.exempt) {
    for (const std::string& cls : exempted) {
      if (store.classes.contains(cls)) continue;
      return std::unexpected(fmt::format(
          "relationship '{}': exempt['{}'] names '{}', which is not a declared class. An exemption widens over the "
          "declared is_a forest, so a name outside it would silently exempt nothing — declare the class (abstract "
          "or concrete) first.",
          name, check, cls));
    }
  }
  return {};
}

// An endpoint may be absent, but not an empty string. A non-empty endpoint is not looked up among
// the classes, in contrast to the names in an exemption.
Check check_relationship(const OntologyStore& store, const std::string& name, const RelationshipDecl& rel) {
  if ((rel.domain && rel.domain->empty()) || (rel.range && rel.range->empty())) {
    return std::unexpected(fmt::format("relationship '{}': empty endpoint name", name));
  }
  if (rel.transitive && rel.ancestry) {
    return std::unexpected(fmt::format(
        "relationship '{}': 'transitive' and 'ancestry' are mutually exclusive. 'transitive' audits a stored "
        "closure — transitivity_violation flags every a→b→c with no stored a→c edge. 'ancestry' annotates a "
        "parent-pointer taxonomy walked with `*1..` and enrolls no check. Declare one.",
        name));
  }
  if (auto exempted = check_exemptions(store, name, rel); !exempted) return exempted;
  // The bounds are compared only when both are given, and equal ones pass: min 1 with max 1 means
  // exactly one edge.
  if (rel.cardinality && rel.cardinality->min && rel.cardinality->max &&
      *rel.cardinality->min > *rel.cardinality->max) {
    return std::unexpected(fmt::format("relationship '{}': cardinality min {} > max {}", name,
                                       *rel.cardinality->min, *rel.cardinality->max));
  }
  return {};
}

}  // namespace

// Indexes the word table directly, so the argument must be one of the declared enumerators.
std::string_view enforcement_text(Enforcement enforcement) {
  return kEnforcementNames[static_cast<std::size_t>(enforcement)];
}

// The result is none only when the map itself is empty. A check listed with no classes still
// yields an entry, as in "x: []".
std::optional<std::string> RelationshipDecl::exempt_summary() const {
  if (exempt.empty()) return std::nullopt;
  std::vector<std::string> entries;
  for (const auto& [check, classes] : exempt) {
    entries.push_back(fmt::format("{}: [{}]", check, fmt::join(classes, ", ")));
  }
  return fmt::format("{}", fmt::join(entries, "; "));
}

// The order matters for the messages: once every parent is known to be declared, a chain that
// fails the cycle check really does loop and does not just end at a missing class.
Check OntologyStore::validate() const {
  if (auto counted = check_class_count(*this); !counted) return counted;
  if (auto parents = check_parents(*this); !parents) return parents;
  if (auto acyclic = check_cycles(*this); !acyclic) return acyclic;
  for (const auto& [name, rel] : relationships) {
    if (auto checked = check_relationship(*this, name, rel); !checked) return checked;
  }
  return {};
}

// A parent is added before it is looked up, so an undeclared one still appears as the last name.
// In an unvalidated store where A and B name each other, the ancestors of A are B, A, B: three
// names exceed two classes and the loop stops.
std::vector<std::string> OntologyStore::ancestors(std::string_view name) const {
  std::vector<std::string> chain;
  auto current = classes.find(std::string(name));
  while (current != classes.end() && current->second.is_a && chain.size() <= classes.size()) {
    chain.push_back(*current->second.is_a);
    current = classes.find(*current->second.is_a);
  }
  return chain;
}

// With a fallback of Warn and an override of "x" to Error, the text is "warn; x=error". Overrides
// equal to the fallback are listed as well.
std::string enforcement_summary(Enforcement fallback, const EnforcementOverrides& overrides) {
  if (overrides.empty()) return std::string(enforcement_text(fallback));
  std::vector<std::string> parts;
  for (const auto& [check, severity] : overrides) {
    parts.push_back(fmt::format("{}={}", check, enforcement_text(severity)));
  }
  return fmt::format("{}; {}", enforcement_text(fallback), fmt::join(parts, ", "));
}

}  // namespace ombrel::graph::ontology
