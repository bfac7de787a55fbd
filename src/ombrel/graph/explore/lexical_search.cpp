/*
 * Finds the nodes whose title, signature or docstring contains a search key and ranks them. One
 * backend query scope spans the walk over the type indices; a node that scores above zero becomes
 * a hit, and the list is sorted and then cut to the allowed size. Node text is lower-cased before
 * the comparison but the key is not, so callers pass a key that is already lower-case.
 */
#include <algorithm>
#include <optional>
#include <string>

#include "common/text/utf8.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/explore/detail/phases.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::explore::detail {
namespace {

// The longest title that earns a length bonus, in bytes.
constexpr std::size_t kBonusTitleBytes = 40;

// The property `name` of `view` as text; none when absent.
std::optional<std::string> text_property(const storage::NodeView& view, std::string_view name) {
  const auto value = view.get_property(name);
  if (!value) return std::nullopt;
  return datatypes::raw_string(**value);
}

// The property `name` of `view` when it holds an Int64; none otherwise.
std::optional<std::int64_t> int_property(const storage::NodeView& view, std::string_view name) {
  const auto value = view.get_property(name);
  if (!value || !(*value)->is(datatypes::Kind::Int64)) return std::nullopt;
  return (*value)->as_int64();
}

bool contains_key(const std::optional<std::string>& text, std::string_view key) {
  return text && common::text::to_lower(*text).find(key) != std::string::npos;
}

}  // namespace

std::uint64_t lexical_score(std::string_view title_lower, const std::optional<std::string>& signature,
                            const std::optional<std::string>& docstring, std::string_view key) {
  std::uint64_t score = 0;
  if (title_lower == key) {
    score = 100;
  } else if (title_lower.find(key) != std::string_view::npos) {
    // The bonus shrinks as the title grows, by integer division: 8 bytes give 30 + 40 / 8 = 35,
    // and 21 to 40 bytes give 31. The size cannot be zero here, because an empty title contains
    // only an empty key, and the equality test above has already taken that case.
    score = title_lower.size() <= kBonusTitleBytes ? 30 + 40 / title_lower.size() : 30;
  }
  // These points add to the title's, so a node can reach 115, and a match in the docstring alone
  // still scores 5 and is kept.
  if (contains_key(signature, key)) score += 10;
  if (contains_key(docstring, key)) score += 5;
  return score;
}

Hit hit_from_view(std::uint32_t node, std::string_view node_type, const storage::NodeView& view,
                  bool with_signature) {
  Hit hit;
  hit.node = node;
  hit.node_type = std::string(node_type);
  hit.id = datatypes::raw_string(*view.id());
  hit.title = datatypes::raw_string(*view.title());
  hit.file_path = text_property(view, "file_path");
  hit.line_number = int_property(view, "line_number");
  hit.end_line = int_property(view, "end_line");
  if (with_signature) hit.signature = text_property(view, "signature");
  return hit;
}

std::vector<Hit> lexical_search(const dir_graph::DirGraph& graph, std::string_view key, std::uint64_t max_entities) {
  const auto scope = graph.backend.begin_query();
  std::vector<Hit> hits;
  for (const std::string_view type : kEntryTypes) {
    const auto nodes = graph.type_indices.get(type);
    if (!nodes) continue;
    for (const std::uint32_t node : *nodes) {
      const auto view = graph.backend.node_view(node);
      if (!view) continue;
      const std::uint64_t score = lexical_score(common::text::to_lower(datatypes::raw_string(*view->title())),
                                                text_property(*view, "signature"), text_property(*view, "docstring"),
                                                key);
      if (score == 0) continue;
      hits.push_back(hit_from_view(node, type, *view, true));
      hits.back().score = score;
    }
  }
  // The id breaks ties, so equal scores do not depend on index order. Sorting must come before the
  // cut below, which would otherwise drop better hits.
  std::ranges::stable_sort(hits, [](const Hit& a, const Hit& b) {
    return a.score != b.score ? a.score > b.score : a.id < b.id;
  });
  if (hits.size() > max_entities) hits.resize(max_entities);
  return hits;
}

}  // namespace ombrel::graph::explore::detail
