#pragma once
#include <string>
#include <string_view>

#include "ombrel/graph/introspection/describe/describe.hpp"

namespace ombrel::graph::introspection::describe {

// `text` with & < > and " replaced by &amp; &lt; &gt; and &quot; (ampersands first, so no
// entity is escaped twice); apostrophes and every other character pass unchanged. Safe inside
// element text and double-quoted attributes alike.
std::string xml_escape(std::string_view text);

// Appends {name}="{escaped value}" to an attribute list, after one space unless the list is
// still empty.
void append_attribute(std::string& attributes, std::string_view name, std::string_view value);

// A usage hint naming the caller's entry point: graph_overview({keyword_args}) for Mcp,
// describe({keyword_args}) for Api, ombrel describe GRAPH {flags} for Cli.
std::string hint_form(HintStyle style, std::string_view keyword_args, std::string_view flags);

}  // namespace ombrel::graph::introspection::describe
