/*
 * Checks two texts shown to clients: the warning that with_rebuild_warning adds to an answer, and
 * the line that activation_summary_for_active gives for the graph in service. The warning table
 * writes failure records straight into a GraphState and compares the whole answer, so it pins both
 * the wording and which record wins when two are present. A second warning test takes the long
 * way: it serves a real file, replaces it on disk and lets ensure_graph_fresh record the failure.
 * Times come from a clock fixed at kNow, which makes ages and timestamps exact strings.
 */
#include "ombrel_mcp/tools/warnings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The ages in the expected texts count back from this instant, so moving it or kBuiltAt changes
// the strings in both tables.
const TimePoint kNow{seconds(1714555800)};               // 2024-05-01T09:30:00Z
const TimePoint kBuiltAt = kNow - std::chrono::hours(2);  // 2024-05-01T07:30:00Z

// The state of a served graph built at kBuiltAt, at load 4, from the workspace root /work/repo.
GraphState warned_state() {
  GraphState state = GraphState::create(std::nullopt).with_clock([] { return kNow; });
  state.active().update([](std::optional<ActiveGraph>& slot) {
    slot.emplace();
    // A graph without nodes is enough here, since the expected warnings quote times, load numbers
    // and messages but no content.
    slot->graph.graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
    slot->built_at = kBuiltAt;
    // Spelled differently from the /work/repo that record_rebuild_failure stores, so the rebuild
    // case passes only if both spellings count as the same root.
    slot->display_path = "/work/./repo";
    // Compared with the load number in a rebuild failure: a record for load 4 concerns this graph
    // and warns, one for load 3 does not.
    slot->load_generation = 4;
  });
  return state;
}

// Sets the message together with its time, because a message without a time gives no warning. The
// 90 seconds read as "1m ago": whole minutes are shown and the remaining 30 seconds are dropped.
void record_reload_failure(const GraphState& state, std::string message) {
  state.reload_status().update([&](GraphReloadStatus& status) {
    // Moving is fine because message is this function's own copy; the strings that the table cases
    // share stay intact.
    status.last_error = std::move(message);
    status.failed_at = kNow - seconds(90);
  });
}

// The caller picks the load number, which decides whether the failure belongs to the graph in
// service. The root and the absent revisions match warned_state.
void record_rebuild_failure(const GraphState& state, std::uint64_t load_generation) {
  state.rebuild_status().update([&](RebuildStatus& status) {
    status.message = "hook exploded";
    status.target = WorkspaceGraphTarget{"/work/repo", std::nullopt, load_generation};
    status.failed_at = kNow - seconds(30);
    status.consecutive_failures = 2;
  });
}

// Expected both for a lone version 7 failure and for one beside an outdated rebuild failure. The
// load time in it is the graph's built_at, 07:30, not the time of the failure.
constexpr std::string_view kNewerV7 =
    "WARNING: the graph file on disk was written by a newer ombrel (container v7); this server runs 0.17.1 — restart "
    "it to serve the new file. Serving the snapshot loaded at 2024-05-01T07:30:00Z (the re-read failed 1m ago).";

TEST(RebuildWarning, Table) {
  // The message is cut short and has a space before the comma, yet it must still yield v7: what
  // counts is the wording and the digits straight after it.
  const std::string v7 = "ombrel graph open/create failed: File uses .omb container version 7 , but this library";
  const std::string no_digit = "ombrel graph open/create failed: File uses .omb container version x";
  // 99999999999 is above 4294967295, the largest unsigned 32-bit value. The case expects the
  // general stale warning with the full error, not a wrapped version number.
  const std::string too_big = "ombrel graph open/create failed: File uses .omb container version 99999999999";
  struct Case {
    const char* name;
    std::function<void(GraphState&)> record;
    std::string warning;  // empty: the text comes back unchanged
  };
  // The lambdas capture the message strings by reference, so those strings have to be declared
  // before the table and outlive its use.
  const Case cases[] = {
      {"a newer container version", [&](GraphState& s) { record_reload_failure(s, v7); }, std::string(kNewerV7)},
      {"no digits after the words", [&](GraphState& s) { record_reload_failure(s, no_digit); },
       "WARNING: graph reload failed 1m ago — the active graph is STALE relative to the file on disk. Error: " +
           no_digit + "."},
      {"a version past 32 bits", [&](GraphState& s) { record_reload_failure(s, too_big); },
       "WARNING: graph reload failed 1m ago — the active graph is STALE relative to the file on disk. Error: " +
           too_big + "."},
      {"a failure without its time",
       [](GraphState& s) { s.reload_status().update([](GraphReloadStatus& r) { r.last_error = "broken"; }); }, ""},
      {"a divergence alone",
       [](GraphState& s) {
         // 61 minutes before 09:30 is 08:29, shown as "1h 1m ago". No last_error is set, so the
         // divergence text appears without a failure.
         s.reload_status().update([](GraphReloadStatus& r) { r.diverged_at = kNow - std::chrono::minutes(61); });
       },
       "WARNING: the served graph file changed on disk at 2024-05-01T08:29:00Z (1h 1m ago) while this server has "
       "unsaved changes, so it was NOT re-read — save_graph will refuse. save_graph_as to another path keeps your "
       "work; reload_graph(discard_unsaved=true) drops it and serves the file on disk."},
      {"no active graph",
       [&](GraphState& s) {
         // With the slot emptied there is no built_at to print, and the text falls back to the
         // word "load" in place of the time.
         s.active().update([](std::optional<ActiveGraph>& slot) { slot.reset(); });
         record_reload_failure(s, v7);
       },
       "WARNING: the graph file on disk was written by a newer ombrel (container v7); this server runs 0.17.1 — "
       "restart it to serve the new file. Serving the snapshot loaded at load (the re-read failed 1m ago)."},
      {"nothing recorded", [](GraphState&) {}, ""},
      {"a rebuild failure of the graph in service beside a reload failure",
       [&](GraphState& s) {
         // Both records are present but only the rebuild warning is expected: a failure for the
         // load in service takes precedence, and the two texts are not joined.
         record_rebuild_failure(s, 4);
         record_reload_failure(s, v7);
       },
       "WARNING: workspace graph rebuild failed 30s ago (2 consecutive failure(s)) — the active graph is STALE "
       "relative to the filesystem. Error: hook exploded"},
      {"a rebuild failure of an older load",
       [&](GraphState& s) {
         // Load 3 is not the served load 4, so this failure is passed over and the reload warning
         // gets its turn.
         record_rebuild_failure(s, 3);
         record_reload_failure(s, v7);
       },
       std::string(kNewerV7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphState state = warned_state();
    c.record(state);
    // Without a warning the answer must come back exactly, with no trailing blank line. Otherwise
    // one blank line separates it from the warning.
    const std::string expected = c.warning.empty() ? "result" : "result\n\n" + c.warning;
    EXPECT_EQ(with_rebuild_warning(state, "result"), expected);
  }
}

TEST(RebuildWarning, AServedFileOfANewerContainerVersion) {
  ombrel::graph::storage::testing::TempDir dir;
  const fs::path file = dir / "tracks.omb";
  testing::write_graph_file(file);
  // The clock stands still, so the load and the failed re-read carry the same time. That is why
  // the text below says 09:30:00Z and "0s ago".
  const GraphState state = GraphState::create(std::nullopt).with_clock([] { return kNow; });
  ASSERT_TRUE(open_or_create(state, file, std::nullopt).has_value());
  {
    // The inner block closes the stream before the rename, so the bytes are flushed by the time
    // the file takes its served name.
    std::ofstream replaced(dir / "next.omb", std::ios::binary);
    // The byte after the three letters is the 7 that the error reports. The zero bytes need a
    // sized std::string, since streaming a character literal would stop at the first of them.
    replaced << "RGF" << '\x07' << std::string(60, '\0');
  }
  // On POSIX a rename puts the finished file in place in one step, so the served path goes from
  // the old file to the new one with no partly written state between.
  fs::rename(dir / "next.omb", file);
  // Notices the replaced file, tries to read it and stores the failure in reload_status. The graph
  // loaded earlier stays in service, which the warning calls the snapshot.
  ensure_graph_fresh(state);
  EXPECT_TRUE(state.reload_status().get().last_error->starts_with(
      fmt::format("ombrel graph open/create failed: cannot load '{}': File uses .omb container version 7, but this "
                  "library only supports up to version 6.",
                  file.string())))
      << *state.reload_status().get().last_error;
  EXPECT_EQ(with_rebuild_warning(state, "result"),
            "result\n\nWARNING: the graph file on disk was written by a newer ombrel (container v7); this server runs "
            "0.17.1 — restart it to serve the new file. Serving the snapshot loaded at 2024-05-01T09:30:00Z (the "
            "re-read failed 0s ago).");
}

// Begins with a space because it is appended directly after "clean." in the expected summaries.
constexpr std::string_view kStartWith =
    " Start with graph_overview() → cypher_query for structure (definitions, callers, types, counts, paths); use grep "
    "for literal text only. If graph_overview/cypher_query aren't in your loaded tools, search your tool registry for "
    "'cypher' or 'graph_overview' and load them before falling back to grep — they are always registered.";

// One CREATE of `count` bare nodes per label.
std::string nodes_of(const std::vector<std::pair<std::string, int>>& labels) {
  std::vector<std::string> patterns;
  for (const auto& [label, count] : labels) {
    for (int i = 0; i < count; ++i) patterns.push_back("(:" + label + ")");
  }
  // For {{"A", 1}, {"B", 2}} this gives "CREATE (:A), (:B), (:B)", a single statement.
  return "CREATE " + fmt::format("{}", fmt::join(patterns, ", "));
}

TEST(ActivationSummary, Table) {
  struct Case {
    const char* name;
    std::string cypher;
    std::optional<std::filesystem::path> display_path;
    std::optional<std::vector<std::string>> revisions;
    std::uint64_t load_generation;
    std::optional<std::string> summary;
  };
  // A chain of three nodes joined by two edges plus two lone nodes, hence 5 nodes and 2 edges.
  const std::string five_t = "CREATE (:T)-[:R]->(:T)-[:R]->(:T), (:T), (:T)";
  // The counts add up to 27. E is listed before D and C before B, so the expected "10 D, 10 E, 3
  // B, 3 C" shows that ties are ordered by name. A comes fifth: it is left out of the list but
  // still counted in the 27.
  const std::string five_types = nodes_of({{"E", 10}, {"D", 10}, {"C", 3}, {"B", 3}, {"A", 1}});
  const std::string ready_27 = "Graph ready: 27 nodes (10 D, 10 E, 3 B, 3 C) · 0 edges. · root /work/repo · built 2h 0m "
                               "ago · load 1 · clean.";
  // A single revision and several get different sentences, and an empty list reads like no list at
  // all. With several, the last entry, 2.0, is named as the head.
  const Case cases[] = {
      {"one type, in memory", five_t, std::nullopt, std::nullopt, 3,
       "Graph ready: 5 nodes (5 T) · 2 edges. · built 2h 0m ago · load 3 · clean." + std::string(kStartWith)},
      {"the top four types, ties by name", five_types, "/work/repo", std::nullopt, 1,
       ready_27 + std::string(kStartWith)},
      {"one revision", five_types, "/work/repo", std::vector<std::string>{"v1"}, 1,
       ready_27 + std::string(kStartWith) +
           " Code graph at revision 'v1' (a committed snapshot, not the working tree)."},
      {"several revisions", five_types, "/work/repo", std::vector<std::string>{"1.0", "1.1", "2.0"}, 1,
       ready_27 + std::string(kStartWith) +
           " Multi-rev graph spanning 3 revisions: 1.0, 1.1, 2.0. UNSCOPED queries span ALL revs (they over-count) — "
           "scope with `WHERE '<rev>' IN n.revs` (head only: `WHERE '2.0' IN n.revs`); for deltas use "
           "`CALL rev_diff({from: '<rev>', to: '<rev>'})`."},
      {"an empty revision list", five_types, "/work/repo", std::vector<std::string>{}, 1,
       ready_27 + std::string(kStartWith)},
      {"no nodes", "", "/work/repo", std::nullopt, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiveGraph active;
    // An empty string selects a graph with no nodes without running a statement; for that graph no
    // summary is expected.
    active.graph.graph = c.cypher.empty() ? std::make_shared<ombrel::graph::dir_graph::DirGraph>()
                                          : testing::graph_from(c.cypher);
    active.display_path = c.display_path;
    active.revisions = c.revisions;
    active.load_generation = c.load_generation;
    active.built_at = kBuiltAt;
    EXPECT_EQ(activation_summary_for_active(active, kNow), c.summary);
  }
}

// An opened file shows when it was saved, as the identity footer does.
TEST(ActivationSummary, NamesTheFileSaveTime) {
  testing::ServedChain served;
  // The callback returns a search position rather than a reference, so nothing of the active graph
  // is used after the read ends.
  const auto summary = served.state.active().read([](const std::optional<ActiveGraph>& active) {
    const std::string saved = " · file saved " + iso8601(*active->file_saved_at()) + " · load 1 · clean.";
    // Passing the graph's own build time as the current time keeps the age at zero, whatever clock
    // the fixture runs on.
    const auto text = activation_summary_for_active(*active, active->built_at);
    EXPECT_TRUE(text.has_value());
    // A missing summary becomes npos, so the check after the read fails for it too and no empty
    // optional is dereferenced.
    return text ? text->find(saved) : std::string::npos;
  });
  EXPECT_NE(summary, std::string::npos);
}

}  // namespace
}  // namespace ombrel_mcp::tools
