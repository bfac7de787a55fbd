/*
 * Turns the declared ontology and the managed label states into JSON and back, with one read_value
 * and one write_value overload per type. A record reader first resets its target, then lists the
 * member names it accepts and where each value goes. The writers go the other way and skip a
 * member only where the reader would restore the same value by itself. The defaults in the
 * structs, the skip conditions here and the member names therefore have to change together, or a
 * saved ontology comes back different.
 */
#include "ombrel/graph/ontology/ontology_json.hpp"

#include <array>
#include <string_view>

namespace ombrel::graph::ontology {
namespace {

// Both directions cast between a position in this array and the enumerator's value, so "open" is 1
// here and in ManagedLabelState. Reordering one side alone would swap the meaning of saved states
// without raising an error.
constexpr std::array<std::string_view, 2> kStateNames{"closed", "open"};

// Members at their defaults are left out of the written form.
void member_if_set(json::Writer& out, std::string_view name, bool flag) {
  if (flag) out.member(name, true);
}

// Leaving the severity out loses nothing because both declaring records start at Advisory. An
// explicitly declared advisory is therefore indistinguishable from an undeclared one after a round
// trip.
void member_if_raised(json::Writer& out, Enforcement enforcement) {
  if (enforcement != Enforcement::Advisory) out.member("enforcement", enforcement);
}

// Serves vectors and maps alike, since it asks only for empty(). Just the outer container is
// tested: an `exempt` map holding one check with an empty class list is still written.
template <class Container>
void member_if_any(json::Writer& out, std::string_view name, const Container& items) {
  if (!items.empty()) out.member(name, items);
}

}  // namespace

// The version plays no part, so a store of version 7 without declarations counts as empty.
bool is_empty(const OntologyStore& store) { return store.classes.empty() && store.relationships.empty(); }

json::Status read_value(json::Reader& in, OntologyStore& out) {
  out = OntologyStore{};
  // The struct itself starts at version 0, so the fallback of 1 has to be set after the reset and
  // before the members are read.
  out.version = 1;
  return json::Fields("OntologyStore")
      .defaulted("version", out.version)
      .defaulted("classes", out.classes)
      .defaulted("relationships", out.relationships)
      .read(in);
}

// The reset keeps members of an earlier value from surviving where the input leaves them out; that
// earlier value is lost even if the read then fails. The names follow the struct's order because
// the array form goes by position: its second element is `abstract`.
json::Status read_value(json::Reader& in, ClassDecl& out) {
  out = ClassDecl{};
  return json::Fields("ClassDecl")
      .defaulted("is_a", out.is_a)
      .defaulted("abstract", out.abstract)
      .defaulted("description", out.description)
      .defaulted("required_properties", out.required_properties)
      .defaulted("property_types", out.property_types)
      .defaulted("enforcement", out.enforcement)
      .defaulted("enforcement_overrides", out.enforcement_overrides)
      .defaulted("by", out.by)
      .read(in);
}

// A min above the max is accepted here and refused later by OntologyStore::validate.
json::Status read_value(json::Reader& in, CardinalityDecl& out) {
  out = CardinalityDecl{};
  return json::Fields("CardinalityDecl").defaulted("min", out.min).defaulted("max", out.max).read(in);
}

// Contradictory flags, such as `transitive` with `ancestry`, load without complaint and wait for
// validate. A member inserted in the middle of this list would shift the positions of those behind
// it in the array form.
json::Status read_value(json::Reader& in, RelationshipDecl& out) {
  out = RelationshipDecl{};
  return json::Fields("RelationshipDecl")
      .defaulted("domain", out.domain)
      .defaulted("range", out.range)
      .defaulted("required_properties", out.required_properties)
      .defaulted("property_types", out.property_types)
      .defaulted("inverse_name", out.inverse_name)
      .defaulted("inverse_enforced", out.inverse_enforced)
      .defaulted("cardinality", out.cardinality)
      .defaulted("required", out.required)
      .defaulted("transitive", out.transitive)
      .defaulted("ancestry", out.ancestry)
      .defaulted("symmetric", out.symmetric)
      .defaulted("enforcement", out.enforcement)
      .defaulted("enforcement_overrides", out.enforcement_overrides)
      .defaulted("exempt", out.exempt)
      .defaulted("description", out.description)
      .read(in);
}

// The position of the word becomes the enumerator, "warn" at 1 giving Enforcement::Warn. Unlike
// the record readers, this leaves `out` as it was when the word is refused.
json::Status read_value(json::Reader& in, Enforcement& out) {
  auto index = in.read_enum("Enforcement", kEnforcementNames);
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<Enforcement>(*index);
  return {};
}

json::Status read_value(json::Reader& in, ManagedLabelState& out) {
  auto index = in.read_enum("ManagedLabelState", kStateNames);
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<ManagedLabelState>(*index);
  return {};
}

void write_value(json::Writer& out, const OntologyStore& v) {
  out.begin_object();
  // Written unconditionally because the two defaults differ: a version 0 left out here would be
  // read back as 1.
  out.member("version", v.version);
  if (!v.classes.empty()) out.member("classes", v.classes);
  if (!v.relationships.empty()) out.member("relationships", v.relationships);
  out.end_object();
}

void write_value(json::Writer& out, Enforcement v) { out.string(enforcement_text(v)); }

// A cardinality declared without bounds becomes {}, which stays distinct from a relationship with
// no cardinality at all.
void write_value(json::Writer& out, const CardinalityDecl& v) {
  out.begin_object();
  out.member_if_present("min", v.min);
  out.member_if_present("max", v.max);
  out.end_object();
}

void write_value(json::Writer& out, const ClassDecl& v) {
  out.begin_object();
  out.member_if_present("is_a", v.is_a);
  member_if_set(out, "abstract", v.abstract);
  out.member_if_present("description", v.description);
  member_if_any(out, "required_properties", v.required_properties);
  member_if_any(out, "property_types", v.property_types);
  member_if_raised(out, v.enforcement);
  member_if_any(out, "enforcement_overrides", v.enforcement_overrides);
  out.member_if_present("by", v.by);
  out.end_object();
}

// A relationship with just a domain "A" and the transitive flag comes out as
// {"domain":"A","transitive":true}.
void write_value(json::Writer& out, const RelationshipDecl& v) {
  out.begin_object();
  out.member_if_present("domain", v.domain);
  out.member_if_present("range", v.range);
  member_if_any(out, "required_properties", v.required_properties);
  member_if_any(out, "property_types", v.property_types);
  out.member_if_present("inverse_name", v.inverse_name);
  member_if_set(out, "inverse_enforced", v.inverse_enforced);
  out.member_if_present("cardinality", v.cardinality);
  member_if_set(out, "required", v.required);
  member_if_set(out, "transitive", v.transitive);
  member_if_set(out, "ancestry", v.ancestry);
  member_if_set(out, "symmetric", v.symmetric);
  member_if_raised(out, v.enforcement);
  member_if_any(out, "enforcement_overrides", v.enforcement_overrides);
  member_if_any(out, "exempt", v.exempt);
  out.member_if_present("description", v.description);
  out.end_object();
}

void write_value(json::Writer& out, ManagedLabelState v) { out.string(kStateNames[static_cast<std::size_t>(v)]); }

}  // namespace ombrel::graph::ontology
