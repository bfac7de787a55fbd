#pragma once
#include <array>
#include <string_view>

#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

// SHOW ONTOLOGY: the graph's declared classes and relationships as rows.
namespace ombrel::graph::languages::cypher::executor {

// The eleven columns of SHOW ONTOLOGY, in order.
inline constexpr std::array<std::string_view, 11> kShowOntologyColumns = {
    "kind",     "name", "is_a", "abstract", "domain", "range", "required_properties", "property_types",
    "enforcement", "exempt", "description"};

// One row per declared class, by name, then one per declared relationship type, by name; every
// row binds the eleven columns (Null where a declaration has nothing to show). No ontology gives
// no rows. Only reads; never fails.
ResultSet show_ontology_result_set(const dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::languages::cypher::executor
