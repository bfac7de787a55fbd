#pragma once
// The index key lists and constraint declarations of a graph in its metadata head: the three
// index key lists are always written, the seven constraint keys only when not empty.
#include <string_view>

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph {

// Writes the head members of the declarations (in field order: the stream form).
void write_declaration_members(common::json::Writer& out, const DirGraph& graph);
// Whether `key` is one of the declaration keys of the head.
bool is_declaration_key(std::string_view key);
// Reads the value of the head member `key` (a declaration key) into the graph's store.
[[nodiscard]] common::json::Status read_declaration_member(common::json::Reader& in, std::string_view key,
                                                           DirGraph& graph);

}  // namespace ombrel::graph::dir_graph
