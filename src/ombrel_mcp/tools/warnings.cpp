/*
 * Composes the paragraphs that tell an agent how current the graph is and how to start querying
 * it. A tool's result passes through with_rebuild_warning, which adds at most one warning,
 * checking a failed rebuild, a failed re-read and a changed file in that order. The error text of
 * a failed re-read is parsed for a container version, since a file from a newer program calls for
 * a restart rather than the general warning. The activation paragraph is built separately, from
 * the graph's schema and its load details.
 */
#include "ombrel_mcp/tools/warnings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "ombrel/graph/introspection/schema_overview.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"

namespace ombrel_mcp::tools {

namespace {

// Matched letter by letter, trailing space included; a refusal worded otherwise ends in the
// general reload warning with the error text.
constexpr std::string_view kContainerVersion = "File uses .omb container version ";

// The container version a loader's refusal names: the leading ASCII digits after the first
// kContainerVersion, as an unsigned 32-bit number; none without digits or past 32 bits.
std::optional<std::uint32_t> newer_container_version(std::string_view message) {
  const std::size_t at = message.find(kContainerVersion);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = message.substr(at + kContainerVersion.size());
  // With digits up to the end of the message this is npos, and substr then takes the whole rest. A
  // rest of "12, expected 3" gives 2 and the number "12".
  const std::size_t digits = rest.find_first_not_of("0123456789");
  const std::string_view number = rest.substr(0, digits);
  std::uint32_t version = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), version);
  // 4294967296 is one past the type's range and is rejected here, so no cut-down number reaches
  // the warning.
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return version;
}

std::string reload_failure_warning(const GraphState& state, const std::string& message, TimePoint failed_at) {
  const std::string age = humanize_age(failed_at, state.now());
  const std::optional<std::uint32_t> version = newer_container_version(message);
  if (!version) {
    return fmt::format("WARNING: graph reload failed {} ago — the active graph is STALE relative to the file on disk. "
                       "Error: {}.",
                       age, message);
  }
  // The slot is locked just for this read, and the time is copied out as text before the message
  // is built.
  const std::string loaded_at = state.active().read([](const std::optional<ActiveGraph>& active) {
    return active ? iso8601(active->built_at) : std::string("load");
  });
  return fmt::format("WARNING: the graph file on disk was written by a newer ombrel (container v{}); this server runs "
                     "0.17.1 — restart it to serve the new file. Serving the snapshot loaded at {} (the re-read failed "
                     "{} ago).",
                     *version, loaded_at, age);
}

std::optional<std::string> rebuild_warning(const GraphState& state) {
  // Comes first and returns, so a failed re-read or a changed file goes unmentioned while a
  // rebuild failure is reported.
  if (const auto failure = workspace_rebuild_failure(state)) {
    return fmt::format("WARNING: workspace graph rebuild failed {} ago ({} consecutive failure(s)) — the active graph "
                       "is STALE relative to the filesystem. Error: {}",
                       humanize_age(failure->failed_at, state.now()), failure->consecutive_failures, failure->message);
  }
  // A copy, so that the slot is read below without the reload status's lock.
  const GraphReloadStatus status = state.reload_status().get();
  // Both fields must be present, as the text needs the message and its age; otherwise the check
  // for a changed file still runs.
  if (status.last_error && status.failed_at) return reload_failure_warning(state, *status.last_error, *status.failed_at);
  if (!status.diverged_at) return std::nullopt;
  return fmt::format("WARNING: the served graph file changed on disk at {} ({} ago) while this server has unsaved "
                     "changes, so it was NOT re-read — save_graph will refuse. save_graph_as to another path keeps "
                     "your work; reload_graph(discard_unsaved=true) drops it and serves the file on disk.",
                     iso8601(*status.diverged_at), humanize_age(*status.diverged_at, state.now()));
}

constexpr std::size_t kSummaryTypes = 4;

// The four node types with the most nodes, ties by name, as "{count} {name}" joined by ", ".
std::string top_node_types(const ombrel::graph::introspection::SchemaOverview& schema) {
  std::vector<std::pair<std::uint64_t, std::string_view>> types;
  for (const auto& [name, overview] : schema.node_types) types.emplace_back(overview.count, name);
  // The tie rule makes the order independent of how the schema lists its types. Counts of 10
  // Function, 5 File, 5 Class, 3 Module and 1 Test give "10 Function, 5 Class, 5 File, 3 Module".
  std::sort(types.begin(), types.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  // The check matters because resize would pad a shorter list with empty entries, each shown as a
  // count of 0 without a name.
  if (types.size() > kSummaryTypes) types.resize(kSummaryTypes);
  std::vector<std::string> shown;
  for (const auto& [count, name] : types) shown.push_back(fmt::format("{} {}", count, name));
  return fmt::format("{}", fmt::join(shown, ", "));
}

// " · [root {path} · ]built {age} ago[ · file saved {time}] · load {n} · {write state}."
std::string location_part(const ActiveGraph& active, TimePoint now) {
  // Each optional part brings its own leading separator, so leaving out the root or the saved time
  // does not double one.
  const std::optional<TimePoint> saved = active.file_saved_at();
  const std::string saved_part = saved ? fmt::format(" · file saved {}", iso8601(*saved)) : "";
  const std::string state_part = fmt::format("{} · load {} · {}.", saved_part, active.load_generation, active.write_state());
  const std::string age = humanize_age(active.built_at, now);
  if (!active.display_path) return fmt::format(" · built {} ago{}", age, state_part);
  return fmt::format(" · root {} · built {} ago{}", common::text::display_path(*active.display_path), age, state_part);
}

// What a graph of revisions tells the agent about scoping; empty without revisions.
std::string revision_note(const std::optional<std::vector<std::string>>& revisions) {
  if (!revisions || revisions->empty()) return "";
  if (revisions->size() == 1) {
    return fmt::format(" Code graph at revision '{}' (a committed snapshot, not the working tree).", revisions->front());
  }
  // The last revision is offered as the head, so the list has to end with it. Doubled braces are
  // fmt's escape and come out single.
  return fmt::format(" Multi-rev graph spanning {} revisions: {}. UNSCOPED queries span ALL revs (they over-count) — "
                     "scope with `WHERE '<rev>' IN n.revs` (head only: `WHERE '{}' IN n.revs`); for deltas use "
                     "`CALL rev_diff({{from: '<rev>', to: '<rev>'}})`.",
                     revisions->size(), fmt::join(*revisions, ", "), revisions->back());
}

}  // namespace

std::optional<std::string> activation_summary_for_active(const ActiveGraph& active, TimePoint now) {
  const auto schema = ombrel::graph::introspection::compute_schema(*active.graph.graph);
  // A graph without nodes gets no paragraph, as the advice to query it would lead nowhere.
  if (schema.node_count == 0) return std::nullopt;
  return fmt::format("Graph ready: {} nodes ({}) · {} edges.{} Start with graph_overview() → cypher_query for structure "
                     "(definitions, callers, types, counts, paths); use grep for literal text only. If "
                     "graph_overview/cypher_query aren't in your loaded tools, search your tool registry for 'cypher' or "
                     "'graph_overview' and load them before falling back to grep — they are always registered.",
                     schema.node_count, top_node_types(schema), schema.edge_count, location_part(active, now)) +
         revision_note(active.revisions);
}

std::string with_rebuild_warning(const GraphState& state, std::string text) {
  const std::optional<std::string> warning = rebuild_warning(state);
  if (!warning) return text;
  return text + "\n\n" + *warning;
}

}  // namespace ombrel_mcp::tools
