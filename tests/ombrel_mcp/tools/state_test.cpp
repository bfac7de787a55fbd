/*
 * Checks how an active graph describes itself and how GraphState answers for it. The footer
 * combines path, build time, file time, load number and write state, and the write state comes
 * from comparing the graph's generation with the version its ownership last published. The
 * remaining tests cover which paths can be watched for changes, queries with and without an active
 * graph, and what copies of a GraphState share. Times are fixed constants, so the expected texts
 * are exact.
 */
#include "ombrel_mcp/tools/state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/open.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;
namespace io = ombrel::graph::io;
using std::chrono::seconds;

const TimePoint kBuilt{seconds(1714555800)};       // 2024-05-01T09:30:00Z
const TimePoint kFileSaved{seconds(1714500131)};  // 2024-04-30T18:02:11Z

io::FileStamp stamp_at(TimePoint t) {
  io::FileStamp stamp;
  stamp.mtime_seconds = std::chrono::duration_cast<seconds>(t.time_since_epoch()).count();
  // A quarter of a second on top: the footers still expect 18:02:11Z, so the fraction must be cut
  // off.
  stamp.mtime_nanos = 250'000'000;
  return stamp;
}

// An active graph built at kBuilt over an empty graph, load 2, with nothing else recorded.
ActiveGraph text_graph() {
  ActiveGraph active;
  active.graph.graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
  active.built_at = kBuilt;
  active.load_generation = 2;
  return active;
}

// An ownership whose saved version is the graph's, then `moved` versions behind it.
io::WriteOwnership owning(const ActiveGraph& active, std::uint64_t moved) {
  io::WriteOwnership ownership;
  // Read before the generation moves, so `moved` is exactly the distance between graph and saved
  // version: 0 reads as clean, 1 as unsaved.
  ownership.published_version = active.graph.graph->generation;
  // The graph sits behind a shared pointer, so the caller's graph changes although `active` is
  // const.
  active.graph.graph->generation += moved;
  return ownership;
}

TEST(ActiveGraphText, Table) {
  struct AgeCase {
    std::int64_t age;
    const char* text;
  };
  // The ages sit on both sides of each change of unit. Smaller units are cut, not rounded: 3599
  // seconds is 59m, and 86399 is 23h 59m. A negative age, where the build time lies ahead of the
  // clock, reads as 0s.
  for (const AgeCase& c : {AgeCase{59, "59s"}, {60, "1m"}, {3599, "59m"}, {3600, "1h 0m"}, {86399, "23h 59m"},
                           {86400, "1d 0h"}, {-3, "0s"}}) {
    SCOPED_TRACE(c.age);
    EXPECT_EQ(humanize_age(kBuilt, kBuilt + seconds(c.age)), c.text);
  }
  // 999 milliseconds must not round up to the next second.
  EXPECT_EQ(iso8601(kBuilt + std::chrono::milliseconds(999)), "2024-05-01T09:30:00Z");

  // Gives the "3h 12m ago" in every footer below.
  const TimePoint now = kBuilt + std::chrono::hours(3) + std::chrono::minutes(12);
  struct FooterCase {
    const char* name;
    std::function<void(ActiveGraph&)> shape;
    const char* footer;
  };
  const FooterCase cases[] = {
      {"the example line",
       [](ActiveGraph& a) {
         a.display_path = "/data/music.omb";
         a.identity = io::GraphFileIdentity{io::FileShape{stamp_at(kFileSaved)}};
       },
       "\n\n— active graph: /data/music.omb · built 2024-05-01T09:30:00Z (3h 12m ago) · file saved "
       "2024-04-30T18:02:11Z · load 2 · clean"},
      {"no display path", [](ActiveGraph&) {},
       "\n\n— active graph: (in-memory) · built 2024-05-01T09:30:00Z (3h 12m ago) · load 2 · clean"},
      {"a directory without CURRENT",
       [](ActiveGraph& a) {
         a.display_path = "/data/g";
         a.identity = io::GraphFileIdentity{io::BareDirectoryShape{1, 2}};
       },
       "\n\n— active graph: /data/g · built 2024-05-01T09:30:00Z (3h 12m ago) · load 2 · clean"},
      {"a directory with CURRENT",
       [](ActiveGraph& a) {
         a.display_path = "/data/g";
         a.identity = io::GraphFileIdentity{io::DirectoryShape{"generations/gen_1\n", stamp_at(kFileSaved)}};
       },
       "\n\n— active graph: /data/g · built 2024-05-01T09:30:00Z (3h 12m ago) · file saved 2024-04-30T18:02:11Z · "
       "load 2 · clean"},
      {"the ownership's identity over the opening's",
       [](ActiveGraph& a) {
         a.display_path = "/data/music.omb";
         // This time differs from the ownership's on purpose: if the opening's identity won, the
         // footer would show the file as saved at 09:30:00Z.
         a.identity = io::GraphFileIdentity{io::FileShape{stamp_at(kBuilt)}};
         a.write_ownership = owning(a, 0);
         a.write_ownership->identity = io::GraphFileIdentity{io::FileShape{stamp_at(kFileSaved)}};
       },
       "\n\n— active graph: /data/music.omb · built 2024-05-01T09:30:00Z (3h 12m ago) · file saved "
       "2024-04-30T18:02:11Z · load 2 · clean"},
      {"an ownership of a path not created yet",
       [](ActiveGraph& a) {
         a.display_path = "/data/new.omb";
         // The ownership has no identity because nothing is on disk yet, so the footer leaves out
         // the file time. The generation is one ahead of the saved version, hence the unsaved
         // changes.
         a.write_ownership = owning(a, 1);
       },
       "\n\n— active graph: /data/new.omb · built 2024-05-01T09:30:00Z (3h 12m ago) · load 2 · unsaved changes"},
  };
  for (const FooterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new graph for each row, since some shapes move the generation and that would leak into the
    // next row.
    ActiveGraph active = text_graph();
    c.shape(active);
    EXPECT_EQ(active.identity_footer(now), c.footer);
  }

  struct StateCase {
    const char* name;
    std::function<void(ActiveGraph&)> shape;
    const char* state;
  };
  // Without an ownership the generation is not held against the graph: four versions on, it still
  // reads as clean. The lease time is added only when one is recorded next to unsaved changes.
  const StateCase states[] = {
      {"no ownership, moved generation", [](ActiveGraph& a) { a.graph.graph->generation += 4; }, "clean"},
      {"ownership at its saved version", [](ActiveGraph& a) { a.write_ownership = owning(a, 0); }, "clean"},
      {"ownership, moved, no lease time", [](ActiveGraph& a) { a.write_ownership = owning(a, 1); }, "unsaved changes"},
      {"ownership, moved, lease time",
       [](ActiveGraph& a) {
         a.write_ownership = owning(a, 1);
         a.lease_held_since = kBuilt;
       },
       "unsaved changes — lease held since 2024-05-01T09:30:00Z"},
  };
  for (const StateCase& c : states) {
    SCOPED_TRACE(c.name);
    ActiveGraph active = text_graph();
    c.shape(active);
    EXPECT_EQ(active.write_state(), c.state);
  }
}

// Freshness is armed only for a path whose change can be read from one regular file: the graph
// file itself, or the CURRENT file of a directory.
TEST(ArmFreshness, Table) {
  ombrel::graph::storage::testing::TempDir dir;
  std::ofstream(dir / "g.omb") << "graph";
  fs::create_directories(dir / "disk" / "generations");
  std::ofstream(dir / "disk" / "CURRENT") << "generations/gen_1\n";
  fs::create_directories(dir / "flat");
  fs::create_directories(dir / "pointer_dir" / "CURRENT");  // CURRENT is no regular file
  struct Case {
    const char* name;
    fs::path path;
    bool armed;
  };
  const Case cases[] = {
      {"a file", dir / "g.omb", true},
      {"a directory with CURRENT", dir / "disk", true},
      {"a directory without CURRENT", dir / "flat", false},
      {"a directory whose CURRENT is a directory", dir / "pointer_dir", false},
      {"a missing path", dir / "missing.omb", false},
  };
  // One graph goes through all rows, so a path that cannot be armed must clear what the previous
  // row left. "flat" comes right after "disk", and leaving that path in place would fail the row.
  ActiveGraph active = text_graph();
  active.freshness_path = "/previous";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    active.arm_freshness_for(c.path);
    EXPECT_EQ(active.freshness_path, c.armed ? std::optional<fs::path>(c.path) : std::nullopt);
  }
}

TEST(GraphStateQueries, AnswerFromTheActiveGraphOnly) {
  const GraphState state = GraphState::create(std::nullopt);
  // Without a graph the counts are absent, not zero.
  EXPECT_EQ(state.schema(), std::nullopt);
  EXPECT_FALSE(state.has_property("Track", "title"));

  ombrel::graph::storage::testing::TempDir dir;
  testing::write_graph_file(dir / "tracks.omb");
  ASSERT_TRUE(open_or_create(state, dir / "tracks.omb", std::nullopt).has_value());
  // Three nodes and two edges, the content write_graph_file produces by default.
  EXPECT_EQ(state.schema(), (SchemaCounts{3, 2}));
  EXPECT_TRUE(state.has_property("Track", "title"));
  // Both the label and the property name are matched with their case.
  EXPECT_FALSE(state.has_property("track", "title"));
  EXPECT_FALSE(state.has_property("Track", "Title"));
}

TEST(GraphStateBuilders, CopiesShareTheCellsButNotTheConfiguration) {
  const GraphState base = GraphState::create(WorkspaceKind::kWatch);
  // Returns a changed copy; the base keeps its missing label, as checked below.
  GraphState labelled = base.with_lease_label("mcp server");
  labelled.set_read_only(true);
  EXPECT_EQ(labelled.lease_label(), "mcp server");
  EXPECT_EQ(base.lease_label(), std::nullopt);
  EXPECT_FALSE(base.read_only());
  // Passing nullopt removes a label that was set earlier.
  EXPECT_EQ(labelled.with_lease_label(std::nullopt).lease_label(), std::nullopt);
  EXPECT_EQ(labelled.workspace_kind(), WorkspaceKind::kWatch);

  // Bound through the copy but read through the base: the ontology lives in a shared cell, unlike
  // the label and the read-only flag.
  labelled.bind_ontology(std::make_shared<const ombrel::graph::ontology::OntologyStore>(), true);
  ASSERT_TRUE(base.bound_ontology().has_value());
  EXPECT_TRUE(base.bound_ontology()->materialize);
  // Comparing addresses shows that both hold the very same cell, so a graph opened through one is
  // active in the other.
  EXPECT_EQ(&base.active(), &labelled.active());
}

}  // namespace
}  // namespace ombrel_mcp::tools
