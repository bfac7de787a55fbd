/*
 * Turns the declared ontology into XML lines, narrowed on request to the types a caller asks
 * about. write_ontology builds one TypeFilter per call, asks it about each declaration and has a
 * line builder collect the attributes of those it keeps. Both line builders share
 * append_property_contract, which the header also offers to other code. Optional parts of a
 * declaration are written only where they are present or true, while the enforcement summary is on
 * every line.
 */
#include "ombrel/graph/introspection/describe/ontology_section.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string_view>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/describe/xml_text.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using ontology::ClassDecl;
using ontology::OntologyStore;
using ontology::RelationshipDecl;

// This goes into a quoted attribute without xml_escape, so the text must stay free of double
// quotes, ampersands and angle brackets.
constexpr std::string_view kOntologyNote =
    "declared semantic layer (annotations, not axioms — SKOS in spirit): no-arg rule procedures and CALL "
    "ontology_audit() read these declarations; distinct from the parent_types ownership tiering";

bool contains(std::span<const std::string> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// Which declarations a type filter keeps: a name related to a filter type is the type itself,
// one of its ancestors or one of its descendants along is_a.
class TypeFilter {
 public:
  // The filter holds a reference to the ontology and a view of the caller's list, so both must
  // outlive it. The ancestors of the filter types are gathered once here because every name is
  // compared with them later; repeats from types with a common ancestor do no harm in a list that
  // is only searched.
  TypeFilter(const OntologyStore& ontology, std::optional<std::span<const std::string>> types)
      : ontology_(ontology), types_(types) {
    if (!types_) return;
    for (const std::string& type : *types_) {
      for (std::string& ancestor : ontology.ancestors(type)) filter_ancestors_.push_back(std::move(ancestor));
    }
  }

  bool keeps_class(std::string_view name) const { return !types_ || related(name); }
  // One related end is enough. A relationship with neither domain nor range is dropped under a
  // filter but listed without one.
  bool keeps_relationship(const RelationshipDecl& decl) const {
    return !types_ || (decl.domain && related(*decl.domain)) || (decl.range && related(*decl.range));
  }

 private:
  // Must run only when types_ is set, as it reads the optional unchecked. With Dog and Cat both
  // under Animal, the filter Dog keeps Animal through the gathered ancestors, and the filter
  // Animal keeps Dog through Dog's own ancestors. Cat is not kept for Dog, because its ancestors
  // are compared with the filter types alone and not with their ancestors.
  bool related(std::string_view name) const {
    if (contains(*types_, name) || contains(filter_ancestors_, name)) return true;
    return std::ranges::any_of(ontology_.ancestors(name),
                               [&](const std::string& ancestor) { return contains(*types_, ancestor); });
  }

  const OntologyStore& ontology_;
  std::optional<std::span<const std::string>> types_;
  std::vector<std::string> filter_ancestors_;  // the ancestors of every filter type
};

// An open bound becomes empty text, so a minimum of 1 alone reads "1.." and a maximum of 3 alone
// "..3". A bound of 0 is set and is written as 0.
std::string bound_text(std::optional<std::uint64_t> bound) { return bound ? fmt::format("{}", *bound) : ""; }

std::string class_line(const dir_graph::DirGraph& graph, const std::string& name, const ClassDecl& decl) {
  std::string attributes;
  append_attribute(attributes, "name", name);
  if (decl.abstract) append_attribute(attributes, "abstract", "true");
  if (decl.is_a) append_attribute(attributes, "is_a", *decl.is_a);
  // The count is written only if the type index knows the class name; otherwise the attribute is
  // missing instead of being 0.
  if (const auto nodes = graph.type_indices.get(name)) {
    append_attribute(attributes, "count", fmt::format("{}", nodes->size()));
  }
  if (decl.by) append_attribute(attributes, "by", *decl.by + " (unenforced discriminator)");
  if (decl.description) append_attribute(attributes, "desc", *decl.description);
  append_property_contract(attributes, decl.required_properties, decl.property_types);
  append_attribute(attributes, "enforcement", enforcement_summary(decl.enforcement, decl.enforcement_overrides));
  return fmt::format("    <class {}/>\n", attributes);
}

std::string relationship_line(const std::string& name, const RelationshipDecl& decl) {
  std::string attributes;
  append_attribute(attributes, "name", name);
  // The two ends appear as from and to, and either may be missing.
  if (decl.domain) append_attribute(attributes, "from", *decl.domain);
  if (decl.range) append_attribute(attributes, "to", *decl.range);
  if (decl.inverse_name) append_attribute(attributes, "inverse", *decl.inverse_name);
  if (decl.required) append_attribute(attributes, "required", "true");
  if (decl.cardinality) {
    append_attribute(attributes, "cardinality",
                     bound_text(decl.cardinality->min) + ".." + bound_text(decl.cardinality->max));
  }
  if (decl.transitive) append_attribute(attributes, "transitive", "true");
  if (decl.ancestry) append_attribute(attributes, "ancestry", "true (walk with *1..)");
  if (decl.symmetric) append_attribute(attributes, "symmetric", "true");
  append_property_contract(attributes, decl.required_properties, decl.property_types);
  append_attribute(attributes, "enforcement", enforcement_summary(decl.enforcement, decl.enforcement_overrides));
  if (const auto exempt = decl.exempt_summary()) append_attribute(attributes, "exempt", *exempt);
  if (decl.description) append_attribute(attributes, "desc", *decl.description);
  return fmt::format("    <relationship {}/>\n", attributes);
}

}  // namespace

void write_ontology(std::string& out, const dir_graph::DirGraph& graph,
                    std::optional<std::span<const std::string>> types) {
  const OntologyStore& ontology = *graph.ontology;
  if (ontology.classes.empty() && ontology.relationships.empty()) return;
  out += fmt::format("  <ontology classes=\"{}\" relationships=\"{}\" note=\"{}\">\n", ontology.classes.size(),
                     ontology.relationships.size(), kOntologyNote);
  const TypeFilter filter(ontology, types);
  for (const auto& [name, decl] : ontology.classes) {
    if (filter.keeps_class(name)) out += class_line(graph, name, decl);
  }
  for (const auto& [name, decl] : ontology.relationships) {
    if (filter.keeps_relationship(decl)) out += relationship_line(name, decl);
  }
  out += "  </ontology>\n";
}

void append_property_contract(std::string& attributes, const std::vector<std::string>& required_properties,
                              const std::map<std::string, std::string>& property_types) {
  if (!required_properties.empty()) {
    append_attribute(attributes, "required_properties", fmt::format("{}", fmt::join(required_properties, ", ")));
  }
  if (property_types.empty()) return;
  std::string entries;
  for (const auto& [property, type] : property_types) {
    // The separator goes before every entry but the first, and the map yields its entries by
    // property name: weight as Float64 and name as String give "name: String, weight: Float64".
    if (!entries.empty()) entries += ", ";
    entries += property;
    entries += ": ";
    entries += type;
  }
  append_attribute(attributes, "property_types", entries);
}

}  // namespace ombrel::graph::introspection::describe
