/*
 * Renders the closing hint as one element indented by two spaces, the depth of a direct child of
 * the root, with the wording itself left to hint_form.
 */
#include "ombrel/graph/introspection/reference/detail/hint_line.hpp"

#include <fmt/format.h>

#include "ombrel/graph/introspection/describe/xml_text.hpp"

namespace ombrel::graph::introspection::reference::detail {

void append_hint_line(std::string& out, describe::HintStyle style, std::string_view keyword_args,
                      std::string_view flags) {
  out += fmt::format("  <hint>Use {} for detailed docs with examples.</hint>\n",
                     describe::hint_form(style, keyword_args, flags));
}

}  // namespace ombrel::graph::introspection::reference::detail
