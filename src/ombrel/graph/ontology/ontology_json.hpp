#pragma once
// The JSON form of a graph's ontology and of its managed labels in the metadata head. A record
// is written as an object with its members in declaration order, each left out at its default
// (absent, false, empty, advisory), so a record with nothing declared is {}; the store always
// writes "version". The same form, compact, goes into the declaration journal. A managed label's
// state is "closed" or "open".
//
// Reading is tolerant of what older or newer writers put there and checks nothing about the
// declarations themselves: members in any order, unknown members skipped, each record also as
// the positional array of its members (a short one leaves the rest at their defaults), null as
// absent for the optional texts, `cardinality`, `min` and `max`. A member named twice is
// refused; a map naming one key twice keeps the later entry. A severity or state is its word or
// the one-member object {"word": null}.
#include <cstdint>

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"

namespace ombrel::graph::ontology {

namespace json = common::json;

// The state words of a managed label, in the order of the graph's own ManagedLabelState.
enum class ManagedLabelState : std::uint8_t { Closed, Open };

// True when the store declares no class and no relationship (it is then not saved).
bool is_empty(const OntologyStore& store);

// A store read without `version` has version 1.
[[nodiscard]] json::Status read_value(json::Reader& in, OntologyStore& out);
[[nodiscard]] json::Status read_value(json::Reader& in, ClassDecl& out);
[[nodiscard]] json::Status read_value(json::Reader& in, RelationshipDecl& out);
[[nodiscard]] json::Status read_value(json::Reader& in, CardinalityDecl& out);
[[nodiscard]] json::Status read_value(json::Reader& in, Enforcement& out);
[[nodiscard]] json::Status read_value(json::Reader& in, ManagedLabelState& out);
void write_value(json::Writer& out, const OntologyStore& v);
void write_value(json::Writer& out, const ClassDecl& v);
void write_value(json::Writer& out, const CardinalityDecl& v);
void write_value(json::Writer& out, Enforcement v);
void write_value(json::Writer& out, const RelationshipDecl& v);
void write_value(json::Writer& out, ManagedLabelState v);

}  // namespace ombrel::graph::ontology
