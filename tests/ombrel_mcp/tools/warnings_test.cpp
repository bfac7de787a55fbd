#include "ombrel_mcp/tools/warnings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const TimePoint kNow{seconds(1714555800)};               // 2024-05-01T09:30:00Z
const TimePoint kBuiltAt = kNow - std::chrono::hours(2);  // 2024-05-01T07:30:00Z

// The state of a served graph built at kBuiltAt, at load 4, from the workspace root /work/repo.
GraphState warned_state() {
  GraphState state = GraphState::create(std::nullopt).with_clock([] { return kNow; });
  state.active().update([](std::optional<ActiveGraph>& slot) {
    slot.emplace();
    slot->graph.graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
    slot->built_at = kBuiltAt;
    slot->display_path = "/work/./repo";
    slot->load_generation = 4;
  });
  return state;
}

void record_reload_failure(const GraphState& state, std::string message) {
  state.reload_status().update([&](GraphReloadStatus& status) {
    status.last_error = std::move(message);
    status.failed_at = kNow - seconds(90);
  });
}

void record_rebuild_failure(const GraphState& state, std::uint64_t load_generation) {
  state.rebuild_status().update([&](RebuildStatus& status) {
    status.message = "hook exploded";
    status.target = WorkspaceGraphTarget{"/work/repo", std::nullopt, load_generation};
    status.failed_at = kNow - seconds(30);
    status.consecutive_failures = 2;
  });
}

constexpr std::string_view kNewerV7 =
    "WARNING: the graph file on disk was written by a newer ombrel (container v7); this server runs 0.17.1 — restart "
    "it to serve the new file. Serving the snapshot loaded at 2024-05-01T07:30:00Z (the re-read failed 1m ago).";

TEST(RebuildWarning, Table) {
  const std::string v7 = "ombrel graph open/create failed: File uses .omb container version 7 , but this library";
  const std::string no_digit = "ombrel graph open/create failed: File uses .omb container version x";
  const std::string too_big = "ombrel graph open/create failed: File uses .omb container version 99999999999";
  struct Case {
    const char* name;
    std::function<void(GraphState&)> record;
    std::string warning;  // empty: the text comes back unchanged
  };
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
         s.reload_status().update([](GraphReloadStatus& r) { r.diverged_at = kNow - std::chrono::minutes(61); });
       },
       "WARNING: the served graph file changed on disk at 2024-05-01T08:29:00Z (1h 1m ago) while this server has "
       "unsaved changes, so it was NOT re-read — save_graph will refuse. save_graph_as to another path keeps your "
       "work; reload_graph(discard_unsaved=true) drops it and serves the file on disk."},
      {"no active graph",
       [&](GraphState& s) {
         s.active().update([](std::optional<ActiveGraph>& slot) { slot.reset(); });
         record_reload_failure(s, v7);
       },
       "WARNING: the graph file on disk was written by a newer ombrel (container v7); this server runs 0.17.1 — "
       "restart it to serve the new file. Serving the snapshot loaded at load (the re-read failed 1m ago)."},
      {"nothing recorded", [](GraphState&) {}, ""},
      {"a rebuild failure of the graph in service beside a reload failure",
       [&](GraphState& s) {
         record_rebuild_failure(s, 4);
         record_reload_failure(s, v7);
       },
       "WARNING: workspace graph rebuild failed 30s ago (2 consecutive failure(s)) — the active graph is STALE "
       "relative to the filesystem. Error: hook exploded"},
      {"a rebuild failure of an older load",
       [&](GraphState& s) {
         record_rebuild_failure(s, 3);
         record_reload_failure(s, v7);
       },
       std::string(kNewerV7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphState state = warned_state();
    c.record(state);
    const std::string expected = c.warning.empty() ? "result" : "result\n\n" + c.warning;
    EXPECT_EQ(with_rebuild_warning(state, "result"), expected);
  }
}

TEST(RebuildWarning, AServedFileOfANewerContainerVersion) {
  ombrel::graph::storage::testing::TempDir dir;
  const fs::path file = dir / "tracks.omb";
  testing::write_graph_file(file);
  const GraphState state = GraphState::create(std::nullopt).with_clock([] { return kNow; });
  ASSERT_TRUE(open_or_create(state, file, std::nullopt).has_value());
  {
    std::ofstream replaced(dir / "next.omb", std::ios::binary);
    replaced << "RGF" << '\x07' << std::string(60, '\0');
  }
  fs::rename(dir / "next.omb", file);
  ensure_graph_fresh(state);
  EXPECT_TRUE(state.reload_status().get().last_error->starts_with(
      "ombrel graph open/create failed: File uses .omb container version 7, but this library only supports up to "
      "version 6."));
  EXPECT_EQ(with_rebuild_warning(state, "result"),
            "result\n\nWARNING: the graph file on disk was written by a newer ombrel (container v7); this server runs "
            "0.17.1 — restart it to serve the new file. Serving the snapshot loaded at 2024-05-01T09:30:00Z (the "
            "re-read failed 0s ago).");
}

}  // namespace
}  // namespace ombrel_mcp::tools
