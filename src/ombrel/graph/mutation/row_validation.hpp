#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/data_frame.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::mutation {

// The table of one bulk node load as the row checks read it.
struct LoadRows {
  const datatypes::DataFrame& table;
  std::string_view node_type;
  std::string_view id_field;
  std::string_view title_field;
  std::size_t id_column = 0;
  std::size_t title_column = 0;
  const std::vector<datatypes::Value>* titles = nullptr;  // the titles when kept apart from the table; may be null
  std::size_t rows = 0;
};

// Checks every row with an id against what the graph declares for the type, in row order:
// a unique primary key within the table, the table property shapes, then (when the type has
// constraints) required properties, declared property types and unique values, both against
// the graph and against earlier rows. The first failure gives its text; a constraint failure
// is also recorded as the graph's last violation. Nothing else is written.
[[nodiscard]] std::expected<void, std::string> validate_rows(dir_graph::DirGraph& graph, const LoadRows& rows);

}  // namespace ombrel::graph::mutation
