/*
 * Judges what a server answered during a self-test: tool results become text or an error, tool
 * listings become names, and both are turned into pass, warn or fail checks. An absent name list
 * means the answer held no such array, and lists() then finds nothing in it. A check returned as
 * nullopt does not apply to this configuration. Text answers are parsed through filled_lines, so
 * blank lines and indentation do not affect the outcome. The functions keep no state between
 * calls.
 */
#include "ombrel_mcp/selftest/detail/checks.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "common/json/value.hpp"
#include "common/text/utf8.hpp"
#include "ombrel_mcp/boot/source_roots.hpp"
#include "ombrel_mcp/selftest/child.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/runtime/source_roots.hpp"

namespace ombrel_mcp::selftest {
namespace {

using common::json::Value;
using Names = std::optional<std::vector<std::string>>;

constexpr std::size_t kSnippetChars = 100;
// Each entry ends with the opening quote of the name, so a line that merely starts with the verb
// does not match.
constexpr std::array<std::string_view, 3> kActivationVerbs = {"Cloned '", "Updated '", "Activated (already up to date) '"};
constexpr std::array<std::string_view, 3> kGithubTools = {"github_issues", "github_api", "screen_stargazers"};

// The lines of `text` (ending at "\n"), trimmed, blank ones left out.
std::vector<std::string_view> filled_lines(std::string_view text) {
  // The returned views point into `text`, which must outlive them. "a\n\n b" gives "a" and "b"; a
  // last line without "\n" is taken whole.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = common::text::trim_unicode(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// An unsigned 64-bit decimal: an optional "+", then digits only, without overflow.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  // std::from_chars accepts no leading "+", so one is removed first. "+42" gives 42, while "++42"
  // is refused by the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  // The test for empty text is needed because all_of is true for an empty range, which would let
  // "" and "+" through.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone do not rule out overflow: 18446744073709551616, one above the largest value, is
  // reported here as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The configured recipe catalog: a non-empty mapping under `extensions.cypher_recipes`.
bool has_recipe_catalog(const vireo::server::manifest::Manifest* manifest) {
  if (manifest == nullptr) return false;
  const Value* recipes = manifest->extensions.find("cypher_recipes");
  return recipes != nullptr && recipes->as_object() != nullptr && !recipes->as_object()->empty();
}

}  // namespace

std::string snippet(std::string_view text) {
  const auto lines = filled_lines(text);
  return lines.empty() ? std::string() : truncate(lines.front(), kSnippetChars);
}

std::expected<std::string, std::string> successful_call_text(const Value& result) {
  // A missing or non-boolean `isError` counts as false, so such a result is judged by its text
  // alone.
  const Value* flag = result.find("isError");
  const bool is_error = flag != nullptr && flag->as_bool() != nullptr && *flag->as_bool();
  std::vector<std::string> texts;
  const Value* content = result.find("content");
  if (content != nullptr && content->as_array() != nullptr) {
    for (const Value& item : *content->as_array()) {
      const Value* type = item.find("type");
      const Value* text = item.find("text");
      if (type != nullptr && type->as_string() != nullptr && *type->as_string() == "text" && text != nullptr &&
          text->as_string() != nullptr) {
        texts.push_back(*text->as_string());
      }
    }
  }
  std::string joined = fmt::format("{}", fmt::join(texts, "\n"));
  // This view points into `joined` and serves only the emptiness test and the error snippet. On
  // success the untrimmed text is returned.
  const std::string_view trimmed = common::text::trim_unicode(joined);
  // Tested before the empty case, so a failed call without text is still reported as a tool error,
  // not as a missing answer.
  if (is_error) {
    return std::unexpected(trimmed.empty() ? std::string("tool returned isError without diagnostic text")
                                           : snippet(trimmed));
  }
  if (trimmed.empty()) return std::unexpected(std::string("tool returned no text"));
  return joined;
}

namespace detail {

bool lists(const Names& names, std::string_view name) {
  return names && std::find(names->begin(), names->end(), name) != names->end();
}

// Returns nullopt when the array is missing or of another kind, but an empty list when it is there
// without names. Elements lacking a string `name` are skipped, so the size counts names, not
// elements.
Names listed_names(const Value& answer, std::string_view array) {
  const Value* elements = answer.find(array);
  if (elements == nullptr || elements->as_array() == nullptr) return std::nullopt;
  std::vector<std::string> names;
  for (const Value& element : *elements->as_array()) {
    const Value* name = element.find("name");
    if (name != nullptr && name->as_string() != nullptr) names.push_back(*name->as_string());
  }
  return names;
}

Check graph_tools_check(const Names& tools) {
  const bool query = lists(tools, "cypher_query");
  const bool overview = lists(tools, "graph_overview");
  // Dereferencing `tools` is sound here because lists() returns true only when the optional holds
  // a list.
  if (query && overview) return Check::pass(fmt::format("cypher_query + graph_overview present ({} tools total)", tools->size()));
  // The trailing spaces inside the names separate them from what follows, whether one or both are
  // missing.
  return Check::fail(fmt::format("missing {}{}(if a code-mode client only sees grep/read_source, search the registry for 'cypher')",
                          query ? "" : "cypher_query ", overview ? "" : "graph_overview "));
}

std::optional<Check> recipe_tools_check(const vireo::server::manifest::Manifest* manifest, const Names& tools) {
  const bool listing = lists(tools, "list_recipe_queries");
  const bool running = lists(tools, "run_recipe_query");
  // Without a catalog even one registered route is a failure, and neither being there means there
  // is nothing to check. With a catalog both routes are needed.
  if (!has_recipe_catalog(manifest)) {
    if (listing || running) return Check::fail("recipe routes registered without a non-empty catalog");
    return std::nullopt;
  }
  if (listing && running) return Check::pass("list_recipe_queries + run_recipe_query present");
  return Check::fail(fmt::format("configured catalog is missing {}{}", listing ? "" : "list_recipe_queries ",
                          running ? "" : "run_recipe_query"));
}

std::optional<Check> source_roots_check(const vireo::server::manifest::Manifest& manifest) {
  if (manifest.source_roots.empty()) return std::nullopt;
  const auto roots = vireo::server::runtime::resolve_source_roots_lenient(manifest);
  const std::string resolved = fmt::format("{}", fmt::join(roots.resolved, ", "));
  if (roots.unresolved.empty()) return Check::pass("resolved: " + resolved);
  // Starts with no unresolved roots and the resolved count; the loop below then fills in the
  // declared name and joined path of each root that failed.
  boot::SourceRootStatus status{{}, roots.resolved.size()};
  for (const auto& root : roots.unresolved) {
    status.unresolved.emplace_back(root.declared, common::text::lossy_utf8(root.joined.string()));
  }
  // With three declared roots and one unresolved this reads "source tools serving 2 of 3 declared
  // roots"; the total is the sum of both lists. With none resolved a separate sentence avoids an
  // empty pair of brackets.
  const std::string serving =
      roots.resolved.empty()
          ? std::string("source tools unavailable — no declared root resolved")
          : fmt::format("source tools serving {} of {} declared roots ({})", roots.resolved.size(),
                        roots.resolved.size() + roots.unresolved.size(), resolved);
  return Check::warn(fmt::format(
      "{}; unresolved: {}. Graph tools unaffected — create the directory or fix source_root, then restart", serving,
      status.describe_unresolved()));
}

// One registered tool is enough to pass, and the message names those found, in the order of
// kGithubTools. Having none is only a warning.
Check github_tools_check(const Names& tools) {
  std::vector<std::string_view> present;
  for (const auto name : kGithubTools) {
    if (lists(tools, name)) present.push_back(name);
  }
  if (present.empty()) {
    return Check::warn("none registered (needs `builtins.github: true` in the manifest, then a reachable GITHUB_TOKEN)");
  }
  return Check::pass(fmt::format("present: {}", fmt::join(present, ", ")));
}

// Looks at the first filled line only, and needs both the opening and the "' at " after the name:
// "Cloned 'a/b' at /x" counts, "Cloned 'a/b'" does not.
bool reports_activation(std::string_view text) {
  const auto lines = filled_lines(text);
  if (lines.empty()) return false;
  const std::string_view first = lines.front();
  return std::any_of(kActivationVerbs.begin(), kActivationVerbs.end(),
                     [&](std::string_view verb) { return first.starts_with(verb); }) &&
         first.find("' at ") != std::string_view::npos;
}

// Expects the exact layout of a single row with one column `n`: "1 row(s):", "n", "42" gives 42.
// The size is tested before the lines are indexed, and lines after the third are ignored.
std::optional<std::uint64_t> node_count(std::string_view text) {
  const auto lines = filled_lines(text);
  if (lines.size() < 3 || lines[0] != "1 row(s):" || lines[1] != "n") return std::nullopt;
  return unsigned_decimal(lines[2]);
}

}  // namespace detail
}  // namespace ombrel_mcp::selftest
