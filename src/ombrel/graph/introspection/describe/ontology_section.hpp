#pragma once
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

// The description's view of the declared ontology: its classes and relationships, each with
// the attributes an agent needs to read what the rule procedures and the audit check.
namespace ombrel::graph::introspection::describe {

// Appends the <ontology> element at an indent of two spaces: the total class and relationship
// counts, one <class> line per class and one <relationship> line per relationship, by name.
// With `types`, only the classes related to one of them (the type itself, an ancestor or a
// descendant along is_a) and the relationships whose domain or range is so related are listed;
// an empty list keeps only the opening and closing lines. Nothing for an ontology without
// declarations. Every graph text is escaped.
void write_ontology(std::string& out, const dir_graph::DirGraph& graph,
                    std::optional<std::span<const std::string>> types);

// Appends ` required_properties="a, b"` and ` property_types="p: t, q: u"` (in property
// order), escaped, to a non-empty attribute list; each only when its list is not empty.
void append_property_contract(std::string& attributes, const std::vector<std::string>& required_properties,
                              const std::map<std::string, std::string>& property_types);

}  // namespace ombrel::graph::introspection::describe
