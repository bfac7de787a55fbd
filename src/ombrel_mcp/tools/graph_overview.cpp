/*
 * Builds the answer to a graph_overview call in a fixed order: a bare call may first empty the
 * temporary directory, the graph is refreshed, and the description engine then runs under the
 * slot's read lock behind an identity header. The stale-graph warning is applied next, and a bare
 * call's text is framed last. Failure texts take the same path as descriptions and are turned back
 * into errors only at the end. Trouble while emptying the directory is logged and does not alter
 * the answer.
 */
#include "ombrel_mcp/tools/graph_overview.hpp"

#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text/debug_text.hpp"
#include "common/text/display_path.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/warnings.hpp"
#include "vireo/log/emit.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;
namespace describe = ombrel::graph::introspection::describe;

constexpr std::string_view kOverviewTarget = "ombrel_mcp::tools::graph_overview";
// Characters of a sample value the description shows.
constexpr std::size_t kSampleValueChars = 40;

// Tests whether a field was given, not what it says. `connections=false` selects the same Off as
// leaving it out, yet makes the call non-bare, so it gets neither the wipe nor the framing.
bool is_bare(const OverviewArgs& args) { return !args.types && !args.connections && !args.cypher; }

// The caller controls types, connections and cypher; the remaining settings are fixed for this
// tool.
describe::DescribeOptions describe_options(const OverviewArgs& args) {
  describe::DescribeOptions options;
  options.types = args.types;
  options.connections = cypher_detail(args.connections);
  options.cypher = cypher_detail(args.cypher);
  options.fluent = describe::Off{};
  options.value_len_limit = kSampleValueChars;
  options.hint_style = describe::HintStyle::Mcp;
  return options;
}

// ` name="value"`, the value as given.
std::string attribute(std::string_view name, std::string_view value) { return fmt::format(" {}=\"{}\"", name, value); }

// Removes one entry of the temporary directory: a directory (after following a link) as a tree,
// which removes a link itself rather than what it points at; anything else as a file.
bool remove_entry(const fs::path& path) {
  std::error_code unreadable;  // metadata that cannot be read counts as a file's
  const bool directory = fs::is_directory(fs::status(path, unreadable));
  std::error_code error;
  // Brings both calls to one count: a directory holding three files gives 4, a single file gives
  // 1. On failure remove_all returns the largest value of the type, so `error` must be tested
  // before the count is compared.
  const std::uintmax_t removed = directory ? fs::remove_all(path, error) : (fs::remove(path, error) ? 1 : 0);
  if (error) {
    vireo::log::debug(kOverviewTarget, "temp_cleanup: remove failed",
                      {{"path", common::text::display_path(path)}, {"error", error.message()}});
    return false;
  }
  // An entry that had already vanished gives 0 without an error and is not counted as removed.
  return removed > 0;
}

// The query-catalog line for `counts` (recipes, recipe queries).
std::string query_catalog_line(const std::pair<std::size_t, std::size_t>& counts) {
  // Each attribute brings its own leading space, so the pieces join without separators: counts of
  // (3, 7) give recipes="3" queries="7".
  return "<query-catalog" + attribute("recipes", std::to_string(counts.first)) +
         attribute("queries", std::to_string(counts.second)) + attribute("list-tool", "list_recipe_queries") +
         attribute("run-tool", "run_recipe_query") + "/>";
}

// `text` behind the operator's prefix and before the query-catalog line, each piece on a line of
// its own; empty pieces are left out.
std::string framed(const OverviewExtras& extras, std::string text) {
  std::string answer;
  const auto add = [&answer](std::string_view piece) {
    if (piece.empty()) return;
    // Adds a line break only where one is lacking. A prefix "Hi" before a text "G" gives two
    // lines, and so does a "Hi" that already ends in a newline, with no blank line between them.
    if (!answer.empty() && !answer.ends_with('\n')) answer += '\n';
    answer += piece;
  };
  if (extras.overview_prefix) add(*extras.overview_prefix);
  add(text);
  if (extras.recipe_counts) add(query_catalog_line(*extras.recipe_counts));
  return answer;
}

// The described graph under its header, or the error text.
ToolText described(const GraphState& state, const OverviewArgs& args) {
  const describe::DescribeOptions options = describe_options(args);
  // The clock is read before the lock is taken, so the age in the header does not include time
  // spent waiting for a writer.
  const TimePoint now = state.now();
  return state.active().read([&](const std::optional<ActiveGraph>& active) -> ToolText {
    if (!active) return std::unexpected(std::string(kNoActiveGraph));
    // Runs with the read lock held and only once a graph is known to be active; a seam that blocks
    // keeps writers of the slot waiting.
    describe_seam().run(options);
    auto description = describe::compute_description(*active->graph.graph, options);
    if (!description) return std::unexpected("graph_overview error: " + description.error());
    // Header and description come from the same locked read, so both speak of the same load of the
    // graph.
    return identity_header(*active, now) + *description;
  });
}

}  // namespace

describe::CypherDetail cypher_detail(const std::optional<DetailSelection>& selection) {
  if (!selection) return describe::Off{};
  if (const bool* all = std::get_if<bool>(&selection->selection)) {
    if (*all) return describe::Overview{};
    return describe::Off{};
  }
  const auto& names = std::get<std::vector<std::string>>(selection->selection);
  // Caught before Topics is built, so the engine is never handed a topic list without names.
  if (names.empty()) return describe::Overview{};
  return describe::Topics{names};
}

std::string identity_header(const ActiveGraph& active, TimePoint now) {
  std::string header = "<active_graph";
  if (active.display_path) {
    // debug_quoted supplies the quotation marks itself, which is why this value does not go
    // through attribute().
    header += " root=" + common::text::debug_quoted(common::text::display_path(*active.display_path));
  }
  header += attribute("built_at", iso8601(active.built_at));
  header += attribute("age", humanize_age(active.built_at, now));
  if (const auto saved = active.file_saved_at()) header += attribute("file_saved", iso8601(*saved));
  header += attribute("load", std::to_string(active.load_generation));
  header += attribute("state", active.write_state());
  // An empty list is treated like an absent one. Revisions "a" and "b" give revs="a,b".
  if (active.revisions && !active.revisions->empty()) {
    header += attribute("revs", fmt::format("{}", fmt::join(*active.revisions, ",")));
  }
  return header + "/>\n";
}

void wipe_temp_dir(const fs::path& dir) {
  const std::string shown = common::text::display_path(dir);
  std::error_code error;
  // A missing path, one that is not a directory and one whose status cannot be read all end here.
  if (!fs::is_directory(fs::status(dir, error)) || error) {
    vireo::log::debug(kOverviewTarget, "temp_cleanup: directory does not exist; nothing to wipe", {{"dir", shown}});
    return;
  }
  fs::directory_iterator entries(dir, error);
  if (error) {
    vireo::log::debug(kOverviewTarget, "temp_cleanup: read_dir failed", {{"error", error.message()}, {"dir", shown}});
    return;
  }
  std::size_t count = 0;
  // An entry that cannot be read ends the listing, as the iterator cannot step past it.
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    // Counts top-level entries only: a subdirectory with twenty files adds one. An entry that
    // cannot be removed is passed over and the loop goes on.
    if (remove_entry(dir / entries->path().filename())) ++count;
  }
  if (count > 0) {
    vireo::log::info(kOverviewTarget, "temp_cleanup: wiped entries",
                     {{"count", std::to_string(count)}, {"dir", shown}});
  }
}

ToolText handle_graph_overview(const GraphState& state, const OverviewConfig& config, const OverviewArgs& args) {
  const bool bare = is_bare(args);
  if (bare && config.temp_cleanup && config.temp_dir) wipe_temp_dir(*config.temp_dir);
  // Must finish before the description takes the read lock, since it may put another graph in the
  // slot.
  ensure_graph_fresh(state);
  const ToolText answer = described(state, args);
  // Success or failure stays in `answer` while the text is reworked, so an error gets the same
  // warning and framing as a description.
  std::string text = with_rebuild_warning(state, answer ? *answer : answer.error());
  if (bare) text = framed(config.extras, std::move(text));
  if (!answer) return std::unexpected(std::move(text));
  return text;
}

Seam<describe::DescribeOptions>& describe_seam() {
  static Seam<describe::DescribeOptions> seam;
  return seam;
}

}  // namespace ombrel_mcp::tools
