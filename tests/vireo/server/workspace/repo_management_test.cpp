/*
 * Drives the repo_management tool through a real server and compares the whole text it answers,
 * then checks the clone folders, the inventory and the active repository behind it. Served wires
 * local bare repositories, a workspace and stub build hooks together, and the workspace reads a
 * clock that a test moves by assigning `now`. Most tests clone by name, age an entry by rewriting
 * its last access, and make another call, since listing and activation both sweep idle clones
 * first. The active clone is exempt from that sweep, so the order of activations decides what may
 * disappear.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "common/json/writer.hpp"
#include "common/support/child_process.hpp"
#include "vireo/protocol/error_codes.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/server/workspace/iso_time.hpp"
#include "vireo/server/workspace/workspace.hpp"
#include "vireo/support/git_remote.hpp"
#include "vireo/support/scripted_client.hpp"
#include "vireo/support/tool_call.hpp"

namespace vireo::server::workspace {
namespace {

namespace fs = std::filesystem;
using common::json::Layout;
using common::json::Value;
using server::CallToolResult;
using server::McpServer;
using server::ServerOptions;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using test_support::json;
using test_support::text_of;

// An empty call, a delete without a name and a call whose name is null all get this answer while
// the inventory is empty.
constexpr const char* kNoRepos = "No repos cloned yet. Call repo_management('org/repo') to clone one.";
const std::chrono::system_clock::time_point kStart{seconds(1'768'478'400)};  // 2026-01-15T12:00:00

// Bare repositories o/r, o/s and p/t, a github workspace cloning them on a clock the test sets,
// and the server that serves it.
struct Served {
  // Member order matters: base needs dir, remote and ws need base, and the server comes after
  // `now` and `refuse_builds` because its callbacks read them through `this`. Members are
  // destroyed in reverse, so the server member goes before what those callbacks use. For the same
  // reason a Served must stay at one address.
  cadentia::testing::TempDir dir;
  // Links in the temporary path are resolved once here; the remote, the workspace and the paths in
  // expected texts all start from this one spelling.
  fs::path base = fs::canonical(dir.path());
  test_support::GitRemote remote{base};
  fs::path ws = base / "ws";
  std::chrono::system_clock::time_point now = kStart;
  bool refuse_builds = false;
  std::shared_ptr<McpServer> server;
  test_support::ToolCaller caller;

  explicit Served(std::uint32_t stale_after_days = 7, server::ResultDecorator decorator = {}) {
    for (const char* repo : {"o/r", "o/s", "p/t"}) remote.add(repo);
    fs::create_directories(ws);
    // Builds nothing. The flag is read on each run, so a test can clone successfully first and
    // have a later build refused.
    const auto build = [this](const fs::path&, const std::string&) -> std::expected<void, std::string> {
      if (refuse_builds) return std::unexpected(std::string("build refused"));
      return {};
    };
    // The revisions hook accepts whatever it is given; the tests look at the names in the answer
    // and at the remembered request instead.
    const auto revisions = [](const fs::path&, const std::string&, const std::vector<std::string>&)
        -> std::expected<void, std::string> { return {}; };
    // The clock callback returns the current value of `now`, so a change to the member takes
    // effect at the next call without rebuilding the server.
    auto options = ServerOptions::from_manifest(nullptr, "test").with_workspace(
        Workspace::github(ws, stale_after_days)
            .with_clone_base(remote.clone_base())
            .with_clock([this] { return now; })
            .with_activation_hooks(ActivationHooks{build, revisions, {}}));
    options.result_decorator = std::move(decorator);
    server = *McpServer::create(std::move(options));
  }

  const Workspace& workspace() const { return *server->options().workspace; }
  fs::path clone(const std::string& name) const { return ws / "repos" / name; }

  std::expected<CallToolResult, protocol::ErrorObject> raw(const Value& arguments) {
    return caller.call(*server, "repo_management", arguments);
  }
  // The text of a call that decodes.
  std::string call(const Value& arguments) {
    const auto result = raw(arguments);
    // The streamed error is evaluated only when the expectation fails, so error() is not touched
    // on a result that holds a value.
    EXPECT_TRUE(result.has_value()) << result.error().message;
    if (!result) return {};
    // Refused names and failed activations are ordinary texts too, so a call that decodes is
    // expected to leave is_error unset.
    EXPECT_FALSE(result->is_error);
    return text_of(*result);
  }
  std::string call(const char* arguments) { return call(json(arguments)); }
  std::string activate(const std::string& name) { return call(Value::object({{"name", Value::string(name)}})); }

  // Rewrites the inventory file through `edit`, as another writer would.
  void edit_inventory(const std::function<void(Inventory&)>& edit) const {
    // One lock covers both load and save, so no other holder's change can fall between them and be
    // overwritten. The unlocked variants are used because the lock is already held.
    std::lock_guard lock(workspace().inventory_lock());
    Inventory inventory = workspace().load_inventory_unlocked();
    edit(inventory);
    ASSERT_TRUE(workspace().save_inventory_unlocked(inventory).has_value());
  }
  // The name must already be in the inventory: at() throws for an unknown one.
  void set_last_accessed(const std::string& name, const std::string& text) const {
    edit_inventory([&](Inventory& inventory) { inventory.at(name).last_accessed = text; });
  }
  // Stored times have whole seconds, so the instant is rounded down. An age with a fraction can
  // therefore be written up to a second older than asked.
  std::string ago(std::chrono::system_clock::duration age) const {
    return format_iso(std::chrono::floor<seconds>(now - age));
  }
};

// Ends without a newline; a caller expecting several lines puts the breaks between them.
std::string stale_line(const std::string& name, const std::string& info) {
  return "  " + name + "  [STALE \u2014 re-fetch with repo_management('" + name + "')]  (" + info + ")";
}

TEST(RepoManagement, Table) {
  Served served;
  EXPECT_EQ(served.call("{}"), kNoRepos);
  // An update acts on the active repository and does not take the name as a target, so with none
  // active it is refused and o/r is not cloned.
  EXPECT_EQ(served.call(R"({"update":true,"name":"o/r"})"),
            "No active repository. Call repo_management('org/repo') first.");
  EXPECT_FALSE(fs::exists(served.clone("o/r")));
  // Without a name, delete falls back to the listing.
  EXPECT_EQ(served.call(R"({"delete":true})"), kNoRepos);

  const std::string cloned = served.activate("o/r");
  EXPECT_EQ(cloned, "Cloned 'o/r' at " + served.clone("o/r").string() + ".");
  EXPECT_EQ(served.call("{}"), "1 live repo(s):\n  o/r [active]  (1 access, last just now)");
  // Activating an existing clone counts as an access too, which is why the next listing shows 2.
  EXPECT_TRUE(served.activate("o/r").starts_with("Activated (already up to date) 'o/r'"));
  EXPECT_EQ(served.call(R"({"delete":true})"), "1 live repo(s):\n  o/r [active]  (2 accesses, last just now)");

  // The new commit makes the next answer "Updated" rather than "already up to date".
  served.remote.push_commit("o/r");
  // The name p/t is passed over: the active o/r is updated, and p/t is not cloned.
  EXPECT_EQ(served.call(R"({"update":true,"name":"p/t"})"), "Updated 'o/r' at " + served.clone("o/r").string() + ".");
  EXPECT_FALSE(fs::exists(served.clone("p/t")));

  EXPECT_EQ(served.call(R"({"name":"o/r","delete":true})"), "Deleted repo. Active repo cleared.");
  // The owner folder goes along with its last clone.
  EXPECT_FALSE(fs::exists(served.ws / "repos" / "o"));
  EXPECT_EQ(served.workspace().active_repo_name(), std::nullopt);
  // A delete keeps the inventory entry and marks it stale. Its count is 3: the clone, the second
  // activation and the update; neither listings nor the delete add to it.
  EXPECT_EQ(served.call("{}"), "1 stale repo(s):\n" + stale_line("o/r", "3 accesses, last just now"));
  // Clearing the active repository also takes the source root away from the other tools.
  const auto read = served.caller.call(*served.server, "read_source", json(R"({"file_path":"README"})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(text_of(*read).starts_with("Cannot read source: no active source root.")) << text_of(*read);

  // A stale entry counts as not found, and this second delete leaves it in place.
  EXPECT_EQ(served.call(R"({"name":"o/r","delete":true})"), "Nothing to delete \u2014 'o/r' not found.");
  EXPECT_TRUE(served.workspace().load_inventory().at("o/r").stale);
}

TEST(RepoManagement, NamesAreCheckedBeforeAnyPath) {
  Served served;
  // This is also the answer for "../x", "./x" and "o/..", although each has exactly one slash: a
  // dot name does not count as a half.
  const std::string one_slash = ". Expected 'org/repo' (exactly one slash).";
  // The name is quoted with escapes, so a quote shows as \" and a newline as \n, while "é" is
  // printed as it is but still refused.
  const std::string letters = ". Letters/digits/dots/hyphens/underscores only.";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a/b/c", "Invalid repo name \"a/b/c\"" + one_slash},
      {"/b", "Invalid repo name \"/b\"" + one_slash},
      {"a/", "Invalid repo name \"a/\"" + one_slash},
      {"ab", "Invalid repo name \"ab\"" + one_slash},
      {"../x", "Invalid repo name \"../x\"" + one_slash},
      {"./x", "Invalid repo name \"./x\"" + one_slash},
      {"o/..", "Invalid repo name \"o/..\"" + one_slash},
      {"a\"/b", "Invalid repo name \"a\\\"/b\"" + letters},
      {"a/b c", "Invalid repo name \"a/b c\"" + letters},
      {"a/b\u00e9", "Invalid repo name \"a/b\u00e9\"" + letters},
      {"a/b\n", "Invalid repo name \"a/b\\n\"" + letters},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same text is expected with and without delete, so the name check comes ahead of both
    // paths.
    for (const bool delete_repo : {false, true}) {
      EXPECT_EQ(served.call(Value::object({{"name", Value::string(c.name)}, {"delete", Value::boolean(delete_repo)}})),
                c.text);
    }
  }
  EXPECT_EQ(served.call("{}"), kNoRepos);
  // Not even the parent folder of the clones has been created by the refused calls.
  EXPECT_FALSE(fs::exists(served.ws / "repos"));
}

TEST(RepoManagement, FailuresAreTexts) {
  Served served;
  const auto missing = served.activate("o/missing");
  // The cause and git's own words come after the step that failed.
  EXPECT_TRUE(missing.starts_with("activate failed: activation request 1 source preparation failed: git clone failed: "))
      << missing;
  ASSERT_TRUE(served.activate("o/r").starts_with("Cloned"));
  served.refuse_builds = true;
  // Requests are numbered from 1 and failed ones count: o/missing took 1 and cloning o/r took 2,
  // so this is 3.
  EXPECT_EQ(served.call(R"({"update":true,"force_rebuild":true})"),
            "update failed: activation request 3 for 'o/r' failed during preparation: build refused");
  // A failed update leaves the earlier activation in force.
  EXPECT_EQ(served.workspace().active_repo_name(), "o/r");

  // revs takes a count or a list of names; a bare string and a negative number fit neither, and
  // both give this one message.
  const std::string untagged = "data did not match any variant of untagged enum RevsRequest";
  const struct {
    const char* arguments;
    std::string message;
  } undecodable[] = {
      {R"({"revs":"x"})", untagged},
      {R"({"revs":-1})", untagged},
      {R"({"delete":null})", "invalid type: null, expected a boolean"},
      {R"({"update":"yes"})", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : undecodable) {
    SCOPED_TRACE(c.arguments);
    const auto result = served.raw(json(c.arguments));
    ASSERT_FALSE(result.has_value());
    // Arguments that do not decode are a protocol error and not a text, which is why these cases
    // use raw() instead of call().
    EXPECT_EQ(result.error().code, protocol::kInvalidParams);
    EXPECT_EQ(result.error().message, "failed to deserialize parameters: " + c.message);
  }
}

TEST(RepoManagement, UpdateKeepsTheLastRevisions) {
  Served served;
  const std::string at = "'o/s' at " + served.ws.string() + "/repos/o/s.";
  // A count of 1 gives the newest tag, v2, followed by HEAD.
  EXPECT_EQ(served.call(R"({"name":"o/s","revs":1})"), "Cloned " + at + "\nrevs: v2, HEAD");
  EXPECT_EQ(served.call(R"({"update":true})"), "Activated (already up to date) " + at + "\nrevs: v2, HEAD");
  // The request is remembered as the count and not as the names it gave, so an update without revs
  // resolves it anew.
  EXPECT_EQ(served.workspace().last_built_revs("o/s"), RevsRequest(RevsCount{1}));
  // Revisions named in an update replace the remembered ones, and a list is answered without an
  // added HEAD.
  EXPECT_EQ(served.call(R"({"update":true,"revs":["v1"]})"), "Activated (already up to date) " + at + "\nrevs: v1");
  EXPECT_EQ(served.workspace().last_built_revs("o/s"), RevsRequest(RevsList{{"v1"}}));
}

TEST(RepoManagement, Sweep) {
  Served served;
  // o/r is activated last and is therefore the active one in what follows.
  for (const char* repo : {"o/s", "p/t", "o/r"}) ASSERT_TRUE(served.activate(repo).starts_with("Cloned"));
  served.set_last_accessed("o/s", served.ago(days(8)));
  // The sweep comes before the listing, so o/s, 8 days old against a limit of 7, is already in the
  // stale part of the same answer.
  EXPECT_EQ(served.call("{}"),
            "[Swept 1 idle repo(s) (>7d): o/s]\n\n"
            "2 live repo(s):\n  o/r [active]  (1 access, last just now)\n  p/t  (1 access, last just now)\n\n"
            "1 stale repo(s):\n" +
                stale_line("o/s", "1 access, last 8d ago"));
  EXPECT_FALSE(fs::exists(served.clone("o/s")));
  EXPECT_TRUE(fs::exists(served.clone("o/r")));

  served.set_last_accessed("o/r", served.ago(days(30)));
  // Thirty days idle, yet not swept, because o/r is active.
  EXPECT_TRUE(served.call("{}").starts_with("2 live repo(s):\n  o/r [active]  (1 access, last 30d ago)"));
  EXPECT_TRUE(fs::exists(served.clone("o/r")));

  // A clone last accessed exactly at the cutoff stays.
  served.set_last_accessed("p/t", served.ago(days(7)));
  // The sweep in this call runs while o/r is still active, so nothing goes. Only afterwards does
  // p/t become active, with a fresh access time.
  EXPECT_TRUE(served.activate("p/t").starts_with("Activated (already up to date) 'p/t'"));
  // Now o/r has lost its exemption, and its 30 days count.
  EXPECT_TRUE(served.call("{}").starts_with("[Swept 1 idle repo(s) (>7d): o/r]\n\n1 live repo(s):\n  p/t [active]"));
  EXPECT_FALSE(fs::exists(served.ws / "repos" / "o"));
  EXPECT_TRUE(fs::exists(served.clone("p/t")));

  // Cloning works for a name whose entry is stale, and makes it active in place of p/t.
  ASSERT_TRUE(served.activate("o/s").starts_with("Cloned 'o/s'"));
  served.set_last_accessed("p/t", served.ago(days(8)));
  // The sweep does not spare the name being asked for: p/t is removed as idle and then cloned
  // again within this one call.
  EXPECT_EQ(served.activate("p/t"),
            "[Swept 1 idle repo(s) (>7d): p/t]\n\nCloned 'p/t' at " + served.clone("p/t").string() + ".");
}

TEST(RepoManagement, SweepWithNoIdleDays) {
  // With zero days the cutoff is the current time, and only an access strictly before it is idle.
  Served served(0);
  ASSERT_TRUE(served.activate("o/r").starts_with("Cloned"));
  // Within the second of the last access nothing is idle yet.
  ASSERT_TRUE(served.activate("o/s").starts_with("Cloned"));
  served.now += seconds(1);
  // Both clones are now one second old, but o/s is active during the sweep, so only o/r goes.
  EXPECT_EQ(served.activate("p/t"),
            "[Swept 1 idle repo(s) (>0d): o/r]\n\nCloned 'p/t' at " + served.clone("p/t").string() + ".");
  served.now += seconds(1);
  EXPECT_TRUE(served.call("{}").starts_with("[Swept 1 idle repo(s) (>0d): o/s]\n\n1 live repo(s):\n  p/t [active]"));
  served.now += days(400);
  // Even 400 days do not make the active clone idle.
  EXPECT_TRUE(served.call("{}").starts_with("1 live repo(s):\n  p/t [active]"));

  // Past the whole second, as a running clock mostly is, an access of the same second is idle.
  served.now += milliseconds(500);
  // The clock reads half a second past, but the access is stored as the whole second, which
  // already lies before the cutoff.
  ASSERT_TRUE(served.activate("o/s").starts_with("Cloned"));
  // While this call sweeps, o/s is still active, so only p/t goes. The next call finds o/s
  // inactive, and its access is idle although the clock has not moved.
  ASSERT_TRUE(served.activate("o/r").starts_with("[Swept 1 idle repo(s) (>0d): p/t]\n\nCloned"));
  EXPECT_TRUE(served.call("{}").starts_with("[Swept 1 idle repo(s) (>0d): o/s]\n\n"));
}

TEST(RepoManagement, SweepPassesOverNamesOutsideTheirFolder) {
  Served served;
  ASSERT_TRUE(served.activate("o/r").starts_with("Cloned"));
  // Each of these would name "repos/o" itself, or a folder outside "repos".
  const char* names[] = {"o/", "/o", "o", "../o", "o/..", "o/r/..", "./o"};
  // At 30 days all seven are idle by age, so only their form can keep them from being swept.
  served.edit_inventory([&](Inventory& inventory) {
    for (const char* name : names) inventory.emplace(name, first_record(served.ago(days(30))));
  });
  // The seven odd names and o/r make eight; none was swept and none was marked stale.
  EXPECT_TRUE(served.call("{}").starts_with("8 live repo(s):\n")) << served.call("{}");
  EXPECT_TRUE(fs::exists(served.clone("o/r") / ".git"));
  for (const char* name : names) EXPECT_FALSE(served.workspace().load_inventory().at(name).stale) << name;
}

TEST(RepoManagement, UnparsableAccessesAreIdle) {
  Served served;
  for (const char* repo : {"o/s", "p/t", "o/r"}) ASSERT_TRUE(served.activate(repo).starts_with("Cloned"));
  // A time that cannot be parsed counts as idle, and its age is listed as "unknown".
  served.set_last_accessed("o/s", "garbage");
  served.set_last_accessed("p/t", served.ago(days(8)));
  EXPECT_EQ(served.call("{}"),
            "[Swept 2 idle repo(s) (>7d): o/s, p/t]\n\n1 live repo(s):\n  o/r [active]  (1 access, last just now)\n\n"
            "2 stale repo(s):\n" +
                stale_line("o/s", "1 access, last unknown") + "\n" + stale_line("p/t", "1 access, last 8d ago"));
  // p/t was the only clone of its owner, so "p" goes too, while "o" stays for the active o/r.
  EXPECT_FALSE(fs::exists(served.ws / "repos" / "p"));
  EXPECT_TRUE(fs::exists(served.clone("o/r")));
}

// Ages are cut down to whole hours below a day and whole days from there on: 5400 seconds give 1h,
// 86399 give 23h and 36 hours give 1d. Under an hour, or in the future, the text is "just now".
TEST(RepoManagement, Ages) {
  Served served;
  const struct {
    const char* name;
    std::chrono::system_clock::duration age;
    const char* shown;
  } cases[] = {
      {"a/future", -hours(1), "just now"},       {"a/m30", minutes(30), "just now"},
      {"a/m59", seconds(3599), "just now"},      {"a/m60", seconds(3600), "1h ago"},
      {"a/m90", minutes(90), "1h ago"},          {"a/h23", seconds(86399), "23h ago"},
      {"a/h36", hours(36), "1d ago"},            {"a/d7", days(7), "7d ago"},
  };
  // These entries have no clone on disk. They are listed as live because the entry alone decides,
  // and none is older than the limit; a/d7 lies exactly on it.
  served.edit_inventory([&](Inventory& inventory) {
    for (const auto& c : cases) inventory.emplace(c.name, first_record(served.ago(c.age)));
  });
  const std::string listed = served.call("{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(listed.find(std::string("  ") + c.name + "  (0 accesses, last " + c.shown + ")"), std::string::npos)
        << listed;
  }
}

TEST(RepoManagement, Links) {
  Served served;
  const fs::path outside = served.base / "outside";
  cadentia::testing::write_file(outside / "kept" / "file.txt", "data");
  cadentia::testing::write_file(outside / "hidden" / ".keep", "");
  fs::create_directories(served.ws / "repos" / "o");
  // Both links lead to one folder, so a removal that followed o/x would also empty o/y and lose
  // file.txt.
  fs::create_directory_symlink(outside / "kept", served.ws / "repos" / "o" / "x");
  fs::create_directory_symlink(outside / "kept", served.ws / "repos" / "o" / "y");
  // An owner folder that is a link to a folder holding only a hidden file goes as a link.
  fs::create_directory_symlink(outside / "hidden", served.ws / "repos" / "q");
  served.edit_inventory([&](Inventory& inventory) {
    inventory.emplace("o/x", first_record(served.ago(days(8))));
    inventory.emplace("o/y", first_record(served.ago(days(1))));
  });

  EXPECT_TRUE(served.call("{}").starts_with("[Swept 1 idle repo(s) (>7d): o/x]\n\n"));
  // symlink_status looks at the link itself. A plain exists() follows it and would also be false
  // for a link left behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(served.ws / "repos" / "o" / "x")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(served.ws / "repos" / "q")));
  // o/y was never activated, so the answer does not speak of an active repository.
  EXPECT_EQ(served.call(R"({"name":"o/y","delete":true})"), "Deleted repo.");
  EXPECT_FALSE(fs::exists(fs::symlink_status(served.ws / "repos" / "o")));
  EXPECT_EQ(cadentia::testing::read_file(outside / "kept" / "file.txt"), "data");
  EXPECT_TRUE(fs::exists(outside / "hidden" / ".keep"));
}

TEST(RepoManagement, PruneKeepsOwnersWithVisibleEntries) {
  Served served;
  for (const char* dir : {"empty", "hidden/.git", "held/r", "file"}) fs::create_directories(served.ws / "repos" / dir);
  cadentia::testing::write_file(served.ws / "repos" / "notes.txt", "n");
  cadentia::testing::write_file(served.ws / "repos" / "file" / "README", "r");
  for (const char* dir : {"known/.github", "forgotten/.github"}) fs::create_directories(served.ws / "repos" / dir);
  // An owner folder without visible entries stays only for an entry that is not stale: "known" is
  // kept, "forgotten" goes. "held" and "file" stay for what they show, whatever the inventory
  // says, and notes.txt is no folder.
  Inventory inventory;
  inventory.emplace("known/.github", InventoryEntry{});
  inventory.emplace("forgotten/.github", InventoryEntry{.stale = true});
  served.workspace().prune_empty_org_dirs(inventory);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(served.ws / "repos")) left.push_back(entry.path().filename());
  // A directory iterator gives its entries in no fixed order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"file", "held", "known", "notes.txt"}));
}

// An organisation's profile repository is named ".github": its folder holds a hidden entry only,
// and the sweep after a delete must not take the active clone with it.
TEST(RepoManagement, AnOrganisationsDotGithubCloneSurvivesTheSweep) {
  Served served;
  served.remote.add("acme/.github");
  const std::string activated = served.activate("acme/.github");
  ASSERT_TRUE(activated.starts_with("Cloned")) << activated;
  // Nothing is deleted here, but the call still passes over the owner folders; the live inventory
  // entry is what keeps "acme".
  EXPECT_EQ(served.call(R"({"name":"o/absent","delete":true})"), "Nothing to delete \u2014 'o/absent' not found.");
  EXPECT_TRUE(fs::is_directory(served.clone("acme/.github")));
  EXPECT_EQ(served.workspace().active_repo_path(), served.clone("acme/.github"));
}

TEST(RepoManagement, RefusedRemovalChangesNothing) {
  Served served;
  ASSERT_TRUE(served.activate("o/r").starts_with("Cloned"));
  common::testing::open_for_reading(served.base);
  // The files belong to the user running the test, so without privileges their removal is refused.
  const int status = common::testing::exit_status_unprivileged([&] {
    const std::string text = served.workspace().repo_management("o/r", true, false, false, std::nullopt);
    return text == "delete failed: failed to remove repo dir" ? 0 : 1;
  });
  // A child that kept its privileges could remove the clone, so that outcome is told apart from a
  // wrong answer.
  ASSERT_NE(status, common::testing::kPrivilegesKept);
  EXPECT_EQ(status, 0);
  // The clone must still be whole and its entry live: the entry may turn stale only once the
  // folder is gone.
  EXPECT_TRUE(fs::exists(served.clone("o/r") / ".git"));
  EXPECT_EQ(served.workspace().active_repo_name(), "o/r");
  EXPECT_FALSE(served.workspace().load_inventory().at("o/r").stale);
}

TEST(RepoManagement, Decorated) {
  // Declared ahead of `served`, since the decorator holds references to both and has to find them
  // alive as long as the server does.
  std::vector<std::string> seen;
  std::mutex seen_mutex;
  Served served(7, [&](std::string_view tool, const Value& arguments, std::string_view,
                       const server::ResultCtx&) -> std::optional<std::string> {
    std::lock_guard lock(seen_mutex);
    seen.push_back(std::string(tool) + " " + arguments.to_text(Layout::kCompact));
    return "F";
  });
  EXPECT_EQ(served.call(R"({"revs":2,"force_rebuild":false,"update":false,"delete":false,"name":null})"),
            std::string(kNoRepos) + "\n\nF");
  // A refusal is decorated as well, with the returned text set after a blank line.
  EXPECT_EQ(served.call(R"({"revs":["x","y"],"update":false,"name":"ab","x":1})"),
            "Invalid repo name \"ab\". Expected 'org/repo' (exactly one slash).\n\nF");
  const std::string flags = R"("delete":false,"update":false,"force_rebuild":false)";
  // The decorator sees the decoded arguments and not the caller's text: missing flags are filled
  // in as false, a null name and the unknown "x" are left out, and the order is name, flags, revs.
  EXPECT_EQ(seen, (std::vector<std::string>{"repo_management {" + flags + R"(,"revs":2})",
                                            R"(repo_management {"name":"ab",)" + flags + R"(,"revs":["x","y"]})"}));
}

}  // namespace
}  // namespace vireo::server::workspace
