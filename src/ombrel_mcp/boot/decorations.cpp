/*
 * Gives the server options a decorator that looks at a tool's name, arguments and result text and
 * picks at most one tip, and reports the boot outcome in words. The decorator keeps its own graph
 * state and asks it when a grep result comes in, not at boot. One source-root status feeds two
 * texts, a long note for the instructions and a short piece for the summary line; both split on
 * whether any root resolved.
 */
#include "ombrel_mcp/boot/decorations.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/json/value.hpp"
#include "common/text/utf8.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel_mcp/boot/path_text.hpp"

namespace ombrel_mcp::boot {
namespace {

using vireo::server::server::ServerOptions;

constexpr std::string_view kReadCodeSourceTip =
    "Tip: `read_code_source(qualified_name=\u2026)` pulls a matched symbol's source body.";
constexpr std::string_view kNoGrepMatchNote =
    "No grep matches \u2014 but the active code graph indexes the layout, so a wrong glob won't hide results there. "
    "Try `graph_overview()` then `cypher_query`.";
constexpr std::string_view kDefinitionSearchTip =
    "Tip: that looks like a definition search. The active code graph resolves definitions and callers exactly \u2014 "
    "e.g. `cypher_query(\"MATCH (f:Function {title:'NAME'}) RETURN f.file_path, f.line_number\")`, and CALLS edges "
    "give callers. Reserve grep for literal text (log strings, comments, config keys).";
// The trailing blank makes each entry match a whole word: "def foo" counts and "default" does not.
// For the same reason "function " needs its own entry beside "func ".
constexpr std::array<std::string_view, 6> kDefinitionWords = {"fn ", "def ", "class ", "impl ", "func ", "function "};
// The length of "fn ", the shortest entry above; anything shorter cannot match.
constexpr std::size_t kShortestPattern = 3;

// Having no active graph counts as not having the type. Only a bool leaves the callback, so
// nothing that points into the graph outlives the read.
bool active_has_node_type(const tools::GraphState& state, std::string_view node_type) {
  return state.active().read([node_type](const std::optional<tools::ActiveGraph>& active) {
    return active.has_value() && active->graph.graph->has_node_type(node_type);
  });
}

// A graph is active and holds functions, or else classes; each asked under its own read lock.
bool serves_code_graph(const tools::GraphState& state) {
  return active_has_node_type(state, "Function") || active_has_node_type(state, "Class");
}

// Arguments that are no object, a missing pattern and a pattern that is no string all give an
// empty view, which looks_like_definition then turns down. The view points into `arguments` and
// must not outlive them.
std::string_view grep_pattern(const common::json::Value& arguments) {
  const auto* pattern = arguments.as_object() != nullptr ? arguments.find("pattern") : nullptr;
  const auto* text = pattern != nullptr ? pattern->as_string() : nullptr;
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

// Whether a grep pattern, without its leading regex punctuation and white space, starts like a
// definition.
bool looks_like_definition(std::string_view pattern) {
  // Skips any run of backslash, caret and opening parenthesis: "^(class Foo" becomes "class Foo".
  // When the pattern holds nothing else the search returns npos, and the clamp to size() keeps
  // substr in range and yields an empty pattern.
  const auto start = std::min(pattern.find_first_not_of("\\^("), pattern.size());
  pattern = common::text::trim_unicode_start(pattern.substr(start));
  if (pattern.size() < kShortestPattern) return false;
  for (const auto word : kDefinitionWords) {
    if (pattern.starts_with(word)) return true;
  }
  return false;
}

std::optional<std::string> grep_tip(const tools::GraphState& state, const common::json::Value& arguments,
                                    std::string_view text) {
  // Both tips send the agent to the graph tools, so neither is given unless a graph with code in
  // it is active.
  if (!serves_code_graph(state)) return std::nullopt;
  // Goes before the definition test, so a search for "def foo" that finds nothing gets the note on
  // missing matches, not the definition tip. It depends on the opening words of the grep result.
  if (text.starts_with("No matches for pattern")) return std::string(kNoGrepMatchNote);
  if (looks_like_definition(grep_pattern(arguments))) return std::string(kDefinitionSearchTip);
  return std::nullopt;
}

vireo::server::server::ResultDecorator result_decorator(tools::GraphState state) {
  // The state is moved into the closure because the decorator lives on in the server options after
  // the boot call has returned. An empty optional means no tip.
  return [state = std::move(state)](std::string_view tool, const common::json::Value& arguments, std::string_view text,
                                    const vireo::server::server::ResultCtx&) -> std::optional<std::string> {
    if (tool == "cypher_query") {
      // A plain text search: the tip is given wherever the name occurs in the result, as a column
      // or inside a value, since read_code_source takes such a name.
      if (text.find("qualified_name") == std::string_view::npos) return std::nullopt;
      return std::string(kReadCodeSourceTip);
    }
    if (tool == "grep") return grep_tip(state, arguments, text);
    return std::nullopt;
  };
}

std::string unresolved_note(const SourceRootStatus& status) {
  // With some roots resolved the danger is a silent gap in the results, so the note names what is
  // not searched. With none, the tools fail on every call and the note points to the graph tools
  // instead.
  if (status.resolved_count > 0) {
    return fmt::format(
        "NOTE: source tools (`read_source`, `grep`, `list_source`) serve {} of the declared source roots on this "
        "server \u2014 these did not resolve and are NOT searched: {}. Results from those directories will be missing "
        "without any per-call warning.",
        status.resolved_count, status.describe_unresolved());
  }
  return fmt::format(
      "NOTE: source tools (`read_source`, `grep`, `list_source`) are unavailable on this server \u2014 no declared "
      "source root resolved: {}. They remain listed but every call reports no active source root. The graph tools "
      "are unaffected: use `cypher_query` / `graph_overview`.",
      status.describe_unresolved());
}

// A path as the summary shows it: without "." steps or doubled separators, as a reader would type it.
std::string shown_path(const std::filesystem::path& path) { return path_text(path.lexically_normal()); }

std::string mode_text(const Mode& mode) {
  const auto bracketed = [&mode](const std::filesystem::path& path) {
    return fmt::format("{} [{}]", mode_word(mode), shown_path(path));
  };
  if (const auto* graph = std::get_if<GraphMode>(&mode)) return bracketed(graph->path);
  if (const auto* source_root = std::get_if<SourceRootMode>(&mode)) return bracketed(source_root->dir);
  if (const auto* workspace = std::get_if<WorkspaceMode>(&mode)) return bracketed(workspace->dir);
  if (const auto* watch = std::get_if<WatchMode>(&mode)) return bracketed(watch->dir);
  // Formatted separately for the watch suffix, as in "local-workspace [/srv/code +watch]".
  if (const auto* local = std::get_if<LocalWorkspaceMode>(&mode)) {
    return fmt::format("local-workspace [{}{}]", shown_path(local->root), local->watch ? " +watch" : "");
  }
  // Reached by every alternative not tested above, so a mode added to the variant shows as "bare"
  // until it gets a branch.
  return "bare";
}

// Only a serving or failed listener is worth a piece; for any other state the empty result makes
// boot_summary_text leave it out.
std::optional<std::string> csv_piece(const csv_http::CsvHttpState& csv) {
  if (const auto* serving = std::get_if<csv_http::Serving>(&csv)) {
    return fmt::format("csv_http: http://127.0.0.1:{}", serving->config->port);
  }
  if (const auto* failed = std::get_if<csv_http::Failed>(&csv)) {
    return fmt::format("csv_http: disabled ({})", failed->reason);
  }
  return std::nullopt;
}

std::string source_tools_piece(const SourceRootStatus& status) {
  if (status.resolved_count > 0) {
    return fmt::format("source tools: {} root(s) serving, unresolved: {}", status.resolved_count,
                       status.describe_unresolved());
  }
  return fmt::format("source tools: unavailable (unresolved: {})", status.describe_unresolved());
}

}  // namespace

ServerOptions apply_result_decorations(ServerOptions options, const tools::GraphState& state,
                                       const std::optional<SourceRootStatus>& status) {
  // Set before the status is looked at, because the tips apply whether or not there are unresolved
  // roots to report.
  options.result_decorator = result_decorator(state);
  if (!status) return options;
  std::string note = unresolved_note(*status);
  // Instructions of nothing but white space count as missing, so the note does not begin after a
  // blank stretch. Otherwise it follows the existing text as a paragraph of its own.
  if (!options.instructions || common::text::trim_unicode(*options.instructions).empty()) {
    options.instructions = std::move(note);
  } else {
    *options.instructions += "\n\n" + note;
  }
  return options;
}

std::string boot_summary_text(const BootSummary& summary) {
  // The order of the push_backs is the order of the printed line. Mode and env are always there,
  // so the shortest summary is "mode: bare; env: (no .env found)".
  std::vector<std::string> pieces;
  pieces.push_back("mode: " + mode_text(summary.mode));
  pieces.push_back(summary.env_file ? "env: " + shown_path(*summary.env_file) : "env: (no .env found)");
  if (summary.manifest != nullptr) pieces.push_back("manifest: " + shown_path(summary.manifest->path));
  // Without counts to show, the graph piece is left out instead of claiming zero nodes.
  if (const auto counts = summary.state.schema()) {
    pieces.push_back(fmt::format("graph: {} nodes, {} edges", counts->node_count, counts->edge_count));
  }
  if (auto csv = csv_piece(summary.csv)) pieces.push_back(std::move(*csv));
  if (summary.status) pieces.push_back(source_tools_piece(*summary.status));
  return fmt::format("{}", fmt::join(pieces, "; "));
}

void print_boot_summary(const BootSummary& summary, int fd) {
  const std::string line = fmt::format("ombrel-mcp-server: {}\n", boot_summary_text(summary));
  // The line is complete, newline included, before the call. The result is dropped, so boot goes
  // on whether or not anything was written.
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
}

}  // namespace ombrel_mcp::boot
