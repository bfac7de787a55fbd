/*
 * Builds the qualifier text of a search; an unrecognised kind or state adds nothing and raises no
 * error.
 */
#include "vireo/github/search_qualifiers.hpp"

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace vireo::github {

std::string build_search_qualifiers(std::string_view repo, std::string_view kind, std::string_view state,
                                    const std::optional<std::string>& labels) {
  std::string suffix = fmt::format(" repo:{}", repo);
  if (kind == "pr" || kind == "issue") suffix += fmt::format(" type:{}", kind);
  if (state == "open" || state == "closed") suffix += fmt::format(" state:{}", state);
  if (!labels) return suffix;
  const std::string_view text = *labels;
  // The last piece sets `start` to size + 1, which ends the loop. For "bug, help wanted," the
  // pieces are "bug", "help wanted" and an empty one that is skipped, giving ` label:bug
  // label:"help wanted"`.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view label = common::text::trim_unicode(text.substr(start, comma - start));
    start = comma + 1;
    if (label.empty()) continue;
    suffix += label.find(' ') == std::string_view::npos ? fmt::format(" label:{}", label)
                                                        : fmt::format(" label:\"{}\"", label);
  }
  return suffix;
}

}  // namespace vireo::github
