#include "ombrel/graph/languages/cypher/executor/ddl/show_ontology.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/detail/catalogue_rows.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using ontology::ClassDecl;
using ontology::RelationshipDecl;

Value optional_text(const std::optional<std::string>& text) {
  return text ? Value::string(*text) : Value::null();
}

Value property_type_map(const std::map<std::string, std::string>& types) {
  std::vector<datatypes::PropPair> pairs;
  pairs.reserve(types.size());
  for (const auto& [property, type] : types) pairs.emplace_back(property, Value::string(type));
  return Value::map(datatypes::PropMap::from_pairs(std::move(pairs)));
}

// A row of the eleven columns, in column order.
ResultRow ontology_row(std::array<Value, kShowOntologyColumns.size()> values) {
  ResultRow row;
  for (std::size_t i = 0; i < values.size(); ++i) row.projected.insert(kShowOntologyColumns[i], std::move(values[i]));
  return row;
}

ResultRow class_row(const std::string& name, const ClassDecl& decl) {
  return ontology_row({Value::string("class"), Value::string(name), optional_text(decl.is_a),
                       Value::boolean(decl.abstract), Value::null(), Value::null(),
                       detail::string_list(decl.required_properties), property_type_map(decl.property_types),
                       Value::string(ontology::enforcement_summary(decl.enforcement, decl.enforcement_overrides)),
                       Value::null(), optional_text(decl.description)});
}

ResultRow relationship_row(const std::string& name, const RelationshipDecl& decl) {
  return ontology_row({Value::string("relationship"), Value::string(name), Value::null(), Value::null(),
                       optional_text(decl.domain), optional_text(decl.range),
                       detail::string_list(decl.required_properties), property_type_map(decl.property_types),
                       Value::string(ontology::enforcement_summary(decl.enforcement, decl.enforcement_overrides)),
                       optional_text(decl.exempt_summary()), optional_text(decl.description)});
}

}  // namespace

ResultSet show_ontology_result_set(const dir_graph::DirGraph& graph) {
  const ontology::OntologyStore& declared = *graph.ontology;
  ResultSet set{{}, {kShowOntologyColumns.begin(), kShowOntologyColumns.end()}, std::nullopt};
  set.rows.reserve(declared.classes.size() + declared.relationships.size());
  for (const auto& [name, decl] : declared.classes) set.rows.push_back(class_row(name, decl));
  for (const auto& [name, decl] : declared.relationships) set.rows.push_back(relationship_row(name, decl));
  return set;
}

}  // namespace ombrel::graph::languages::cypher::executor
