#include "ombrel/graph/ontology/ontology_json.hpp"

#include <array>
#include <string_view>

namespace ombrel::graph::ontology {
namespace {

constexpr std::array<std::string_view, 2> kStateNames{"closed", "open"};

}  // namespace

bool is_empty(const OntologyStore& store) { return store.classes.empty() && store.relationships.empty(); }

json::Status read_value(json::Reader& in, OntologyStore& out) {
  out = OntologyStore{};
  out.version = 1;
  std::uint32_t version = 1;
  auto read = json::Fields("OntologyStore")
                  .defaulted("version", version)
                  .defaulted("classes", out.classes)
                  .defaulted("relationships", out.relationships)
                  .read(in);
  out.version = version;
  return read;
}

json::Status read_value(json::Reader& in, OntologyClass& out) {
  return json::Fields("ClassDecl").optional("is_a", out.is_a).read(in);
}

json::Status read_value(json::Reader& in, OntologyRelationship&) { return json::Fields("RelationshipDecl").read(in); }

json::Status read_value(json::Reader& in, ManagedLabelState& out) {
  auto index = in.read_enum("ManagedLabelState", kStateNames);
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<ManagedLabelState>(*index);
  return {};
}

void write_value(json::Writer& out, const OntologyStore& v) {
  out.begin_object();
  out.member("version", v.version);
  if (!v.classes.empty()) out.member("classes", v.classes);
  if (!v.relationships.empty()) out.member("relationships", v.relationships);
  out.end_object();
}

void write_value(json::Writer& out, const OntologyClass& v) {
  out.begin_object();
  out.member_if_present("is_a", v.is_a);
  out.end_object();
}

void write_value(json::Writer& out, const OntologyRelationship&) {
  out.begin_object();
  out.end_object();
}

void write_value(json::Writer& out, ManagedLabelState v) { out.string(kStateNames[static_cast<std::size_t>(v)]); }

}  // namespace ombrel::graph::ontology
