#pragma once
#include <string>
#include <string_view>

#include "ombrel/graph/introspection/describe/describe.hpp"

namespace ombrel::graph::introspection::reference::detail {

// Appends the closing hint line of a reference overview, naming the caller's way to ask for
// topics: `keyword_args` in the describe and graph_overview forms, `flags` on the command line.
void append_hint_line(std::string& out, describe::HintStyle style, std::string_view keyword_args,
                      std::string_view flags);

}  // namespace ombrel::graph::introspection::reference::detail
