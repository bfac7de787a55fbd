#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace re2 {
class RE2;
}

namespace vireo::github {

// The element maps of fetched threads, keyed by (repository text as given or resolved, number):
// what compaction collapsed, for later drill-down. One per server, shared by reference counting
// with the github_issues handler. Callers hold `mutex` around every member call; the members
// lock nothing themselves. No size limit and no eviction: a fresh fetch of a thread replaces its
// map. Creating one needs <nlohmann/json.hpp>.
struct ElementCache {
  // Makes the members of the JSON object `element_map` whose keys do not begin with "_" the
  // thread's element map, replacing the earlier one whole (also by an empty map). Text that does
  // not parse, or is not an object, changes nothing.
  void store_fetch(std::string_view repo, std::uint64_t number, std::string_view element_map);
  // Adds those members to the thread's element map (created when missing), replacing elements of
  // the same id and keeping the others; unreadable text changes nothing.
  void update_elements(std::string_view repo, std::uint64_t number, std::string_view element_map);
  // The thread's element ids in ascending byte order; none for a thread never stored.
  std::vector<std::string> element_ids(std::string_view repo, std::uint64_t number) const;
  // Element `element_id` of the thread: whole, as a summary of a comment segment, as the page
  // `lines` ("start-end", 1-based), or as the hits of the pattern `grep` with `context` lines
  // around each (grep wins over lines). Every answer is a text: pretty JSON, or a message for
  // an element not cached, an invalid pattern or an invalid range.
  std::string retrieve(std::string_view repo, std::uint64_t number, std::string_view element_id,
                       const std::optional<std::string>& lines, const std::optional<std::string>& grep,
                       std::uint64_t context) const;

  std::mutex mutex;
  // Guarded by mutex: thread key to element map (a JSON object of element id to element).
  std::map<std::pair<std::string, std::uint64_t>, nlohmann::json> threads;
};
using SharedElementCache = std::shared_ptr<ElementCache>;

// The lines where `expression` matches, merged into hit groups of `context` lines around each
// match: a JSON list of {"content", "context_end", "context_start", "lines"}, numbers 1-based
// and inclusive. Windows that overlap or touch form one group.
nlohmann::json grep_lines_internal(const std::vector<std::string_view>& lines, const re2::RE2& expression,
                                   std::uint64_t context);

// The hit groups of every text inside `value`, depth first, each with "field": its path below
// `path` ("[i]" for list items, "a.b" for object members). Hits inside a list item that holds
// both "author" and "body" carry that comment's author, dates, "comment_index" and
// "element_id".
std::vector<nlohmann::json> grep_json_value(const nlohmann::json& value, const re2::RE2& expression,
                                            std::uint64_t context, const std::string& path);

}  // namespace vireo::github
