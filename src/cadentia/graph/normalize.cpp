/*
 * Cleans tag text by Unicode white space, leaving trimming and the artist id rule to the shared
 * helpers.
 */
#include "cadentia/graph/normalize.hpp"

#include "cadentia/enrich/entity_sets.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::graph::normalize {

std::string artist_id(const std::optional<std::string>& artist) { return enrich::artist_key(artist); }

std::string_view trim(std::string_view text) { return common::text::trim_unicode(text); }

std::optional<std::string> trimmed_tag(const std::optional<std::string>& tag) {
  if (!tag) return std::nullopt;
  const std::string_view trimmed = trim(*tag);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string collapse_ws(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (const char32_t c : common::text::to_code_points(text)) {
    if (common::text::is_white_space(c)) {
      // White space is only remembered, and written once a later word follows, so none appears at
      // either end: "  a   b " becomes "a b". Before the first word `out` is empty and no gap is
      // noted.
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    common::text::append_utf8(out, c);
  }
  return out;
}

}  // namespace cadentia::graph::normalize
