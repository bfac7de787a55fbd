#pragma once
#include <cstdint>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {

// The cells a list of `items` values holds at its peak when they are gathered in a vector and
// then moved into the list's own block: both are alive while the list is made, so each cell
// is there twice.
inline std::uint64_t gathered_list_cell_bytes(std::uint64_t items) { return 2 * items * sizeof(datatypes::Value); }

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
