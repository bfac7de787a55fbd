/*
 * Drives load_graph, create_graph and save_graph_as through a server's tool calls and compares the
 * reply text with what the state then holds. A call passes JSON arguments in, and the test reads
 * back the active graph's storage mode, bound path or footer to see whether the tool really
 * switched graphs. Refused calls are checked from both sides: the message must match, and the
 * earlier graph, its unsaved changes and its files must be as they were. Steps within a test build
 * on one another, because one served state carries the active graph from call to call.
 */
#include "ombrel_mcp/tools/lifecycle_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/json/writer.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/storage_mode.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/save_tools.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"
#include "ombrel_mcp/tools/writable_fixture.hpp"
#include "vireo/support/tool_call.hpp"

namespace ombrel_mcp::tools::lifecycle_test {
namespace {

namespace fs = std::filesystem;
using ombrel::graph::storage::StorageMode;
using testing::json;
using testing::WritableServed;
using vireo::server::server::CallToolResult;
using vireo::test_support::text_of;

// `{"path": path}` followed by `more` members written as JSON text.
common::json::Value path_arguments(const fs::path& path, std::string_view more = "") {
  // The JSON writer quotes the path, so a backslash or quote in it cannot break the text. `more`
  // is spliced in before the closing brace and must bring its own leading comma: `/t/x` with `,
  // "storage": "disk"` gives `{"path": "/t/x", "storage": "disk"}`.
  const std::string quoted = common::json::Value::string(path.string()).to_text(common::json::Layout::kCompact);
  return json("{\"path\": " + quoted + std::string(more) + "}");
}

// Dereferences the active graph without testing it, so call this only after a load or create has
// succeeded.
StorageMode served_mode(const GraphState& state) {
  return state.active().read([](const std::optional<ActiveGraph>& active) {
    return ombrel::graph::storage::storage_mode_of(active->graph.graph->backend);
  });
}

// Returns the path by value, so the result can be compared after the read has ended. It too needs
// an active graph.
std::optional<fs::path> bound_path_of(const GraphState& state) {
  return state.active().read([](const std::optional<ActiveGraph>& active) { return active->bound_path; });
}

// Both servers share one state with no active graph, so the set of registered tools is shown to
// depend on the `writable` option and not on what is loaded.
TEST(Lifecycle, Registration) {
  const GraphState state = GraphState::create(std::nullopt);
  for (const bool writable : {false, true}) {
    const auto server = testing::graph_server(state, {.save_graph = true, .writable = writable});
    for (const char* tool : {"load_graph", "create_graph", "save_graph_as"}) {
      EXPECT_EQ(server->tools().find(tool) != nullptr, writable) << tool;
    }
    // The writable flag also changes the schema of cypher_query: it takes six arguments on a
    // writable server and three otherwise.
    EXPECT_EQ(server->tools().find("cypher_query")->tool.input_schema->find("properties")->as_object()->size(),
              writable ? 6u : 3u);
  }
  // A pinned scope is spelled out to the client by a sentence appended to the cypher_query
  // description. The three lifecycle descriptions must stay equal to their constants, with nothing
  // appended.
  const auto server = testing::graph_server(state, {.pinned_write_scope = std::vector<std::string>{"Plan"}, .writable = true});
  EXPECT_EQ(testing::description_of(*server, "cypher_query"),
            std::string(kCypherDescriptionWritable) + " This server's operator has pinned write_scope to [Plan]: a "
                                                      "write_scope you pass is intersected with it and can only narrow "
                                                      "it, omitting write_scope leaves the pinned scope in force, and a "
                                                      "write with nothing left in scope is refused.");
  EXPECT_EQ(testing::description_of(*server, "load_graph"), kLoadGraphDescription);
  EXPECT_EQ(testing::description_of(*server, "create_graph"), kCreateGraphDescription);
  EXPECT_EQ(testing::description_of(*server, "save_graph_as"), kSaveGraphAsDescription);
}

TEST(Lifecycle, Table) {
  const WritableServed served;
  const fs::path missing = served.dir / "missing.omb";
  // load_graph passes no storage mode on, so a missing path is an error and nothing may appear on
  // disk. Only the beginning of the message is compared here.
  const CallToolResult not_there = served.call("load_graph", path_arguments(missing));
  EXPECT_TRUE(not_there.is_error);
  EXPECT_TRUE(text_of(not_there).starts_with("load_graph error: ombrel graph open/create failed: graph path '" +
                                             missing.string() + "' does not exist "))
      << text_of(not_there);
  EXPECT_FALSE(fs::exists(missing));

  const fs::path other = served.dir / "other.omb";
  testing::write_graph_file(other);
  const CallToolResult loaded = served.call("load_graph", path_arguments(other));
  EXPECT_FALSE(loaded.is_error) << text_of(loaded);
  EXPECT_EQ(text_of(loaded), "Loaded " + other.string() + " (3 nodes, 2 edges).");
  // A successful load moves the binding as well as the graph, so a later save_graph writes to
  // `other`.
  EXPECT_EQ(bound_path_of(served.state), other);

  // Unsaved changes are never thrown away by replacing the graph.
  ASSERT_FALSE(served.query("CREATE (:Track {title: 'D'})").is_error);
  // Both tools give the same refusal and differ only in the tool name put in front, so one tail
  // serves both comparisons.
  const std::string kRefusedTail =
      " refused: this server has unsaved changes that replacing the active graph would discard. Call save_graph to "
      "write them to disk, or reload_graph(discard_unsaved=true) to drop them first.";
  const CallToolResult load_refused = served.call("load_graph", path_arguments(served.file));
  EXPECT_TRUE(load_refused.is_error);
  EXPECT_EQ(text_of(load_refused), "load_graph" + kRefusedTail);
  const CallToolResult create_refused = served.call("create_graph", path_arguments(served.dir / "new.omb"));
  EXPECT_TRUE(create_refused.is_error);
  EXPECT_EQ(text_of(create_refused), "create_graph" + kRefusedTail);
  EXPECT_EQ(bound_path_of(served.state), other);
  // Three tracks came from the file and one from the CREATE above. A count of 4 shows that neither
  // refused call replaced the graph or dropped the unsaved node.
  EXPECT_TRUE(text_of(served.query("MATCH (t:Track) RETURN count(t) AS n")).starts_with("1 row(s):\nn\n4\n"));
}

// Each create replaces the graph made by the one before. That is allowed here because the loop
// never writes to a graph, so there are no unsaved changes to refuse over.
TEST(Lifecycle, CreateGraph) {
  const WritableServed served;
  struct Case {
    const char* name;
    const char* storage;  // the members after `path`
    StorageMode mode;
  };
  // Leaving `storage` out and passing null must both give a memory graph. The mapped mode is
  // written as an object with a null member, the disk mode as a plain string.
  const Case cases[] = {
      {"disk", R"j(, "storage": "disk")j", StorageMode::Disk},
      {"absent", "", StorageMode::Memory},
      {"null", R"j(, "storage": null)j", StorageMode::Memory},
      {"mapped", R"j(, "storage": {"mapped": null})j", StorageMode::Mapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The suffix gives each case a path that does not exist yet, which create_graph requires. The
    // first one, `disk-graph`, is used again below as a directory that is already taken.
    const fs::path target = served.dir / (std::string(c.name) + "-graph");
    const CallToolResult created = served.call("create_graph", path_arguments(target, c.storage));
    EXPECT_FALSE(created.is_error) << text_of(created);
    EXPECT_EQ(text_of(created), "Created empty graph at " + target.string() + " (active).");
    EXPECT_EQ(served_mode(served.state), c.mode);
    EXPECT_EQ(bound_path_of(served.state), target);
    // A disk graph is on disk, CURRENT file included, as soon as it is created; the other modes
    // must not leave that file under the target.
    EXPECT_EQ(fs::is_regular_file(target / "CURRENT"), c.mode == StorageMode::Disk);
  }
  // The disk graph created first takes writes and saves them as a new generation.
  ASSERT_FALSE(served.call("create_graph", path_arguments(served.dir / "written-disk", R"j(, "storage": "disk")j")).is_error);
  const CallToolResult written = served.query("CREATE (:Track {title: 'D'})");
  EXPECT_TRUE(text_of(written).starts_with("OK: 1 node(s) created")) << text_of(written);
  // The reply does not adapt the noun to the count, hence "1 nodes". The count is the single track
  // just created in an otherwise empty graph.
  EXPECT_EQ(text_of(served.call("save_graph")), "Saved " + (served.dir / "written-disk").string() + " (1 nodes, 0 edges).");
  EXPECT_TRUE(testing::footer_of(served.state).ends_with(" · clean"));

  // Variant names are case-sensitive. The call fails while its arguments are parsed, so the
  // message carries the "invalid arguments" prefix and not the tool's name.
  const CallToolResult wrong = served.call("create_graph", path_arguments(served.dir / "x", R"j(, "storage": "Disk")j"));
  EXPECT_TRUE(wrong.is_error);
  EXPECT_EQ(text_of(wrong), "invalid arguments: unknown variant `Disk`, expected one of `memory`, `mapped`, `disk`");

  // A path that holds something already is not taken over.
  const std::string bytes = testing::file_bytes(served.file);
  // Covers a regular file and a disk graph directory, since both count as existing.
  for (const fs::path& existing : {served.file, served.dir / "disk-graph"}) {
    const CallToolResult refused = served.call("create_graph", path_arguments(existing, R"j(, "storage": "disk")j"));
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(text_of(refused), "create_graph refused: " + existing.string() +
                                    " already exists. Nothing was changed here. Call load_graph to serve it.");
  }
  // Neither refusal may touch the file or move the binding, which still points at the graph
  // created last before them.
  EXPECT_EQ(testing::file_bytes(served.file), bytes);
  EXPECT_EQ(bound_path_of(served.state), served.dir / "written-disk");
}

TEST(SaveGraphAs, Table) {
  {
    // Served without write ownership: the target gets one, and the footer shows it.
    testing::ServedChain read_only;
    const auto server = testing::graph_server(read_only.state, {.writable = true});
    const fs::path copy = read_only.dir / "copy.omb";
    const CallToolResult saved = testing::call_tool(*server, "save_graph_as", path_arguments(copy));
    EXPECT_FALSE(saved.is_error) << text_of(saved);
    EXPECT_EQ(text_of(saved), "Saved " + copy.string() + " (3 nodes, 2 edges); save target rebound here.");
    EXPECT_TRUE(fs::is_regular_file(copy));
    EXPECT_TRUE(read_only.state.active().read([&](const auto& a) { return a->write_ownership->path == copy; }));
    EXPECT_TRUE(testing::footer_of(read_only.state).starts_with("\n\n— active graph: " + copy.string() + " · built "));
    EXPECT_TRUE(testing::footer_of(read_only.state).ends_with(" · clean"));
  }
  {
    const WritableServed served;
    // Saving to the path already bound must write the file again. The counts would be the same
    // either way, so the stamp taken beforehand is what proves the write.
    const testing::PathStamp before = testing::path_stamp(served.file);
    const CallToolResult same = served.call("save_graph_as", path_arguments(served.file));
    EXPECT_EQ(text_of(same), "Saved " + served.file.string() + " (3 nodes, 2 edges); save target rebound here.");
    EXPECT_NE(testing::path_stamp(served.file), before);

    // The parent directory does not exist, so the write itself fails. That is reported as "error",
    // while a save the tool declines is "refused", and the old binding stays.
    const fs::path nowhere = served.dir / "no-such-dir" / "x.omb";
    const CallToolResult failed = served.call("save_graph_as", path_arguments(nowhere));
    EXPECT_TRUE(failed.is_error);
    EXPECT_TRUE(text_of(failed).starts_with("save_graph_as error: ")) << text_of(failed);
    EXPECT_EQ(bound_path_of(served.state), served.file);

    // Another writer replaced the bound file while changes were unsaved.
    EXPECT_FALSE(served.query("CREATE (:Track {title: 'D'})").is_error);
    // Writes the file directly, behind the server's back. The order matters: the unsaved node must
    // exist first, so that the refusal has changes to keep.
    testing::write_graph_file(served.file, "CREATE (:Track {title: 'other'})");
    EXPECT_EQ(text_of(served.call("save_graph_as", path_arguments(served.file))),
              "save_graph_as refused: " + served.file.string() +
                  " changed on disk since you loaded it, so saving would overwrite whatever the other writer put "
                  "there. Your unsaved changes are still here and still queryable. save_graph_as to a different path "
                  "keeps them; reload_graph(discard_unsaved=true) drops them and serves the file on disk. There is no "
                  "merge between the two versions.");
  }
  {
    // A refused save to a new path leaves save_graph writing the path it names.
    const WritableServed served;
    ASSERT_FALSE(served.query("CREATE (:Track {title: 'D'})").is_error);
    const fs::path target = served.dir / "elsewhere.omb";
    {
      // The holder keeps the target's lease for the length of this block, so the save meets a path
      // owned by someone else. It is gone before the checks on the old binding below.
      const testing::LeaseHolderChild holder(target, "other-server");
      const CallToolResult refused = served.call("save_graph_as", path_arguments(target));
      EXPECT_TRUE(refused.is_error);
      EXPECT_TRUE(text_of(refused).starts_with("save_graph_as refused: ")) << text_of(refused);
      EXPECT_TRUE(text_of(refused).ends_with(" Your unsaved changes are still here and still queryable. Retry once "
                                             "that server releases the file, or save_graph_as to a different path."))
          << text_of(refused);
    }
    EXPECT_TRUE(testing::footer_of(served.state).ends_with(" · unsaved changes")) << testing::footer_of(served.state);
    // Shows that the refused call did not half-rebind the graph: save_graph writes the original
    // file with 3 + 1 nodes, and the target was never created.
    const testing::PathStamp before = testing::path_stamp(served.file);
    const CallToolResult saved = served.call("save_graph");
    EXPECT_EQ(text_of(saved), "Saved " + served.file.string() + " (4 nodes, 2 edges).");
    EXPECT_NE(testing::path_stamp(served.file), before);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(bound_path_of(served.state), served.file);
  }
  // With no graph active, save_graph_as answers with the shared "no active graph" text before
  // writing anything.
  const GraphState empty = GraphState::create(std::nullopt);
  EXPECT_EQ(text_of(testing::call_tool(*testing::graph_server(empty, {.writable = true}), "save_graph_as",
                                       json(R"j({"path": "x.omb"})j"))),
            kNoActiveGraph);
}

}  // namespace
}  // namespace ombrel_mcp::tools::lifecycle_test
