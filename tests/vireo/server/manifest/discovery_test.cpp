/*
 * Tests find_workspace_manifest on real directory trees, checking both the path it returns and the
 * events it logs. A manifest in the workspace directory itself is taken as it is; one in the
 * parent counts only when its workspace.applies_to matches the directory's name. Each refusal of a
 * parent manifest has its own message, so the log shows which rule applied. ScopedCapture collects
 * the events, and seen turns them into plain values that can be compared with the table.
 */
#include "vireo/server/manifest/discovery.hpp"

#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cadentia/support/temp_dir.hpp"
#include "vireo/log/testing/scoped_capture.hpp"

namespace vireo::server::manifest {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

// These messages are compared whole, so a change of wording in the logging code has to be repeated
// here.
constexpr const char* kMatched = "manifest discovered via parent-walk fallback (workspace.applies_to matched)";
constexpr const char* kNoMatch =
    "parent-walk manifest's workspace.applies_to does not match this workspace_dir's basename; ignoring";
constexpr const char* kUndeclared =
    "parent-walk manifest does not declare workspace.applies_to; ignoring (set workspace.applies_to: <pattern> to opt "
    "in)";
constexpr const char* kUnparsed = "parent-walk manifest exists but failed to parse; ignoring";
constexpr const char* kSharing = "workspace:\n  applies_to: repo-*\n";

// One event as the table names it: its message and the fields it carries, in order.
struct Seen {
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  bool operator==(const Seen&) const = default;
  // GoogleTest finds this by argument-dependent lookup and uses it to print a readable event when
  // a comparison fails.
  friend void PrintTo(const Seen& seen, std::ostream* out) {
    *out << seen.message;
    for (const auto& [name, text] : seen.fields) *out << " " << name << "=" << text;
  }
};

// Also checks that every captured event has the manifest module's target. The level is left out of
// the result, so the table does not test it.
std::vector<Seen> seen(const log::testing::ScopedCapture& capture) {
  std::vector<Seen> all;
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.target, "vireo::server::manifest");
    Seen one{event.message, {}};
    for (const auto& field : event.fields) one.fields.emplace_back(field.name, field.text);
    all.push_back(std::move(one));
  }
  return all;
}

// Restores the current directory when it ends.
class CurrentDir {
 public:
  // The current directory belongs to the whole process, so the old one is saved before the change
  // and put back by the destructor, also when an assertion leaves the test early.
  explicit CurrentDir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDir() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(Discovery, Table) {
  TempDir temp;
  // Resolves links in the temporary path itself, so the expected paths do not depend on where the
  // system keeps its temporary directory.
  const fs::path root = fs::canonical(temp.path());
  const std::string parent_yaml = (root / "workspace_mcp.yaml").string();
  struct Case {
    const char* name;
    std::string parent_text;  // the parent's manifest; none when empty
    fs::path dir;             // relative to the root, or absolute
    std::optional<fs::path> found;
    std::vector<Seen> events;
  };
  fs::create_directories(root / "repo-a");
  fs::create_directories(root / "docs");
  fs::create_directories(root / "own");
  // Broken YAML on purpose: the directory's own file is returned without an event, so finding it
  // does not depend on parsing it.
  write_file(root / "own/workspace_mcp.yaml", "tools: [unclosed\n");
  // A directory with the manifest's name, which must not be taken for a manifest.
  fs::create_directories(root / "holder/workspace_mcp.yaml");
  // The name "x" does not match repo-*, but its target repo-a does. The event still carries the
  // path as it was given, ending in x.
  fs::create_directory_symlink(root / "repo-a", root / "x");
  const Case cases[] = {
      {"its own file wins, even invalid", kSharing, root / "own", root / "own/workspace_mcp.yaml", {}},
      {"a folder of the name is no file", "", root / "holder", std::nullopt, {}},
      {"the root finds nothing", kSharing, "/", std::nullopt, {}},
      {"a matching parent", kSharing, root / "repo-a", root / "workspace_mcp.yaml",
       {{kMatched, {{"workspace_dir", (root / "repo-a").string()}, {"manifest", parent_yaml}}}}},
      {"a trailing separator", kSharing, (root / "repo-a").string() + "/", root / "workspace_mcp.yaml",
       {{kMatched, {{"workspace_dir", (root / "repo-a").string() + "/"}, {"manifest", parent_yaml}}}}},
      {"a parent that does not match", kSharing, root / "docs", std::nullopt,
       {{kNoMatch,
         {{"workspace_dir", (root / "docs").string()},
          {"manifest", parent_yaml},
          {"basename", "docs"},
          {"patterns", "[\"repo-*\"]"}}}}},
      {"a list of patterns", "workspace:\n  applies_to: [lib-*, docs]\n", root / "docs",
       root / "workspace_mcp.yaml",
       {{kMatched, {{"workspace_dir", (root / "docs").string()}, {"manifest", parent_yaml}}}}},
      {"no workspace", "name: shared\n", root / "repo-a", std::nullopt, {{kUndeclared, {{"manifest", parent_yaml}}}}},
      {"no applies_to", "workspace:\n  kind: local\n  root: .\n", root / "repo-a", std::nullopt,
       {{kUndeclared, {{"manifest", parent_yaml}}}}},
      {"a link matches as its target", kSharing, root / "x", root / "workspace_mcp.yaml",
       {{kMatched, {{"workspace_dir", (root / "x").string()}, {"manifest", parent_yaml}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The root is shared by all cases, so the parent manifest of the previous case has to go
    // first. Removing a file that is not there is no error.
    fs::remove(root / "workspace_mcp.yaml");
    if (!c.parent_text.empty()) write_file(root / "workspace_mcp.yaml", c.parent_text);
    // Created anew for each case, so that no events carry over from the one before.
    log::testing::ScopedCapture capture;
    EXPECT_EQ(find_workspace_manifest(c.dir), c.found);
    EXPECT_EQ(seen(capture), c.events);
  }
}

TEST(Discovery, ParentWithASyntaxErrorWarns) {
  TempDir temp;
  const fs::path root = fs::canonical(temp.path());
  fs::create_directories(root / "repo-a");
  write_file(root / "workspace_mcp.yaml", "workspace: [unclosed\n");
  log::testing::ScopedCapture capture;
  EXPECT_EQ(find_workspace_manifest(root / "repo-a"), std::nullopt);
  const auto events = capture.events();
  // Stops the test here if the count is wrong, since the lines below index into the events.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::kWarn);
  EXPECT_EQ(events[0].message, kUnparsed);
  ASSERT_EQ(events[0].fields.size(), 2u);
  EXPECT_EQ(events[0].fields[0].name, "manifest");
  EXPECT_EQ(events[0].fields[1].name, "error");
  // Only the start is compared: the path and a colon. The rest is the parser's own text.
  EXPECT_TRUE(events[0].fields[1].text.starts_with(root.string() + "/workspace_mcp.yaml: ")) << events[0].fields[1].text;
}

TEST(Discovery, BareRelativeNameMatchesLikeDotSlash) {
  TempDir temp;
  const fs::path root = fs::canonical(temp.path());
  fs::create_directories(root / "repo-a");
  write_file(root / "workspace_mcp.yaml", kSharing);
  // Declared after temp and so destroyed before it: the process has left the directory by the time
  // temp goes.
  const CurrentDir inside(root);
  EXPECT_EQ(find_workspace_manifest("./repo-a"), fs::path("./workspace_mcp.yaml"));
  // "repo-a" has an empty parent path, while "./repo-a" has ".". Both must give the same answer,
  // and paths compare by component, so the leading "./" counts.
  EXPECT_EQ(find_workspace_manifest("repo-a"), fs::path("./workspace_mcp.yaml"));
}

}  // namespace
}  // namespace vireo::server::manifest
