/*
 * Runs save_graph and reload_graph against real graph files in temporary directories and checks
 * both the reply texts and what is served afterwards. A fixture opens a file for writing; the
 * tests then change the graph in memory, replace the file behind the server's back, or let a child
 * process hold the writer lease. Whether a save writes, does nothing or is refused depends on
 * unsaved changes, unpersisted configuration, write ownership and the identity of the file on
 * disk. Steps within a test build on one another, because the same served graph carries over from
 * call to call.
 */
#include "ombrel_mcp/tools/save_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ombrel/graph/ontology/ontology_store.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/lifecycle_tools.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"
#include "ombrel_mcp/tools/write_refusals.hpp"
#include "test_data_dir.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;
namespace io = ombrel::graph::io;
using testing::call_tool;
using testing::json;
using vireo::server::server::CallToolResult;
using vireo::test_support::text_of;

// A graph file served by a state that may write it back (the save_graph builtin), with
// save_graph and reload_graph registered, on a clock the test holds still.
struct Saving {
  // Declared first because `file` is initialised from it, and destroyed last, so the directory
  // outlives the state and the server that use the file in it.
  ombrel::graph::storage::testing::TempDir dir;
  fs::path file = dir / "tracks.omb";
  // The clock stands at 480,000 hours, which is 20,000 days, after the epoch, so ages in a footer
  // do not depend on when the test runs.
  GraphState state = GraphState::create(std::nullopt).with_clock([] { return TimePoint(std::chrono::hours(480'000)); });
  std::shared_ptr<vireo::server::server::McpServer> server;

  explicit Saving(std::string_view cypher = testing::kTrackChain) {
    state.set_read_only(false);
    // The file has to exist before it is opened, so that the state loads this content as load 1.
    testing::write_graph_file(file, cypher);
    EXPECT_TRUE(open_or_create(state, file, std::nullopt).has_value());
    // save_graph comes from the builtins passed here; reload_graph is added only by the graph mode
    // registration that follows.
    server = testing::graph_server(state, {.save_graph = true});
    register_graph_mode_tools(*server, state);
  }
  CallToolResult call(std::string_view tool, std::optional<common::json::Value> arguments = std::nullopt) const {
    return call_tool(*server, tool, std::move(arguments));
  }
  std::string query(std::string_view cypher) const {
    common::json::Value arguments = common::json::Value::object({{"query", common::json::Value::string(std::string(cypher))}});
    // The text holds the result rows and then the footer, so callers match the rows with
    // starts_with and the write state with ends_with.
    return text_of(call("cypher_query", std::move(arguments)));
  }
  // Writes `cypher` into the served graph in memory, as a write-enabled cypher_query would.
  void write(std::string_view cypher) const {
    state.active().update([&](std::optional<ActiveGraph>& active) {
      // The write moves the graph's generation past the version last published by the ownership,
      // which is what makes the state unsaved. ASSERT_TRUE returns from the lambda only: after a
      // failed write the test is marked as failed, but its remaining steps still run.
      ASSERT_TRUE(ombrel::graph::session::execute_mut(*active->graph.graph, cypher, {}).has_value());
    });
  }
  std::uint64_t load_generation() const {
    // Needs an active graph; the optional is dereferenced unchecked.
    return state.active().read([](const std::optional<ActiveGraph>& a) { return a->load_generation; });
  }
};

// Goes through the outcomes in order: no graph, a graph without a path, a read-only file, a clean
// graph, a refused force, a real save, and a clean graph again. The last four share one fixture,
// so each starts from what the previous one left behind.
TEST(SaveGraph, Table) {
  const GraphState empty = GraphState::create(std::nullopt);
  const auto empty_server = testing::graph_server(empty, {.save_graph = true});
  const CallToolResult none = call_tool(*empty_server, "save_graph", std::nullopt);
  EXPECT_TRUE(none.is_error);
  EXPECT_EQ(text_of(none), kNoActiveGraph);
  // The graph is placed straight into the cell that the existing server reads, with no display
  // path and no ownership, so the refusal changes from a missing graph to a missing source path.
  empty.active().update([](std::optional<ActiveGraph>& active) {
    active.emplace();
    active->graph.graph = testing::graph_from("CREATE (:T)");
  });
  const CallToolResult unbound = call_tool(*empty_server, "save_graph", std::nullopt);
  EXPECT_TRUE(unbound.is_error);
  EXPECT_EQ(text_of(unbound), "save_graph requires --graph mode (no source path bound).");

  // Served read-only: no ownership, so no save.
  testing::ServedChain read_only;
  const auto read_only_server = testing::graph_server(read_only.state, {.save_graph = true});
  EXPECT_EQ(text_of(call_tool(*read_only_server, "save_graph", std::nullopt)),
            "save_graph refused: this server serves " + read_only.file.string() +
                " read-only and never writes it back. Use save_graph_as to write the active graph somewhere else.");

  Saving saving;
  const std::string shown = saving.file.string();
  // Taken before the saves that have nothing to do; comparing it afterwards proves that they left
  // the file alone, whatever their reply says.
  const testing::PathStamp before = testing::path_stamp(saving.file);
  const std::string nothing = "Nothing to save: " + shown +
                              " is clean and carries no unpersisted configuration, so the file was not touched.";
  EXPECT_EQ(text_of(saving.call("save_graph")), nothing);
  // A null force counts as not given and the undeclared member is ignored. reload_graph is
  // stricter and refuses both a null flag and an unknown field.
  EXPECT_EQ(text_of(saving.call("save_graph", json(R"({"force": null, "other": 1})"))), nothing);
  EXPECT_EQ(testing::path_stamp(saving.file), before);
  // A string is not converted to a boolean, so the call fails while its arguments are read, before
  // any save is considered.
  const CallToolResult bad_force = saving.call("save_graph", json(R"({"force": "yes"})"));
  EXPECT_TRUE(bad_force.is_error);
  EXPECT_TRUE(text_of(bad_force).starts_with("invalid arguments: ")) << text_of(bad_force);

  // force is refused on a server that is not write-enabled, unsaved changes or not.
  saving.write("CREATE (:Track {title: 'D'})");
  const CallToolResult forced = saving.call("save_graph", json(R"({"force": true})"));
  EXPECT_TRUE(forced.is_error);
  EXPECT_TRUE(text_of(forced).starts_with("save_graph refused: force=true re-encodes " + shown + " and moves its "))
      << text_of(forced);
  EXPECT_TRUE(text_of(forced).ends_with("set extensions.writable: true (or pass --writable) to enable force."));
  // The query serves only to fetch a footer: the refused force must leave the change unsaved, so
  // that the plain save below still has something to write.
  EXPECT_TRUE(saving.query("RETURN 1 AS one").ends_with(" · unsaved changes"));

  const CallToolResult saved = saving.call("save_graph");
  EXPECT_FALSE(saved.is_error);
  // Three tracks of the chain plus D give 4 nodes; D was created without a relationship, so the
  // edges stay at 2.
  EXPECT_EQ(text_of(saved), "Saved " + shown + " (4 nodes, 2 edges).");
  const std::string footer = testing::footer_of(saving.state);
  // Saving publishes the graph in service and is not a load, so the count stays at 1 while the
  // state turns clean.
  EXPECT_TRUE(footer.ends_with(" · load 1 · clean")) << footer;
  EXPECT_NE(footer.find(" · file saved "), std::string::npos);
  // No lease time may remain after the save, or the footer would go on reporting a held lease for
  // later changes.
  EXPECT_EQ(saving.state.active().read([](const auto& a) { return a->lease_held_since.has_value(); }), false);
  // The server's own write is not taken for an outside change.
  EXPECT_TRUE(saving.query("MATCH (t:Track) RETURN count(t) AS n").starts_with("1 row(s):\nn\n4\n"));
  // A re-read of the file would have raised this to 2, as an explicit reload does.
  EXPECT_EQ(saving.load_generation(), 1u);
  EXPECT_EQ(text_of(saving.call("save_graph")), nothing);
}

// Saving must also write configuration that came from the manifest when no data has changed, and
// must do so only once. The classes form a chain, Dog under Mammal under Animal, and the graph
// holds a single Dog node.
TEST(SaveGraph, ManifestOntology) {
  ombrel::graph::ontology::OntologyStore store;
  store.version = 1;
  for (const auto& [name, parent] : {std::pair<const char*, const char*>{"Animal", nullptr}, {"Mammal", "Animal"},
                                     {"Dog", "Mammal"}}) {
    ombrel::graph::ontology::ClassDecl declaration;
    // Animal is the root of the chain and keeps its parent unset.
    if (parent != nullptr) declaration.is_a = parent;
    store.classes.emplace(name, std::move(declaration));
  }
  ombrel::graph::storage::testing::TempDir dir;
  const fs::path file = dir / "dogs.omb";
  testing::write_graph_file(file, "CREATE (:Dog {n: 1})");
  GraphState state = GraphState::create(std::nullopt);
  state.set_read_only(false);
  // Bound before the file is opened, with materialisation on, so that the opened graph already has
  // an ontology its file lacks.
  state.bind_ontology(std::make_shared<const ombrel::graph::ontology::OntologyStore>(store), true);
  ASSERT_TRUE(open_or_create(state, file, std::nullopt).has_value());
  const auto server = testing::graph_server(state, {.save_graph = true});
  EXPECT_EQ(text_of(call_tool(*server, "save_graph", std::nullopt)),
            "Saved " + file.string() + ": wrote manifest ontology (3 classes, 2 managed labels); no data changes.");
  // The first save has persisted the ontology, so nothing is pending any more.
  EXPECT_TRUE(text_of(call_tool(*server, "save_graph", std::nullopt)).starts_with("Nothing to save: "));
}

// Covers the two refusals that depend on another process: the file was replaced since it was
// loaded, or the writer lease is taken. In both, the graph in memory must survive and remain
// queryable.
TEST(SaveGraph, Refusals) {
  Saving saving;
  const std::string shown = saving.file.string();
  // The file replaced by another process, with and without unsaved changes.
  saving.write("CREATE (:Track {title: 'D'})");
  // Overwriting the file after the in-memory write leaves two diverging versions: 4 tracks in
  // memory and 1 on disk.
  testing::write_graph_file(saving.file, "CREATE (:Track {title: 'other'})");
  const std::string changed =
      "save_graph refused: " + shown +
      " changed on disk since you loaded it, so saving would overwrite whatever the other writer put there. ";
  EXPECT_EQ(text_of(saving.call("save_graph")),
            changed + "Your unsaved changes are still here and still queryable. save_graph_as to a different path "
                      "keeps them; reload_graph(discard_unsaved=true) drops them and serves the file on disk. There is "
                      "no merge between the two versions.");
  // A count of 4 means the memory version is still served. The replaced file, with its single
  // track, was not picked up, because that would have dropped the unsaved change.
  EXPECT_TRUE(saving.query("MATCH (t:Track) RETURN count(t) AS n").starts_with("1 row(s):\nn\n4\n"));
  // Without unsaved changes (only configuration to write), and with the re-read of the new file
  // recorded as failed, so that the save meets the change itself.
  saving.state.active().update([](std::optional<ActiveGraph>& active) {
    // Pending configuration gives the save something to write; with it unset, the reply would be
    // that there is nothing to save.
    active->unpersisted_config = true;
    // Declares the current generation as published, so the graph counts as having no unsaved data
    // although D never reached the file.
    active->write_ownership->published_version = active->graph.graph->generation;
  });
  // The failure is tied to the identity the file has at this moment, so it applies to exactly the
  // version that replaced the loaded one.
  record_graph_reload_failure(saving.state, "unreadable", *capture_served_identity(saving.file));
  EXPECT_EQ(text_of(saving.call("save_graph")),
            changed + "Nothing was changed here. Call reload_graph to serve the current file, then retry the save.");

  // Another process holds the writer lease.
  Saving busy;
  busy.write("CREATE (:Track {title: 'D'})");
  {
    // The child holds the lease for the length of this block, so the refused call has to stay
    // inside it.
    const testing::LeaseHolderChild holder(busy.file, "other-server");
    const CallToolResult refused = busy.call("save_graph");
    EXPECT_TRUE(refused.is_error);
    const std::string text = text_of(refused);
    EXPECT_TRUE(text.starts_with("save_graph refused: ")) << text;
    // The refusal names the holder by label and process id, which tells the user which server to
    // wait for.
    EXPECT_NE(text.find("\"other-server\" (pid " + std::to_string(holder.pid)), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" Your unsaved changes are still here and still queryable. Retry once that server "
                               "releases the file, or save_graph_as to a different path."))
        << text;
  }
  // The refused save took nothing from memory: the three loaded tracks and D are all still there.
  EXPECT_TRUE(busy.query("MATCH (t:Track) RETURN count(t) AS n").starts_with("1 row(s):\nn\n4\n"));
}

// Checks the wording of a refused save without files or processes. Two things vary: the kind of
// refusal, and whether unsaved changes exist, which selects the sentence about what has been kept.
TEST(RefusedSave, Table) {
  // Every error built here has the same error code, so only the detail text separates a held
  // engine lock from a full disk.
  const auto io_error = [](std::string detail) {
    return ombrel::datatypes::IoError{std::make_error_code(std::errc::io_error), std::move(detail), std::nullopt};
  };
  const io::WriteRefusal changed = io::ChangedOnDisk{"/g/tracks.omb"};
  // With a known holder, the detail of the error goes into the message as it is.
  const io::WriteRefusal busy = io::LeaseRefusal{io::LeaseHolder{.pid = 7, .since = {}, .label = {}}, io_error("held by pid 7")};
  const io::WriteRefusal engine_lock = io_error("Failed to acquire disk writer lock on /g/dir");
  // A lease refusal without a holder cannot name anyone, so it gets the same engine lock sentence
  // as the plain error above.
  const io::WriteRefusal active_writer = io::LeaseRefusal{std::nullopt, io_error("/g/dir already has an active writer")};
  const io::WriteRefusal other = io_error("disk full");
  const std::string kKept = "Your unsaved changes are still here and still queryable.";
  const std::string kNothing = "Nothing was changed here, and this graph is still readable — keep querying it.";
  const std::string kRetry = " Retry once that server releases the file, or save_graph_as to a different path.";
  const std::string kEngine =
      "this disk graph's directory is held by another process (engine lock — the holder cannot be named).";
  struct Case {
    // A reference, so the refusals have to outlive the table; they are locals declared ahead of
    // it.
    const io::WriteRefusal& refusal;
    bool unsaved;
    std::string tail;  // after "{tool} "
  };
  const Case cases[] = {
      {changed, true,
       "refused: /g/tracks.omb changed on disk since you loaded it, so saving would overwrite whatever the other "
       "writer put there. Your unsaved changes are still here and still queryable. save_graph_as to a different path "
       "keeps them; reload_graph(discard_unsaved=true) drops them and serves the file on disk. There is no merge "
       "between the two versions."},
      {changed, false,
       "refused: /g/tracks.omb changed on disk since you loaded it, so saving would overwrite whatever the other "
       "writer put there. Nothing was changed here. Call reload_graph to serve the current file, then retry the save."},
      {busy, true, "refused: held by pid 7 " + kKept + kRetry},
      {busy, false, "refused: held by pid 7 " + kNothing + kRetry},
      {engine_lock, true, "refused: " + kEngine + " " + kKept + kRetry},
      {active_writer, false, "refused: " + kEngine + " " + kNothing + kRetry},
      {other, true, "error: disk full"},
      {other, false, "error: disk full"},
  };
  // The tool name is only a prefix and the rest must be identical for both tools, so the 8 rows
  // make 16 comparisons. An unclassified error such as "disk full" reads "error:" instead of
  // "refused:" and gives the same text with or without unsaved changes.
  for (const char* tool : {"save_graph", "save_graph_as"}) {
    for (const Case& c : cases) {
      EXPECT_EQ(refused_save(tool, c.refusal, c.unsaved), std::string(tool) + " " + c.tail);
    }
  }
}

TEST(ReloadGraph, Table) {
  Saving saving;
  const std::string shown = saving.file.string();
  // Opening the fixture was load 1, so this is load 2. An explicit reload reads the file again
  // even though it has not changed.
  EXPECT_EQ(text_of(saving.call("reload_graph")), "Reloaded " + shown + " (3 nodes, 2 edges). Load 2 on this server.");
  EXPECT_EQ(text_of(saving.call("reload_graph", json(R"({"discard_unsaved": false})"))),
            "Reloaded " + shown + " (3 nodes, 2 edges). Load 3 on this server.");

  saving.write("CREATE (:Track {title: 'D'})");
  // An empty object means the flag is false, so unsaved changes block the reload.
  const CallToolResult refused = saving.call("reload_graph", json("{}"));
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(text_of(refused),
            "reload_graph refused: this server has unsaved changes that re-reading the file would discard. Call "
            "save_graph to write them to disk, or reload_graph(discard_unsaved=true) to drop them and serve the file "
            "as it is on disk.");
  // The refusal must come before anything is dropped: D is still counted with the three loaded
  // tracks.
  EXPECT_TRUE(saving.query("MATCH (t:Track) RETURN count(t) AS n").starts_with("1 row(s):\nn\n4\n"));

  // Null is not the same as leaving the flag out here: a flag that can destroy changes has to be a
  // real boolean.
  const CallToolResult null_flag = saving.call("reload_graph", json(R"({"discard_unsaved": null})"));
  EXPECT_TRUE(null_flag.is_error);
  EXPECT_EQ(text_of(null_flag), "invalid arguments: invalid type: null, expected a boolean");
  // A misspelt flag is refused like any undeclared member, not dropped: it would reload unasked.
  const CallToolResult misspelt = saving.call("reload_graph", json(R"({"discard": true})"));
  EXPECT_TRUE(misspelt.is_error);
  EXPECT_EQ(text_of(misspelt), "invalid arguments: unknown field `discard`, expected `discard_unsaved`");

  // The served file gets a fourth node by another writer; the discard serves it.
  testing::write_graph_file(saving.file, "CREATE (:Track {title: 'W'}), (:Track {title: 'X'})");
  const CallToolResult discarded = saving.call("reload_graph", json(R"({"discard_unsaved": true})"));
  EXPECT_FALSE(discarded.is_error) << text_of(discarded);
  // Two is the number of tracks in the file on disk; neither the three loaded ones nor D, all held
  // in memory until now, survive the discard.
  EXPECT_TRUE(saving.query("MATCH (t:Track) RETURN count(t) AS n").starts_with("1 row(s):\nn\n2\n"));
  EXPECT_TRUE(testing::footer_of(saving.state).ends_with(" · clean"));
  // Checked from a child process, since another process must be able to become the writer once the
  // changes are dropped.
  EXPECT_TRUE(testing::child_takes_lease(saving.file));

  // A broken file leaves the graph active.
  std::ofstream(saving.file, std::ios::trunc) << "not a graph";
  // There are no unsaved changes at this point, so the call gets as far as opening the file and
  // fails there, not at the refusal above.
  const CallToolResult broken = saving.call("reload_graph");
  EXPECT_TRUE(broken.is_error);
  EXPECT_TRUE(text_of(broken).starts_with("reload_graph error: ombrel graph open/create failed: ")) << text_of(broken);
  // The two tracks loaded before the file broke are still served, even though this query meets the
  // unreadable file as well.
  EXPECT_TRUE(saving.query("MATCH (t:Track) RETURN count(t) AS n").starts_with("1 row(s):\nn\n2\n"));

  const GraphState empty = GraphState::create(std::nullopt);
  const auto empty_server = testing::graph_server(empty);
  register_graph_mode_tools(*empty_server, empty);
  EXPECT_EQ(text_of(call_tool(*empty_server, "reload_graph", std::nullopt)),
            "reload_graph error: " + std::string(kNoActiveGraph));
}

// Pins what an agent sees of reload_graph: the promises in its description, the registration step
// that adds it, and its argument schema.
TEST(ReloadGraph, Listing) {
  for (const char* rule :
       {"The path is the one this server was started on.",
        "If this server has unsaved in-memory changes the reload is refused, because it would discard them: call "
        "save_graph first to keep them, or pass discard_unsaved=true to drop them and serve the file as it is on disk.",
        "If the re-read fails, the current graph stays active and the error is returned."}) {
    EXPECT_NE(kReloadGraphDescription.find(rule), std::string_view::npos) << rule;
  }
  const GraphState state = GraphState::create(std::nullopt);
  const auto server = testing::graph_server(state);
  // The ordinary graph tools do not include reload_graph; it appears only after the graph mode
  // registration.
  EXPECT_EQ(server->tools().find("reload_graph"), nullptr);
  register_graph_mode_tools(*server, state);
  const auto* route = server->tools().find("reload_graph");
  // Fatal on purpose, because the route is dereferenced below.
  ASSERT_NE(route, nullptr);
  const std::string golden = testing::file_bytes(fs::path(CADENTIA_TEST_DATA_DIR) / "ombrel_mcp" / "schemas" /
                                                 "ReloadGraphArgs.json");
  // Both sides are compared as parsed JSON, so the whitespace of the golden file does not matter.
  EXPECT_EQ(*route->tool.input_schema, json(golden));
}

}  // namespace
}  // namespace ombrel_mcp::tools
