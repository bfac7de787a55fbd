/*
 * Checks the graph_overview tool from its registered schema down to the text it returns. Most
 * tests build a state with either a saved chain or a hand-filled slot, register the tools on a
 * server, call the tool with JSON arguments and compare the answer with the identity header plus
 * the engine's own description of the same graph. A call without any selection is bare: it alone
 * gets the prefix and catalog line and empties the temporary directory. Clocks are fixed so that
 * times and ages in the text are exact. Other tests call the argument mapping, the header and the
 * wipe directly.
 */
#include "ombrel_mcp/tools/graph_overview.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"
#include "test_data_dir.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/tool_call.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;
namespace describe = ombrel::graph::introspection::describe;
using std::chrono::seconds;
using vireo::log::Level;
using vireo::server::server::CallToolResult;
using vireo::server::server::McpServer;

// The two times lie 5400 s apart, so a header that swapped the build time and the file time would
// not match.
const TimePoint kOverviewNow{seconds(1714555800)};     // 2024-05-01T09:30:00Z
const TimePoint kOverviewFileSaved{seconds(1714550400)};       // 2024-05-01T08:00:00Z
// The counts 3 and 7 are the pair given by prefix_and_catalog; the two must change together.
constexpr std::string_view kCatalogLine =
    R"(<query-catalog recipes="3" queries="7" list-tool="list_recipe_queries" run-tool="run_recipe_query"/>)";

// The result of create is dereferenced unchecked, so a server that cannot be made is not reported
// as an ordinary test failure.
std::shared_ptr<McpServer> overview_server(const GraphState& state, const Builtins& builtins = {},
                                           OverviewExtras extras = {}) {
  auto server = *McpServer::create(vireo::server::server::ServerOptions::from_manifest(nullptr, "overview-test"));
  register_graph_tools(*server, state, builtins, std::move(extras), testing::kNoCsvServer);
  return server;
}

// The prefix has no line end of its own, so the tool has to supply one.
OverviewExtras prefix_and_catalog() { return {std::pair<std::size_t, std::size_t>{3, 7}, "P"}; }

// nullopt sends no arguments at all, which is a different request from an empty object; both forms
// are tested.
CallToolResult call_overview(const McpServer& server, std::optional<std::string_view> arguments) {
  return testing::call_tool(server, "graph_overview",
                            arguments ? std::optional(testing::json(*arguments)) : std::nullopt);
}

// Drops the error flag, so refusals and answers can be compared by text alone; use call_overview
// where the flag matters.
std::string overview_text(const McpServer& server, std::optional<std::string_view> arguments) {
  return vireo::test_support::text_of(call_overview(server, arguments));
}

// The options every call hands the engine, with the selections given.
describe::DescribeOptions options_with(std::optional<std::vector<std::string>> types,
                                       describe::CypherDetail connections = describe::Off{}) {
  // The length limit and hint style are the same for every call. What is not set here keeps the
  // engine's default, so a tool that set another option would produce a different text.
  describe::DescribeOptions options;
  options.types = std::move(types);
  options.connections = std::move(connections);
  options.value_len_limit = 40;
  options.hint_style = describe::HintStyle::Mcp;
  return options;
}

// The engine's answer for the active graph of `state`.
std::expected<std::string, std::string> engine_description(const GraphState& state,
                                                           const describe::DescribeOptions& options) {
  // The slot is dereferenced without a check, so the state must hold a graph. Asking the engine
  // for the expected text keeps the tests independent of its exact wording.
  return state.active().read([&](const std::optional<ActiveGraph>& active) {
    return describe::compute_description(*active->graph.graph, options);
  });
}

// The track chain saved to "g.omb" with a fixed modification time, served read-only by a state
// whose clock stands still.
struct OverviewChain {
  // The members are initialised in this order: the path needs the directory, and the state is
  // filled by the constructor body once the file exists.
  ombrel::graph::storage::testing::TempDir dir;
  fs::path file = dir / "g.omb";
  GraphState state = GraphState::create(std::nullopt).with_clock([] { return kOverviewNow; });
  OverviewChain() {
    state.set_read_only(true);
    testing::write_graph_file(file);
    // The time is set after the write, which would overwrite it, and before the open, so the
    // loaded file already carries it.
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(kOverviewFileSaved));
    EXPECT_TRUE(open_or_create(state, file, std::nullopt).has_value());
  }
  // Build time and current time both come from the fixed clock, which gives an age of 0s; load is
  // 1 because the file was opened once.
  std::string header() const {
    return "<active_graph root=\"" + file.string() +
           R"(" built_at="2024-05-01T09:30:00Z" age="0s" file_saved="2024-05-01T08:00:00Z" load="1" state="clean"/>)" +
           "\n";
  }
  // value() throws if the engine refuses the options, so a broken expectation fails the test and
  // is not compared as text.
  std::string described(const describe::DescribeOptions& options = options_with(std::nullopt)) const {
    return header() + engine_description(state, options).value();
  }
};

// An in-memory track chain in the slot of a fresh state, as a workspace graph would be.
GraphState state_with_slot(std::optional<fs::path> display_path, std::optional<std::vector<std::string>> revisions) {
  // No file is opened, so these headers have no file_saved attribute. The build time is five
  // minutes before 09:30, which gives 09:25 and an age of 5m, and the load number is set to 4.
  GraphState state = GraphState::create(std::nullopt).with_clock([] { return kOverviewNow; });
  state.active().update([&](std::optional<ActiveGraph>& slot) {
    slot.emplace();
    slot->graph.graph = testing::graph_from(testing::kTrackChain);
    slot->built_at = kOverviewNow - std::chrono::minutes(5);
    slot->display_path = std::move(display_path);
    slot->revisions = std::move(revisions);
    slot->load_generation = 4;
  });
  return state;
}

// Reads the slot and the clock of the same state, as the tool does; the slot must be filled.
std::string header_of(const GraphState& state) {
  return state.active().read(
      [&](const std::optional<ActiveGraph>& active) { return identity_header(*active, state.now()); });
}

TEST(Overview, Listed) {
  const auto server = overview_server(GraphState::create(std::nullopt));
  const auto* route = server->tools().find("graph_overview");
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->tool.description, std::string(kGraphOverviewDescription));
  const fs::path golden = fs::path(CADENTIA_TEST_DATA_DIR) / "ombrel_mcp" / "schemas" / "OverviewArgs.json";
  // Both sides are compared as JSON values, so line breaks and indentation in the golden file do
  // not matter.
  EXPECT_EQ(*route->tool.input_schema, testing::json(testing::file_bytes(golden)));
}

TEST(Overview, Bare) {
  const OverviewChain chain;
  const auto plain = overview_server(chain.state);
  const std::string bare = overview_text(*plain, std::nullopt);
  // Missing arguments and an empty object are the same bare call.
  EXPECT_EQ(bare, overview_text(*plain, "{}"));
  EXPECT_EQ(bare, chain.described());
  EXPECT_FALSE(call_overview(*plain, std::nullopt).is_error);
  // The header ends its own line and the description follows directly, with no blank line between.
  EXPECT_TRUE(bare.starts_with(chain.header() + "<"));

  // The prefix and the query-catalog line frame the bare call only, each on a line of its own.
  const auto framed = overview_server(chain.state, {}, prefix_and_catalog());
  const std::string description = chain.described();
  // The catalog line must start on a new line, but the engine's text may or may not end with one,
  // so the expected separator is worked out from the text.
  const std::string before_catalog = description.ends_with('\n') ? "" : "\n";
  EXPECT_EQ(overview_text(*framed, "{}"), "P\n" + description + before_catalog + std::string(kCatalogLine));
  EXPECT_EQ(overview_text(*framed, std::nullopt), overview_text(*framed, "{}"));
  // An empty types list selects nothing, yet its presence makes the call not bare, so neither the
  // prefix nor the catalog line appears.
  EXPECT_EQ(overview_text(*framed, R"({"types": []})"), description);

  // A prefix that ends its own line gets no second line end; an empty one is left out.
  const auto own_line = overview_server(chain.state, {}, {std::nullopt, "P\n"});
  EXPECT_EQ(overview_text(*own_line, "{}"), "P\n" + description);
  const auto empty = overview_server(chain.state, {}, {std::nullopt, ""});
  EXPECT_EQ(overview_text(*empty, "{}"), description);
}

TEST(OverviewArgs, Table) {
  const OverviewChain chain;
  // The server has a prefix and a catalog line configured, so an answer equal to the plain
  // description also proves that the call was not treated as bare.
  const auto server = overview_server(chain.state, {}, prefix_and_catalog());
  const std::string plain = chain.described();
  // For connections an empty list means the same as true, whereas an empty types list means no
  // selection.
  EXPECT_EQ(overview_text(*server, R"({"connections": []})"), overview_text(*server, R"({"connections": true})"));
  EXPECT_EQ(overview_text(*server, R"({"connections": true})"),
            chain.described(options_with(std::nullopt, describe::Overview{})));
  EXPECT_EQ(overview_text(*server, R"({"connections": ["NEXT"]})"),
            chain.described(options_with(std::nullopt, describe::Topics{{"NEXT"}})));
  // A member with any value other than null makes the call not bare, even when it asks for
  // nothing, as false does. In the last row the null types member is ignored and connections alone
  // decides.
  for (const char* not_bare : {R"({"connections": false})", R"({"types": []})", R"({"cypher": false})",
                               R"({"types": null, "connections": false})"}) {
    SCOPED_TRACE(not_bare);
    EXPECT_EQ(overview_text(*server, not_bare), plain);
  }
  // Null members count as absent: the call is bare. An undeclared member is refused, not dropped.
  EXPECT_EQ(overview_text(*server, R"({"types": null, "cypher": null})"), overview_text(*server, "{}"));
  // The refusal names the unknown member and the three that are accepted, so adding an argument
  // changes this text.
  EXPECT_EQ(overview_text(*server, R"({"types": null, "limit": 5})"),
            "invalid arguments: unknown field `limit`, expected one of `types`, `connections`, `cypher`");
  EXPECT_EQ(overview_text(*server, R"({"types": ["Track"]})"),
            chain.described(options_with(std::vector<std::string>{"Track"})));

  // A detail selection is either a boolean or a list of strings. A bare string, a number, an
  // object and a list with one wrong element all fail as a whole with this same message.
  const std::string mismatch = "invalid arguments: data did not match any variant of untagged enum DetailSelection";
  for (const char* refused : {R"({"cypher": "MATCH"})", R"({"connections": 3})", R"({"connections": {}})",
                              R"({"cypher": ["MATCH", 1]})"}) {
    SCOPED_TRACE(refused);
    const CallToolResult result = call_overview(*server, refused);
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(vireo::test_support::text_of(result), mismatch);
  }
  // The types member accepts only a list of strings, so its error names the wrong element and not
  // the selection variants; only the start of the message is fixed here.
  const CallToolResult listed_number = call_overview(*server, R"({"types": [1]})");
  EXPECT_TRUE(listed_number.is_error);
  EXPECT_TRUE(vireo::test_support::text_of(listed_number).starts_with("invalid arguments: invalid type: integer `1`"))
      << vireo::test_support::text_of(listed_number);

  // The unknown type is refused by the engine, not by argument parsing. The tool passes the
  // engine's message on behind its own prefix, so the expected text is taken from the engine.
  const auto unknown = engine_description(chain.state, options_with(std::vector<std::string>{"Nope"}));
  ASSERT_FALSE(unknown.has_value());
  const CallToolResult nope = call_overview(*server, R"({"types": ["Nope"]})");
  EXPECT_TRUE(nope.is_error);
  EXPECT_EQ(vireo::test_support::text_of(nope), "graph_overview error: " + unknown.error());
}

// Looks at the options themselves, because a description would not show whether names were sorted
// or repeated names dropped.
TEST(OverviewArgs, PassesTheSelectionsInOrder) {
  const OverviewChain chain;
  const auto server = overview_server(chain.state);
  std::vector<describe::DescribeOptions> seen;
  // The hook copies the options the tool hands to the engine; the copies outlive the call.
  const ScopedSeam<describe::DescribeOptions> seam(describe_seam(),
                                                   [&](const describe::DescribeOptions& o) { seen.push_back(o); });
  call_overview(*server, R"({"cypher": ["MATCH", "MATCH"], "types": ["Track", "Track"]})");
  // Stops here unless exactly one description was computed, as front() needs an element.
  ASSERT_EQ(seen.size(), 1u);
  const describe::DescribeOptions& options = seen.front();
  EXPECT_EQ(std::get<describe::Topics>(options.cypher).names, (std::vector<std::string>{"MATCH", "MATCH"}));
  EXPECT_EQ(options.types, (std::vector<std::string>{"Track", "Track"}));
  // The members that were not asked for must stay at their off or empty values; only the limit of
  // 40 and the hint style are set by the tool.
  EXPECT_TRUE(std::holds_alternative<describe::Off>(options.connections));
  EXPECT_TRUE(std::holds_alternative<describe::Off>(options.fluent));
  EXPECT_EQ(options.max_pairs, std::nullopt);
  EXPECT_EQ(options.value_len_limit, std::optional<std::size_t>(40));
  EXPECT_FALSE(options.type_search.has_value());
  EXPECT_EQ(options.hint_style, describe::HintStyle::Mcp);
}

TEST(CypherDetail, Table) {
  struct Case {
    const char* name;
    std::optional<DetailSelection> selection;
    std::size_t alternative;  // Off, Overview, Topics
  };
  // Absent and false both map to alternative 0, while true and the empty list both map to 1. Only
  // a list with names reaches 2.
  const Case cases[] = {
      {"absent", std::nullopt, 0},
      {"false", DetailSelection{false}, 0},
      {"true", DetailSelection{true}, 1},
      {"empty list", DetailSelection{std::vector<std::string>{}}, 1},
      {"names", DetailSelection{std::vector<std::string>{"B", "A", "B"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const describe::CypherDetail detail = cypher_detail(c.selection);
    EXPECT_EQ(detail.index(), c.alternative);
  }
  // The index shows only that topics were chosen, so the names are checked apart: they keep their
  // order and the second "B".
  EXPECT_EQ(std::get<describe::Topics>(cypher_detail(DetailSelection{std::vector<std::string>{"B", "A", "B"}})).names,
            (std::vector<std::string>{"B", "A", "B"}));
}

TEST(IdentityHeader, Table) {
  // Without a display path the root attribute is left out, not written empty.
  EXPECT_EQ(header_of(state_with_slot(std::nullopt, std::nullopt)),
            "<active_graph built_at=\"2024-05-01T09:25:00Z\" age=\"5m\" load=\"4\" state=\"clean\"/>\n");
  // Revisions are joined with a comma and come last.
  EXPECT_EQ(header_of(state_with_slot("/work/repo", std::vector<std::string>{"1.0", "2.0"})),
            "<active_graph root=\"/work/repo\" built_at=\"2024-05-01T09:25:00Z\" age=\"5m\" load=\"4\" "
            "state=\"clean\" revs=\"1.0,2.0\"/>\n");
  // An empty revision list is treated like none, so no revs attribute appears.
  EXPECT_EQ(header_of(state_with_slot("/work/repo", std::vector<std::string>{})),
            "<active_graph root=\"/work/repo\" built_at=\"2024-05-01T09:25:00Z\" age=\"5m\" load=\"4\" "
            "state=\"clean\"/>\n");
  // Only the root is written in escaped form.
  EXPECT_TRUE(header_of(state_with_slot("/a \"b\"\\c\nd", std::nullopt))
                  .starts_with(R"(<active_graph root="/a \"b\"\\c\nd" built_at=)"));

  // The tool's answer is the header over the graph's description.
  const GraphState workspace = state_with_slot("/work/repo", std::vector<std::string>{"1.0", "2.0"});
  // The same header must come out when the tool is called through a server, followed by the
  // description with default selections.
  EXPECT_EQ(overview_text(*overview_server(workspace), std::nullopt),
            header_of(workspace) + engine_description(workspace, options_with(std::nullopt)).value());
}

// A temporary directory with two files, a directory and a link to a directory outside it.
struct FilledTempDir {
  // The outside directory is a sibling of the wiped one under the same root, so its file can be
  // checked after a wipe and is still cleaned up with the fixture.
  ombrel::graph::storage::testing::TempDir root;
  fs::path temp = root / "tmp";
  fs::path outside = root / "outside";
  FilledTempDir() {
    fs::create_directories(temp / "sub");
    fs::create_directories(outside);
    std::ofstream(temp / "a.csv") << "a";
    std::ofstream(temp / "b.csv") << "b";
    std::ofstream(temp / "sub" / "c.csv") << "c";
    std::ofstream(outside / "keep.csv") << "keep";
    // The link leads out of the wiped directory; a removal that followed it would delete keep.csv.
    fs::create_directory_symlink(outside, temp / "link");
  }
  // Counts direct entries only, so "sub" is one entry whatever it holds, and a link counts even
  // when its target is gone.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(temp), {})); }
};

// The result points into the given vector, which the caller must keep alive in a local; it is null
// when no event has the message.
const vireo::log::Event* logged_event(const std::vector<vireo::log::Event>& events, std::string_view message) {
  const auto found = std::ranges::find(events, message, &vireo::log::Event::message);
  return found == events.end() ? nullptr : &*found;
}

// The marker text keeps a missing field apart from a field whose text is empty.
std::string log_field(const vireo::log::Event& event, std::string_view name) {
  const auto found = std::ranges::find(event.fields, name, &vireo::log::Field::name);
  return found == event.fields.end() ? std::string("(none)") : found->text;
}

// The wipe is tied to a bare call with cleanup on and a directory set; each of these conditions is
// taken away in turn below.
TEST(Overview, Wipe) {
  const OverviewChain chain;
  const FilledTempDir filled;
  const auto server = overview_server(chain.state, Builtins{.temp_dir = filled.temp, .temp_cleanup = true});
  {
    const vireo::log::testing::ScopedCapture log;
    EXPECT_EQ(overview_text(*server, "{}"), chain.described());
    const auto events = log.events();
    const auto* wiped = logged_event(events, "temp_cleanup: wiped entries");
    ASSERT_NE(wiped, nullptr);
    EXPECT_EQ(wiped->level, Level::kInfo);
    // The four are a.csv, b.csv, sub and link: a directory counts once and its contents are not
    // added.
    EXPECT_EQ(log_field(*wiped, "count"), "4");
    EXPECT_EQ(log_field(*wiped, "dir"), filled.temp.string());
  }
  EXPECT_TRUE(fs::is_directory(filled.temp));
  EXPECT_EQ(filled.entries(), 0u);
  // The link was removed as an entry, and the file behind it is untouched.
  EXPECT_EQ(testing::file_bytes(filled.outside / "keep.csv"), "keep");

  // Only a bare call wipes.
  std::ofstream(filled.temp / "new.csv") << "new";
  // Both calls name a selection that asks for nothing, which is enough to make them not bare and
  // so to spare new.csv.
  for (const char* arguments : {R"({"types": []})", R"({"connections": false})"}) overview_text(*server, arguments);
  EXPECT_TRUE(fs::exists(filled.temp / "new.csv"));
  // Cleanup switched off keeps the file although the call is bare; the next line has cleanup on
  // but no directory to act on.
  overview_text(*overview_server(chain.state, Builtins{.temp_dir = filled.temp, .temp_cleanup = false}), "{}");
  overview_text(*overview_server(chain.state, Builtins{.temp_cleanup = true}), "{}");
  EXPECT_TRUE(fs::exists(filled.temp / "new.csv"));

  // A link whose target is gone is removed as a file; an empty directory logs no count.
  fs::remove(filled.temp / "new.csv");
  // An existence check that follows links reports this entry as missing, so the wipe must look at
  // the link itself or it would be left behind.
  fs::create_symlink(filled.root / "gone", filled.temp / "dangling");
  wipe_temp_dir(filled.temp);
  EXPECT_EQ(filled.entries(), 0u);
  // The capture starts after the wipe that removed the link, so only the run over the empty
  // directory is counted.
  const vireo::log::testing::ScopedCapture quiet;
  wipe_temp_dir(filled.temp);
  EXPECT_EQ(quiet.count(Level::kInfo, "temp_cleanup: wiped entries"), 0u);
}

// A regular file at the configured path is handled like a missing directory: it is logged at debug
// level, left alone, and the overview is answered as usual.
TEST(Overview, WipeOfAMissingDirectory) {
  const OverviewChain chain;
  const ombrel::graph::storage::testing::TempDir root;
  std::ofstream(root / "plain") << "x";
  for (const fs::path& dir : {root / "missing", root / "plain"}) {
    SCOPED_TRACE(dir.string());
    const vireo::log::testing::ScopedCapture log;
    const auto server = overview_server(chain.state, Builtins{.temp_dir = dir, .temp_cleanup = true});
    EXPECT_EQ(overview_text(*server, std::nullopt), chain.described());
    const auto events = log.events();
    const auto* nothing = logged_event(events, "temp_cleanup: directory does not exist; nothing to wipe");
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->level, Level::kDebug);
    EXPECT_EQ(log_field(*nothing, "dir"), dir.string());
  }
  EXPECT_TRUE(fs::exists(root / "plain"));
}

// Runs `check` in a child process as the unprivileged user 65534; its result is the exit status.
bool as_nobody(const std::function<bool()>& check) {
  // The change of user cannot be undone, so it happens in a child. The child leaves by _exit,
  // which runs no destructors, so it does not remove the temporary directories of the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group must change first, because after setuid the process no longer has the right to do
    // it. Status 2 makes a failed change count as false, like a failed check.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal has no exit status, so it counts as false as well.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One entry that cannot be removed must not stop the wipe from removing the others.
TEST(Overview, WipeGoesOnPastAFailedRemoval) {
  const ombrel::graph::storage::testing::TempDir root;
  const fs::path temp = root / "tmp";
  // This directory keeps the owner of the test process. Deleting a file needs write permission on
  // its directory, so user 65534 cannot remove held.csv, and "locked" stays because it is not
  // empty.
  fs::create_directories(temp / "locked");
  std::ofstream(temp / "locked" / "held.csv") << "held";
  std::ofstream(temp / "free.csv") << "free";
  // The wiper may change the directory but not the root-owned "locked" inside it.
  ASSERT_EQ(::chown(root.path().c_str(), 65534, 65534), 0);
  // Changing the owner needs root rights, so without them the test stops at these assertions. Both
  // directories are handed over because the child must pass through root to reach temp and then
  // delete in it.
  ASSERT_EQ(::chown(temp.c_str(), 65534, 65534), 0);
  // The capture and its checks run inside the child, since its events exist only in the child's
  // memory; a single boolean comes back through the exit status.
  const bool logged = as_nobody([&] {
    const vireo::log::testing::ScopedCapture log;
    wipe_temp_dir(temp);
    const auto events = log.events();
    const auto* failed = logged_event(events, "temp_cleanup: remove failed");
    const auto* wiped = logged_event(events, "temp_cleanup: wiped entries");
    // The path is compared by its start because the failure may be reported for "locked" or for
    // the file in it. The count is 1, as only free.csv was removed.
    return failed != nullptr && failed->level == Level::kDebug && log_field(*failed, "error") != "(none)" &&
           log_field(*failed, "path").starts_with((temp / "locked").string()) && wiped != nullptr &&
           log_field(*wiped, "count") == "1";
  });
  EXPECT_TRUE(logged);
  EXPECT_FALSE(fs::exists(temp / "free.csv"));
  EXPECT_TRUE(fs::exists(temp / "locked" / "held.csv"));
}

// Warnings about failed reloads and rebuilds follow the answer, whether it is an error or a
// description, and do not change the error flag.
TEST(Overview, Warnings) {
  GraphState empty = GraphState::create(std::nullopt).with_clock([] { return kOverviewNow; });
  const auto server = overview_server(empty);
  CallToolResult none = call_overview(*server, std::nullopt);
  EXPECT_TRUE(none.is_error);
  EXPECT_EQ(vireo::test_support::text_of(none), kNoActiveGraph);
  // The status is filled in by hand, with no load taking place. Ninety seconds is shown as 1m, so
  // ages are cut to the whole unit and not rounded up.
  empty.reload_status().update([](GraphReloadStatus& status) {
    status.last_error = "broken";
    status.failed_at = kOverviewNow - seconds(90);
  });
  const std::string warned = std::string(kNoActiveGraph) +
                             "\n\nWARNING: graph reload failed 1m ago — the active graph is STALE relative to the "
                             "file on disk. Error: broken.";
  // The warning also follows a call that is not bare, and the missing graph is still reported
  // before the requested type is looked at.
  none = call_overview(*server, R"({"types": ["Track"]})");
  EXPECT_TRUE(none.is_error);
  EXPECT_EQ(vireo::test_support::text_of(none), warned);
  // A bare call frames the error text too.
  const CallToolResult framed = call_overview(*overview_server(empty, {}, prefix_and_catalog()), "{}");
  EXPECT_TRUE(framed.is_error);
  // The prefix and catalog line wrap the error text together with its warning. The error text has
  // no final line end, so one is put before the catalog line.
  EXPECT_EQ(vireo::test_support::text_of(framed), "P\n" + warned + "\n" + std::string(kCatalogLine));

  const GraphState workspace = state_with_slot("/work/repo", std::nullopt);
  workspace.rebuild_status().update([](RebuildStatus& status) {
    status.message = "hook exploded";
    // The target has the same path and load number 4 that state_with_slot puts in the slot.
    status.target = WorkspaceGraphTarget{"/work/repo", std::nullopt, 4};
    status.failed_at = kOverviewNow - seconds(30);
    status.consecutive_failures = 2;
  });
  const CallToolResult stale = call_overview(*overview_server(workspace), std::nullopt);
  // A failed rebuild leaves a usable graph, so the answer is a normal description with the warning
  // after it; 30 s is under a minute and is shown in seconds.
  EXPECT_FALSE(stale.is_error);
  EXPECT_EQ(vireo::test_support::text_of(stale),
            header_of(workspace) + engine_description(workspace, options_with(std::nullopt)).value() +
                "\n\nWARNING: workspace graph rebuild failed 30s ago (2 consecutive failure(s)) — the active graph is "
                "STALE relative to the filesystem. Error: hook exploded");
}

}  // namespace
}  // namespace ombrel_mcp::tools
