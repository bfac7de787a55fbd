/*
 * Runs bind_mode in its graph, source-root, bare, watch, workspace and local-workspace modes
 * against real files in temporary directories. Each test looks at what comes back: the options to
 * serve with, the status of the declared roots, the log events or the rendered error. The bind
 * helpers make a graph state, pass it with the Cli and a manifest pointer that may be null, and
 * return only the binding's result; tests that inspect the state afterwards make their own. A log
 * capture has to exist before the binding it observes, since the events are emitted while
 * bind_mode runs.
 */
#include "ombrel_mcp/boot/bind_mode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "common/support/child_process.hpp"
#include "ombrel_mcp/support/scripted_hooks.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/workspace/workspace.hpp"
#include "vireo/support/scoped_current_directory.hpp"

namespace ombrel_mcp::boot {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;
using vireo::log::Level;
using vireo::log::testing::ScopedCapture;
using vireo::server::manifest::Manifest;
using vireo::server::server::ServerOptions;
using vireo::server::workspace::Inventory;
using vireo::server::workspace::Workspace;

// Compared with the whole message of an event, so it must match to the letter. The root and its
// path travel in the event's fields, which keeps the message the same for each root and lets the
// tests count it.
constexpr std::string_view kUnresolvedWarning =
    "declared source_root does not resolve — continuing without it; graph tools are unaffected";

// No file is written at `path`. It matters because relative roots are resolved against the
// manifest's directory: with dir /t, the root "docs" means /t/docs.
Manifest manifest_in(const fs::path& dir, std::vector<std::string> roots) {
  Manifest manifest;
  manifest.path = dir / "g_mcp.yaml";
  manifest.source_roots = std::move(roots);
  return manifest;
}

// The same manifest pointer goes to bind_mode and to the options, so both work from the same
// declared roots. The state is marked read-only before the binding starts.
std::expected<BoundMode, BootError> bind_graph_file(const fs::path& graph, const Manifest* manifest, Cli cli = {}) {
  auto state = tools::GraphState::create(std::nullopt);
  state.set_read_only(true);
  return bind_mode(GraphMode{graph}, cli, manifest, state, ServerOptions::from_manifest(manifest, "test"));
}

// `source_roots` is a callable that may be unset, so it is tested before the call. An empty result
// therefore has two readings, no callable or a callable that gives nothing; a test that must tell
// them apart checks the member itself.
std::vector<std::string> served_roots(const ServerOptions& options) {
  return options.source_roots ? options.source_roots() : std::vector<std::string>{};
}

// Binds `mode` with a fresh graph state and options named after no manifest.
// Watch mode's state has the watch kind and scripted hooks, since it builds the first graph.
std::expected<BoundMode, BootError> bind_plain(const Mode& mode, const Manifest* manifest = nullptr, Cli cli = {}) {
  auto state = tools::GraphState::create(std::nullopt);
  if (std::holds_alternative<WatchMode>(mode)) {
    state = tools::GraphState::create(tools::WorkspaceKind::kWatch)
                .with_workspace_graph(tools::testing::ScriptedHooks().hooks());
  }
  return bind_mode(mode, cli, manifest, state, ServerOptions::from_manifest(manifest, "test"));
}

// The text of the field `name` of `event`; empty when it has none.
std::string field(const vireo::log::Event& event, std::string_view name) {
  // The first field of that name wins. Values are compared as text, and a field whose text is
  // empty looks the same as a missing one.
  for (const auto& f : event.fields) {
    if (f.name == name) return f.text;
  }
  return {};
}

// An unresolved root is reported but does not fail the binding. The report appears as a status, a
// note and a warning, and these have to agree: declaring "docs" and "missing" serves the canonical
// docs directory alone, with one unresolved pair, a resolved count of 1, one note and one warning.
TEST(Bind, GraphServesTheDeclaredRootsThatResolve) {
  TempDir temp;
  const fs::path graph = temp.path() / "g.omb";
  tools::testing::write_graph_file(graph);
  fs::create_directory(temp.path() / "docs");
  struct Case {
    const char* name;
    std::vector<std::string> declared;
    std::vector<std::string> served;
    std::vector<std::pair<std::string, std::string>> unresolved;  // none: no status
  };
  // Served roots are expected in canonical form. The missing ones are expected as the plain joined
  // path, since fs::canonical needs an existing path and throws without one.
  const std::string docs = fs::canonical(temp.path() / "docs").string();
  const std::string missing = (temp.path() / "missing").string();
  const std::string gone = (temp.path() / "gone").string();
  const Case cases[] = {
      {"only missing roots", {"missing", "gone"}, {}, {{"missing", missing}, {"gone", gone}}},
      {"one of two missing", {"docs", "missing"}, {docs}, {{"missing", missing}}},
      {"all resolve", {"docs"}, {docs}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row starts the warning count at zero; one shared by the rows would
    // add up their warnings.
    ScopedCapture capture;
    const Manifest manifest = manifest_in(temp.path(), c.declared);
    auto bound = bind_graph_file(graph, &manifest);
    ASSERT_TRUE(bound.has_value()) << bound.error().render();
    EXPECT_EQ(served_roots(bound->options), c.served);
    // This has to be an ASSERT: the checks further down index the first warning, which exists only
    // if the count is right.
    ASSERT_EQ(capture.count(Level::kWarn, kUnresolvedWarning), c.unresolved.size());
    if (c.unresolved.empty()) {
      EXPECT_FALSE(bound->status.has_value());
      EXPECT_TRUE(bound->options.source_root_notes.empty());
      continue;
    }
    ASSERT_TRUE(bound->status.has_value());
    EXPECT_EQ(bound->status->unresolved, c.unresolved);
    EXPECT_EQ(bound->status->resolved_count, c.served.size());
    ASSERT_EQ(bound->options.source_root_notes.size(), c.unresolved.size());
    EXPECT_EQ(bound->options.source_root_notes[0],
              "declared source root \"" + c.unresolved[0].first + "\" did not resolve: \"" + c.unresolved[0].second +
                  "\" is not an existing directory");
    // The capture also holds other events of the binding, such as "graph ready", so the warnings
    // are picked out by message. Past the `continue` above at least one is expected, which makes
    // index 0 valid. Only the first warning is examined field by field; later roots are covered by
    // the status pairs and the counts.
    std::vector<vireo::log::Event> warnings;
    for (const auto& event : capture.events()) {
      if (event.message == kUnresolvedWarning) warnings.push_back(event);
    }
    EXPECT_EQ(warnings[0].target, "ombrel_mcp::modes");
    EXPECT_EQ(field(warnings[0], "manifest"), manifest.path.string());
    EXPECT_EQ(field(warnings[0], "declared"), c.unresolved[0].first);
    EXPECT_EQ(field(warnings[0], "path"), c.unresolved[0].second);
  }
}

// Without declared roots the graph's own directory is not served: beside a graph may lie files
// no agent should read.
TEST(Bind, GraphWithoutDeclaredRootsServesNoRoot) {
  TempDir temp;
  const fs::path graph = temp.path() / "g.omb";
  tools::testing::write_graph_file(graph);
  const Manifest manifest = manifest_in(temp.path(), {});
  // The cast gives both list elements the type const Manifest*; with a bare nullptr the element
  // type of the list could not be deduced.
  for (const Manifest* given : {static_cast<const Manifest*>(nullptr), &manifest}) {
    auto bound = bind_graph_file(graph, given);
    ASSERT_TRUE(bound.has_value()) << bound.error().render();
    // Checks that the callable itself is unset, which is stricter than finding that it yields an
    // empty list.
    EXPECT_FALSE(bound->options.source_roots);
    EXPECT_FALSE(bound->status.has_value());
  }
}

// The "graph ready" event says in its `disposition` field how the graph came about: new.omb does
// not exist and gives "created", while g.omb was written beforehand and gives "opened".
TEST(Bind, GraphReportsHowItOpened) {
  TempDir temp;
  const fs::path existing = temp.path() / "g.omb";
  tools::testing::write_graph_file(existing);
  Cli memory;
  memory.storage = "memory";
  struct Case {
    const char* name;
    fs::path graph;
    Cli cli;
    std::string disposition;
  };
  const Case cases[] = {
      {"a missing path in memory storage", temp.path() / "new.omb", memory, "created"},
      {"an existing file", existing, {}, "opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCapture capture;
    ASSERT_TRUE(bind_graph_file(c.graph, nullptr, c.cli).has_value());
    const auto events = capture.events();
    // Both iterators must belong to one container, so the events are held in a local that outlives
    // `ready`. The ASSERT after it guards the dereferences below.
    const auto ready = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.message == "graph ready"; });
    ASSERT_NE(ready, events.end());
    EXPECT_EQ(ready->level, Level::kInfo);
    EXPECT_EQ(ready->target, "ombrel_mcp::modes");
    EXPECT_EQ(field(*ready, "path"), c.graph.string());
    EXPECT_EQ(field(*ready, "disposition"), c.disposition);
  }
}

// Three failures that differ in how much context their text carries: a file that is no graph gets
// a prefix, while an unknown storage name and a missing source root are rendered as the bare
// underlying message.
TEST(Bind, Errors) {
  TempDir temp;
  const fs::path not_a_graph = temp.path() / "notes.omb";
  cadentia::testing::write_file(not_a_graph, "plain text, no graph");
  Cli weird;
  weird.storage = "weird";

  auto refused = bind_graph_file(not_a_graph, nullptr);
  ASSERT_FALSE(refused.has_value());
  const std::string text = refused.error().render();
  EXPECT_TRUE(text.starts_with("ombrel graph open/create failed: ")) << text;
  // The search starts at offset 1 to pass over the prefix just checked at offset 0. A second hit
  // would mean that the context was added twice on the way up.
  EXPECT_EQ(text.find("ombrel graph open/create failed", 1), std::string::npos) << text;

  // Uses the file that cannot be opened as a graph either. Getting the storage error here shows
  // that the storage name is judged before the file is opened.
  auto storage = bind_graph_file(not_a_graph, nullptr, weird);
  ASSERT_FALSE(storage.has_value());
  // The expected text comes from the parser itself, so rewording its message does not break this
  // test.
  EXPECT_EQ(storage.error().render(), ombrel::graph::storage::parse_storage_mode("weird").error());

  auto state = tools::GraphState::create(std::nullopt);
  auto missing = bind_mode(SourceRootMode{temp.path() / "missing"}, {}, nullptr, state,
                           ServerOptions::from_manifest(nullptr, "t"));
  ASSERT_FALSE(missing.has_value());
  // Only the system's text for a missing file is expected, without the path or the mode.
  EXPECT_EQ(missing.error().render(), std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// Declared roots are resolved as in graph mode, so the relative "docs" is served as its canonical
// path, even though there is no graph to go with them.
TEST(Bind, BareServesTheDeclaredRoots) {
  TempDir temp;
  fs::create_directory(temp.path() / "docs");
  const Manifest manifest = manifest_in(temp.path(), {"docs"});
  auto state = tools::GraphState::create(std::nullopt);
  auto bound = bind_mode(BareMode{}, {}, &manifest, state, ServerOptions::from_manifest(&manifest, "t"));
  ASSERT_TRUE(bound.has_value()) << bound.error().render();
  EXPECT_EQ(served_roots(bound->options), std::vector<std::string>{fs::canonical(temp.path() / "docs").string()});
  EXPECT_FALSE(state.schema().has_value());  // nothing was opened
}

// Each pair is the declared text, quoted and with inner quotes escaped, followed by the bare
// resolved path; pairs are joined by a comma and a space. No pairs give an empty text, and a
// nonzero resolved count adds nothing to it.
TEST(Bind, DescribeUnresolved) {
  const SourceRootStatus status{{{"docs", "/srv/docs"}, {"src", "/srv/src"}}, 0};
  EXPECT_EQ(status.describe_unresolved(), "\"docs\" → /srv/docs, \"src\" → /srv/src");
  EXPECT_EQ(SourceRootStatus{}.describe_unresolved(), "");
  const SourceRootStatus quoted{{{"a \"b\"", "/x"}}, 1};
  EXPECT_EQ(quoted.describe_unresolved(), "\"a \\\"b\\\"\" → /x");
}

// A served directory given relative to the current one is served canonical, alone: the
// manifest's declared roots play no part, so they give no status and no notes.
TEST(Bind, SourceRootAndWatchServeTheirDirectoryAlone) {
  TempDir temp;
  fs::create_directories(temp.path() / "tree" / "src");
  const std::string canonical = fs::canonical(temp.path() / "tree" / "src").string();
  // Using these roots could not go unnoticed: "elsewhere" does not exist and would raise a
  // warning, and "tree" exists and would be served as an additional root.
  const Manifest declaring = manifest_in(temp.path(), {"elsewhere", "tree"});
  // The relative paths of the rows depend on this: from temp/tree, "src", "./src/" and
  // "../tree/src" all name temp/tree/src. Being declared after `temp`, it is also destroyed before
  // it.
  const vireo::test_support::ScopedCurrentDirectory here(temp.path() / "tree");
  struct Case {
    const char* name;
    Mode mode;
    const Manifest* manifest;
  };
  const Case cases[] = {
      {"source-root", SourceRootMode{"src"}, nullptr},
      {"source-root with declared roots", SourceRootMode{"./src/"}, &declaring},
      {"watch", WatchMode{"src"}, nullptr},
      {"watch with declared roots", WatchMode{"../tree/src"}, &declaring},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCapture capture;
    auto bound = bind_plain(c.mode, c.manifest);
    ASSERT_TRUE(bound.has_value()) << bound.error().render();
    EXPECT_EQ(served_roots(bound->options), std::vector<std::string>{canonical});
    EXPECT_FALSE(bound->status.has_value());
    EXPECT_TRUE(bound->options.source_root_notes.empty());
    EXPECT_FALSE(bound->options.workspace.has_value());
    EXPECT_EQ(capture.count(Level::kWarn, kUnresolvedWarning), 0u);
  }
}

// Watch mode builds the canonical directory's first graph in full and installs it; a failed or
// impossible build ends the binding.
TEST(Bind, WatchBuildsTheFirstWorkspaceGraph) {
  TempDir temp;
  fs::create_directories(temp.path() / "tree");
  const fs::path canonical = fs::canonical(temp.path() / "tree");
  const vireo::test_support::ScopedCurrentDirectory here(temp.path());
  tools::testing::ScriptedHooks script;
  // The test keeps the state and the script so that it can read the recorded requests and the
  // installed target after the binding.
  auto state = tools::GraphState::create(tools::WorkspaceKind::kWatch).with_workspace_graph(script.hooks());
  auto bound = bind_mode(WatchMode{"./tree/"}, {}, nullptr, state, ServerOptions::from_manifest(nullptr, "test"));
  ASSERT_TRUE(bound.has_value()) << bound.error().render();
  ASSERT_EQ(script.calls(), 1);
  const auto request = script.requests().front();
  EXPECT_EQ(request.root, canonical);
  // With neither revisions nor changes in the request, the hook is asked for the whole directory
  // as it stands.
  EXPECT_FALSE(request.revisions.has_value());
  EXPECT_FALSE(request.changes.has_value());
  EXPECT_EQ(request.kind, tools::WorkspaceKind::kWatch);
  // The target holds the canonical root, no revision and load generation 1, the first graph
  // installed in this state.
  EXPECT_EQ(tools::workspace_target_receipt(state), (tools::WorkspaceGraphTarget{canonical, std::nullopt, 1}));

  // The same state is bound again with the next build set to fail. Reusing it is what lets the
  // last check show that a failed build leaves the installed graph and its generation alone.
  script.fail_next(1, "boom");
  auto failed = bind_mode(WatchMode{"tree"}, {}, nullptr, state, ServerOptions::from_manifest(nullptr, "test"));
  ASSERT_FALSE(failed.has_value());
  // Two contexts are stacked before the script's own "boom": the outer one from binding watch
  // mode, the inner one from running the build hook.
  EXPECT_EQ(failed.error().render(), "initial workspace graph build failed: workspace-graph build hook failed: boom");
  EXPECT_EQ(tools::workspace_target_receipt(state)->load_generation, 1u);  // the first graph stays
}

// The bound workspace of workspace mode; fails the test when there is none.
const Workspace& bound_workspace(const BoundMode& bound) {
  EXPECT_TRUE(bound.options.workspace.has_value());
  // The reference points into `bound`, so the caller has to keep the binding alive for as long as
  // it uses the workspace.
  return *bound.options.workspace;
}

// Binds workspace mode twice: first at a path that does not exist, then at a directory that
// already holds clones and an inventory.
TEST(Bind, WorkspaceMakesItsFoldersAndReconcilesTheInventory) {
  TempDir temp;
  Cli cli;
  cli.stale_after_days = 30;

  // Neither "new" nor "ws" exists, so the binding has to create the parent directories as well.
  const fs::path fresh = temp.path() / "new" / "ws";
  auto made = bind_plain(WorkspaceMode{fresh}, nullptr, cli);
  ASSERT_TRUE(made.has_value()) << made.error().render();
  EXPECT_TRUE(fs::is_directory(fresh / "repos"));
  const Workspace& empty = bound_workspace(*made);
  EXPECT_EQ(empty.kind(), vireo::server::manifest::WorkspaceKind::kGithub);
  EXPECT_EQ(empty.stale_after_days(), 30u);
  // A new workspace has no active repository and so serves no root, yet its inventory file is
  // written at once and loads as empty.
  EXPECT_FALSE(empty.active_repo_name().has_value());
  EXPECT_TRUE(served_roots(made->options).empty());
  EXPECT_TRUE(fs::is_regular_file(fresh / "inventory.json"));
  EXPECT_TRUE(empty.load_inventory().empty());

  // A clone on disk gains an entry, a recorded one without a clone turns stale, dot folders
  // at either level are passed over.
  const fs::path held = temp.path() / "held";
  // A clone sits two levels below "repos", as owner and name. Only acme/tool qualifies: acme/.git
  // is a dot folder at the name level, .cache one at the owner level.
  for (const char* dir : {"repos/acme/tool", "repos/acme/.git", "repos/.cache/x"}) fs::create_directories(held / dir);
  // Seeds the inventory before the binding with an entry that has no directory under "repos", so
  // the reconciliation finds something recorded but not on disk.
  ASSERT_TRUE(Workspace::github(held)
                  .save_inventory_unlocked({{"old/gone", vireo::server::workspace::first_record("2020-01-01T00:00:00")}})
                  .has_value());
  auto reconciled = bind_plain(WorkspaceMode{held});
  ASSERT_TRUE(reconciled.has_value()) << reconciled.error().render();
  const Inventory inventory = bound_workspace(*reconciled).load_inventory();
  // Exactly two entries: acme/tool and old/gone. Counting either dot folder as a clone would raise
  // the number.
  ASSERT_EQ(inventory.size(), 2u);
  EXPECT_EQ(inventory.at("acme/tool").access_count, 0u);
  EXPECT_FALSE(inventory.at("acme/tool").stale);
  // An entry gained from disk starts with equal times and an access count of 0, so finding a clone
  // does not count as using it.
  EXPECT_EQ(inventory.at("acme/tool").cloned_at, inventory.at("acme/tool").last_accessed);
  EXPECT_TRUE(inventory.at("old/gone").stale);
}

TEST(Bind, WorkspaceUnderAReadOnlyParentIsRefused) {
  TempDir temp;
  const fs::path locked = temp.path() / "locked";
  fs::create_directory(locked);
  common::testing::open_for_reading(temp.path());
  // Read and execute for everyone and write for no one: the directory can be entered, but nothing
  // can be created in it.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const fs::path root = locked / "ws";
  // Runs without privileges because a privileged user passes over permission bits and would create
  // the directory. A failed expectation inside the child would not reach this process, so the
  // outcome is folded into the exit status: 0 only if the binding was refused with exactly this
  // text.
  const int status = common::testing::exit_status_unprivileged([&] {
    auto bound = bind_plain(WorkspaceMode{root});
    return !bound.has_value() &&
                   bound.error().render() ==
                       "workspace init failed: failed to create workspace dir " + root.string() + ": Permission denied"
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(root));
}

// Unlike the other workspace mode, a local workspace is active as soon as it is bound and serves
// its root directly.
TEST(Bind, LocalWorkspaceIsActiveAtItsRoot) {
  TempDir temp;
  const fs::path root = temp.path() / "songs";
  fs::create_directory(root);
  auto bound = bind_plain(LocalWorkspaceMode{root, true});
  ASSERT_TRUE(bound.has_value()) << bound.error().render();
  EXPECT_TRUE(fs::is_directory(root / ".mcp-workspace"));
  const Workspace& workspace = bound_workspace(*bound);
  EXPECT_EQ(workspace.kind(), vireo::server::manifest::WorkspaceKind::kLocal);
  // The name is "local/" followed by the root's last path component, here "songs". Comparing the
  // optional with a plain value also fails if no repository is active.
  EXPECT_EQ(workspace.active_repo_name(), "local/songs");
  EXPECT_EQ(workspace.active_repo_path(), fs::canonical(root));
  // The largest value of a 32-bit unsigned integer.
  EXPECT_EQ(workspace.stale_after_days(), 4294967295u);
  EXPECT_EQ(served_roots(bound->options), std::vector<std::string>{fs::canonical(root).string()});
  // The .mcp-workspace directory is created, but no inventory is written into it.
  EXPECT_FALSE(fs::exists(root / ".mcp-workspace" / "inventory.json"));
}

// Both workspace modes bind their workspace with the activation transaction attached: an
// activation of the local root builds and serves its graph.
TEST(Bind, WorkspaceModesAttachTheActivationTransaction) {
  TempDir temp;
  const fs::path root = temp.path() / "songs";
  fs::create_directory(root);
  // Declared before both bindings so that the final count covers the two workspace modes together.
  const vireo::log::testing::ScopedCapture log;
  tools::testing::ScriptedHooks script;
  auto state = tools::GraphState::create(tools::WorkspaceKind::kLocalWorkspace).with_workspace_graph(script.hooks());
  auto local = bind_mode(LocalWorkspaceMode{root, false}, {}, nullptr, state, ServerOptions::from_manifest(nullptr, "test"));
  ASSERT_TRUE(local.has_value()) << local.error().render();
  EXPECT_EQ(script.calls(), 0);  // nothing is built before an activation
  // Activating the root is what calls the build hook: the call count goes from 0 to 1, and the
  // returned text reports the scripted graph with its single File node.
  const auto activated = bound_workspace(*local).swap_root("set_root_dir", root.string(), std::nullopt);
  ASSERT_TRUE(activated.has_value()) << activated.error();
  EXPECT_NE(activated->find("Graph ready: 1 nodes (1 File)"), std::string::npos) << *activated;
  EXPECT_EQ(script.calls(), 1);
  EXPECT_EQ(tools::workspace_target_receipt(state), (tools::WorkspaceGraphTarget{fs::canonical(root), std::nullopt, 1}));

  // Only the attachment is checked for this mode. The warning counted below belongs to a
  // transaction attached after the workspace was cloned, so a count of 0 shows that it is attached
  // before any copy is made.
  ASSERT_TRUE(bind_plain(WorkspaceMode{temp.path() / "ws"}).has_value());
  EXPECT_EQ(log.count(vireo::log::Level::kWarn,
                      "with_activation_transaction called after the workspace was cloned; transaction not attached"),
            0u);
}

// Failures of the two workspace modes: those of opening the workspace under the mode's own
// context, a refused boundary alone.
TEST(Bind, WorkspaceModeFailures) {
  TempDir temp;
  const fs::path file = temp.path() / "plain";
  cadentia::testing::write_file(file, "x");
  const fs::path file_repos = temp.path() / "file_repos";
  cadentia::testing::write_file(file_repos / "repos", "x");
  const fs::path folder_inventory = temp.path() / "folder_inventory";
  fs::create_directories(folder_inventory / "repos");
  // A directory with something inside takes the place of the inventory file, so a file can neither
  // be opened under that name nor be moved over it. The "repos" folder exists, which lets the
  // binding get as far as saving.
  fs::create_directories(folder_inventory / "inventory.json" / "inside");
  const fs::path blocked = temp.path() / "blocked";
  cadentia::testing::write_file(blocked / ".mcp-workspace", "x");
  const fs::path fenced = temp.path() / "fenced";
  fs::create_directory(fenced);
  // The boundary names a plain file while the `fenced` root is a proper directory, so the refusal
  // can come only from the boundary.
  Manifest sandboxed = manifest_in(temp.path(), {});
  sandboxed.workspace.emplace();
  sandboxed.workspace->kind = vireo::server::manifest::WorkspaceKind::kLocal;
  sandboxed.workspace->sandbox_root = file.string();
  const std::string missing = (temp.path() / "missing").string();
  struct Case {
    const char* name;
    Mode mode;
    const Manifest* manifest;
    std::string starts;  // the rendered error begins so
  };
  // Expected texts that end in a colon and a space leave out the system's reason that follows, so
  // the rows do not depend on its wording.
  const Case cases[] = {
      {"workspace root is a file", WorkspaceMode{file}, nullptr,
       "workspace init failed: failed to create workspace dir " + file.string() + ": "},
      {"repos is a file", WorkspaceMode{file_repos}, nullptr,
       "workspace init failed: failed to create repos dir " + (file_repos / "repos").string() + ": "},
      {"inventory cannot be saved", WorkspaceMode{folder_inventory}, nullptr,
       "workspace init failed: failed to write " + (folder_inventory / "inventory.json").string() + ": "},
      {"local root is a file", LocalWorkspaceMode{file, false}, nullptr,
       "local-workspace init failed: local workspace root does not exist or is not a directory: " + file.string()},
      {"local root is missing", LocalWorkspaceMode{missing, false}, nullptr,
       "local-workspace init failed: local workspace root does not exist or is not a directory: " + missing},
      {".mcp-workspace is a file", LocalWorkspaceMode{blocked, false}, nullptr,
       "local-workspace init failed: failed to create local-workspace dir " + (blocked / ".mcp-workspace").string() +
           ": "},
      {"a refused boundary is not wrapped", LocalWorkspaceMode{fenced, false}, &sandboxed,
       "workspace.sandbox_root is not usable: " + file.string() +
           ": sandbox_root does not exist or is not a directory: " + file.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bound = bind_plain(c.mode, c.manifest);
    // Must stop the test on success, because reading error() from a result that holds a value is
    // undefined.
    ASSERT_FALSE(bound.has_value());
    EXPECT_TRUE(bound.error().render().starts_with(c.starts)) << bound.error().render();
  }
}

}  // namespace
}  // namespace ombrel_mcp::boot
