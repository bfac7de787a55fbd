/*
 * Builds a fixture store whose Person and KNOWS entries have their members filled in, so that a
 * member lost in a copy shows up when stores are compared.
 */
#pragma once
// One ontology store with every member of every record set.
#include "ombrel/graph/ontology/ontology_store.hpp"

namespace ombrel::graph::ontology::testing {

inline OntologyStore full_store() {
  OntologyStore store;
  store.version = 2;
  store.classes["Agent"].abstract = true;
  ClassDecl& person = store.classes["Person"];
  person.is_a = "Agent";
  person.abstract = true;
  // Quote, backslash and newline are characters that JSON text must escape, so this description
  // exercises escaping as well.
  person.description = "A \"quoted\" back\\slash\nline";
  person.required_properties = {"name"};
  person.property_types = {{"born", "date"}};
  person.enforcement = Enforcement::Warn;
  person.enforcement_overrides = {{"property_types", Enforcement::Error}};
  person.by = "kind";
  RelationshipDecl& knows = store.relationships["KNOWS"];
  knows.domain = "Person";
  knows.range = "Person";
  knows.required_properties = {"since"};
  knows.property_types = {{"since", "integer"}};
  knows.inverse_name = "KNOWN_BY";
  knows.inverse_enforced = true;
  knows.cardinality = CardinalityDecl{1, 5};
  knows.required = knows.transitive = knows.ancestry = knows.symmetric = true;
  knows.enforcement = Enforcement::Error;
  knows.enforcement_overrides = {{"cardinality", Enforcement::Warn}};
  // Agent is declared above; an exemption naming an undeclared class would be refused by the
  // ontology's validation.
  knows.exempt = {{"required_properties", {"Agent"}}};
  knows.description = "knows";
  return store;
}

}  // namespace ombrel::graph::ontology::testing
