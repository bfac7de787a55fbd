/*
 * Runs `mcp install` in-process against a temporary home and compares its output, its files and
 * their inodes and times with what is expected. The fixture first builds a real graph through the
 * CLI, because the command refuses to install without one; the asset paths are then derived from
 * that graph's name. Tests that expect no write take a snapshot() before and after the run and
 * compare the two with same(). The environment is set so that no server binary can be found, until
 * a test supplies one.
 */
#include "cadentia/cli/mcp_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cadentia/cli/capture.hpp"
#include "cadentia/mcp/assets.hpp"
#include "cadentia/mcp/install.hpp"
#include "cadentia/playlist/unprivileged.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/support/cached_records.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::read_file;
using cadentia::testing::ScopedEnv;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;
using testing::run_captured;

// Inode and modification time of every entry under `folder`, so a run that writes nothing
// shows as an equal snapshot.
std::map<std::string, std::pair<ino_t, timespec>> snapshot(const fs::path& folder) {
  std::map<std::string, std::pair<ino_t, timespec>> files;
  // The iterator yields what lies below `folder` but not `folder` itself. Subfolders are included,
  // so adding or removing an entry in one shows up as a changed time on that subfolder too.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // lstat describes a symlink itself rather than its target, so a link swapped for a regular
    // file shows as a new inode and a dangling link still gets an entry.
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    files[entry.path().string()] = {info.st_ino, info.st_mtim};
  }
  return files;
}

// With equal sizes, finding each path of `a` in `b` is enough to prove that both hold the same
// paths. timespec has no operator==, so seconds and nanoseconds are compared one by one.
bool same(const std::map<std::string, std::pair<ino_t, timespec>>& a,
          const std::map<std::string, std::pair<ino_t, timespec>>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [path, state] : a) {
    const auto other = b.find(path);
    if (other == b.end() || other->second.first != state.first || other->second.second.tv_sec != state.second.tv_sec ||
        other->second.second.tv_nsec != state.second.tv_nsec) {
      return false;
    }
  }
  return true;
}

// Gives each test its own home and a built graph at graphs/music.omb. The path helpers restate the
// naming rule under test: the manifest and skills folder take the graph's stem, while the sandbox
// and env file have fixed names in the same folder.
class McpInstall : public ::testing::Test {
 protected:
  // The configured graph is a real one, built from a library of one cached track.
  void SetUp() override {
    const fs::path library = dir_.path() / "library";
    // The cache is filled before the CLI runs, so `build` has a track to work from without
    // decoding audio. The record and the index entry must carry the same hash, since the index
    // names the record by it.
    const scan::cache::Cache cache(library);
    ASSERT_TRUE(cache.save_record(cadentia::testing::fresh_record(cadentia::testing::hash_of(1))));
    ASSERT_TRUE(cache.save_index({{"one.mp3", {1, 1, cadentia::testing::hash_of(1)}}}));
    fs::create_directories(graphs());
    ASSERT_EQ(run_captured({"sources", "add", (dir_.path() / "library").string()}).status, 0);
    ASSERT_EQ(run_captured({"config", "set", "graph", graph().string()}).status, 0);
    const auto built = run_captured({"build"});
    ASSERT_EQ(built.status, 0) << built.err;
    ASSERT_TRUE(fs::is_regular_file(graph()));
  }

  fs::path graphs() const { return dir_.path() / "graphs"; }
  fs::path graph() const { return graphs() / "music.omb"; }
  fs::path manifest() const { return graphs() / "music_mcp.yaml"; }
  fs::path skills() const { return graphs() / "music_mcp.skills"; }
  fs::path sandbox() const { return graphs() / ".cadentia-mcp-public"; }
  fs::path env_file() const { return graphs() / "cadentia_mcp.env"; }

  // Points the configuration at `path` and makes it a small stand-in graph file.
  void configure(const fs::path& path) {
    write_file(path, "omb");
    ASSERT_EQ(run_captured({"config", "set", "graph", path.string()}).status, 0);
  }
  testing::Outcome install(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"mcp", "install"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_captured(args);
  }
  // Expected output when no server is found. The two counts add up to 6, so `changed` must not
  // exceed 6 or the unsigned subtraction wraps. An env file holding the user's own text still
  // counts as unchanged.
  std::string report(const std::string& env_state, std::size_t changed) const {
    return "installed Cadentia MCP assets\n  graph:     " + graph().string() + "\n  manifest:  " + manifest().string() +
           "\n  skills:    " + skills().string() + "\n  sandbox:   " + sandbox().string() + "\n  env:       " +
           env_file().string() + " (" + env_state + ")\n  changed:   " + std::to_string(changed) +
           "\n  unchanged: " + std::to_string(6 - changed) +
           "\nNEXT: configure your MCP client with an absolute path to `cadentia-mcp-server` and --graph " +
           graph().string() + "\n";
  }

  // Must stay the first member: the environment values below are built from its path, and members
  // are initialised in declaration order.
  TempDir dir_;
  ScopedEnv home_env_{"CADENTIA_HOME", (dir_.path() / "home").c_str()};
  // Neither this path nor the PATH folder below is ever created by the fixture, so a server
  // installed on the machine running the tests can't turn the closing NEXT line into a RUN line.
  ScopedEnv server_env_{"CADENTIA_MCP_SERVER", (dir_.path() / "nowhere").c_str()};
  ScopedEnv path_env_{"PATH", (dir_.path() / "no-bin").c_str()};
};

// One installation taken through its states in order: first install, repeat, edited files, forced
// replacement, deleted skill. Each step starts from the files the previous one left, so the steps
// can't be reordered.
TEST_F(McpInstall, Lifecycle) {
  const auto first = install();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, report("created", 6));
  EXPECT_EQ(read_file(manifest()), mcp::manifest_template());
  for (const auto& skill : mcp::music_skills()) EXPECT_EQ(read_file(skills() / skill.file_name), skill.text);
  EXPECT_TRUE(fs::is_empty(sandbox()));
  // The home this command ran with reaches a server started without CADENTIA_HOME.
  EXPECT_EQ(read_file(env_file()),
            std::string(mcp::environment_template()) + "CADENTIA_HOME=\"" + (dir_.path() / "home").string() + "\"\n");
  // The env file may hold API keys, so it must be readable and writable by its owner alone (mode
  // 0600).
  EXPECT_EQ(fs::status(env_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const auto before = snapshot(graphs());
  const auto second = install();
  EXPECT_EQ(second.out, report("kept", 0));
  EXPECT_TRUE(same(before, snapshot(graphs()))) << "a second run writes nothing";

  // Both files are edited, but only the manifest is reported as a conflict. The equal snapshots
  // afterwards show that the refusal comes before any write.
  write_file(manifest(), "edited: true\n");
  write_file(env_file(), "LASTFM_API_KEY=mine\n");
  const auto edited = snapshot(graphs());
  const auto refused = install();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "error: config error: " + manifest().string() +
                             " differs from Cadentia's bundled MCP asset — pass --force to replace it\n");
  EXPECT_TRUE(same(edited, snapshot(graphs())));
  // Repeating the flag is accepted. Force replaces the manifest, the one changed file, and still
  // leaves the user's env file alone, hence \"kept\" with a count of 1.
  const auto forced = install({"--force", "--force"});
  EXPECT_EQ(forced.out, report("kept", 1));
  EXPECT_EQ(read_file(manifest()), mcp::manifest_template());
  EXPECT_EQ(read_file(env_file()), "LASTFM_API_KEY=mine\n");

  const fs::path deleted = skills() / "music_playlist_store.md";
  fs::remove(deleted);
  // Taken after the removal, so `kept` lacks the deleted skill. The new run adds it to `after`,
  // where it is erased again before the two maps are compared.
  auto kept = snapshot(graphs());
  const auto rewritten = install();
  EXPECT_EQ(rewritten.out, report("kept", 1));
  auto after = snapshot(graphs());
  after.erase(deleted.string());
  kept.erase(skills().string());  // the folder's own time moves with the new entry
  after.erase(skills().string());
  EXPECT_TRUE(same(kept, after)) << "only the deleted skill is written";
  // Index 3 ties this check to the order of music_skills(): the entry there must be the one named
  // in `deleted`.
  EXPECT_EQ(read_file(deleted), mcp::music_skills()[3].text);
}

// Each row plants one obstacle and expects an exact message, empty standard output and an
// untouched tree. The links to files point at names that don't exist in `elsewhere`, so a check
// that followed them would see nothing and could write through the link.
TEST_F(McpInstall, Refusals) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string link_refusal = "error: config error: refusing symlinked MCP asset path ";
  const struct {
    std::string name;
    std::function<void()> plant;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"sandbox file", [&] { write_file(sandbox(), ""); }, {"mcp", "install"},
       "error: config error: MCP source sandbox " + sandbox().string() + " must be a real directory, not a file or symlink\n"},
      {"sandbox link", [&] { fs::create_directory_symlink(elsewhere, sandbox()); }, {"mcp", "install"},
       "error: config error: MCP source sandbox " + sandbox().string() + " must be a real directory, not a file or symlink\n"},
      {"sandbox hidden file", [&] { write_file(sandbox() / ".keep", ""); }, {"mcp", "install"},
       "error: config error: MCP source sandbox " + sandbox().string() + " is not empty; refusing to expose operator files\n"},
      {"manifest link", [&] { fs::create_symlink(elsewhere / "m.yaml", manifest()); }, {"mcp", "install"},
       link_refusal + manifest().string() + "\n"},
      {"skills link", [&] { fs::create_directory_symlink(elsewhere, skills()); }, {"mcp", "install"},
       link_refusal + skills().string() + "\n"},
      {"env link", [&] { fs::create_symlink(elsewhere / "env", env_file()); }, {"mcp", "install"},
       link_refusal + env_file().string() + "\n"},
      {"skill link",
       [&] {
         // The folder is a real one here, so the refusal must come from checking the individual
         // skill file, not the folder as in the row above.
         fs::create_directories(skills());
         fs::create_symlink(elsewhere / "s.md", skills() / "music_song_versions.md");
       },
       {"mcp", "install"}, link_refusal + (skills() / "music_song_versions.md").string() + "\n"},
      {"missing graph", [&] { fs::remove(graph()); }, {"mcp", "install"},
       "error: config error: configured graph " + graph().string() + " does not exist — run `cadentia build` first\n"},
      {"graph directory",
       [&] {
         // A directory at the graph's path gets the same message as a missing file, so mere
         // existence of the path is not enough.
         fs::remove(graph());
         fs::create_directories(graph());
       },
       {"mcp", "install"},
       "error: config error: configured graph " + graph().string() + " does not exist — run `cadentia build` first\n"},
      {"no subcommand", [] {}, {"mcp"}, "error: config error: mcp: pass `install [--force]`\n"},
      {"other subcommand", [] {}, {"mcp", "x"}, "error: config error: mcp: unknown subcommand 'x' — try `install`\n"},
      {"misspelt force", [] {}, {"mcp", "install", "--forc"},
       "error: config error: mcp install: unexpected argument '--forc' — try [--force]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(graphs());
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    write_file(graph(), "omb");
    c.plant();
    // Covers the whole temporary folder, including `elsewhere` and the home, so a write that
    // escaped through a planted link would be noticed.
    const auto before = snapshot(dir_.path());
    const auto outcome = run_captured(c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_TRUE(same(before, snapshot(dir_.path()))) << "nothing is written";
  }
}

// A symlinked graph is resolved first: the assets are named after library.omb and placed beside
// it, not after link.omb.
TEST_F(McpInstall, Paths) {
  const fs::path real = dir_.path() / "real" / "library.omb";
  write_file(real, "omb");
  fs::create_symlink(real, dir_.path() / "link.omb");
  configure(dir_.path() / "link.omb");
  write_file(real, "omb");
  ASSERT_EQ(install().status, 0);
  EXPECT_TRUE(fs::is_regular_file(real.parent_path() / "library_mcp.yaml"));
  EXPECT_TRUE(fs::is_directory(real.parent_path() / "library_mcp.skills"));
  EXPECT_FALSE(fs::exists(dir_.path() / "link_mcp.yaml"));

  // A name that is only a leading dot and letters has no extension, so its stem is the whole
  // \".omb\" and the manifest becomes \".omb_mcp.yaml\".
  configure(graphs() / ".omb");
  const auto hidden = install();
  ASSERT_EQ(hidden.status, 0) << hidden.err;
  EXPECT_TRUE(fs::is_regular_file(graphs() / ".omb_mcp.yaml"));
  EXPECT_TRUE(fs::is_directory(graphs() / ".omb_mcp.skills"));
}

void make_executable(const fs::path& path, bool executable) {
  write_file(path, "#!/bin/sh\n");
  fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// Returns the last line with its newline. The search starts one character before the final
// newline: for \"a\\nb\\n\" it starts at 2, finds the newline at 1 and returns \"b\\n\". Without
// an earlier newline, npos + 1 wraps to 0 and the whole text is returned.
std::string last_line(const std::string& out) {
  const std::size_t start = out.rfind('\n', out.size() - 2);
  return out.substr(start + 1);
}

TEST_F(McpInstall, ServerLine) {
  // The apostrophe forces the printed command to be quoted for a shell: the quote is closed, an
  // escaped apostrophe added and the quote reopened, giving 'it'\\''s'.
  const fs::path quoted_folder = fs::temp_directory_path() / "it's";
  const fs::path server = quoted_folder / "cadentia-mcp-server";
  fs::create_directories(quoted_folder);
  make_executable(server, true);
  const fs::path plain = dir_.path() / "plain-file";
  make_executable(plain, false);
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(server, bin / "cadentia-mcp-server");
  {
    // The chosen path exists but is not executable, so it must be passed over in favour of the
    // PATH search.
    const ScopedEnv chosen{"CADENTIA_MCP_SERVER", plain.c_str()};
    // The search has to get past a missing folder and an empty element before it reaches `bin`.
    // The entry there is a symlink, and the output must name the file it leads to.
    const ScopedEnv path{"PATH", ("/nonexistent::" + bin.string()).c_str()};
    const auto outcome = install();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("  server:    " + server.string() + "\n"), std::string::npos);
    EXPECT_EQ(last_line(outcome.out), "RUN: '" + fs::temp_directory_path().string() +
                                          "/it'\\''s/cadentia-mcp-server' --graph '" + graph().string() + "'\n");
  }
  // The block has ended, so the fixture's values are in force again and the output falls back to
  // the NEXT line.
  const auto none = install();
  EXPECT_EQ(none.out.find("  server:"), std::string::npos);
  EXPECT_EQ(last_line(none.out),
            "NEXT: configure your MCP client with an absolute path to `cadentia-mcp-server` and --graph " +
                graph().string() + "\n");
  // This folder lies outside dir_, so the fixture's temporary folder does not cover it.
  fs::remove_all(quoted_folder);
}

// Calls the installer directly, so the message lacks the \"error: \" prefix the CLI adds. It runs
// unprivileged because root ignores the folder's permission bits and would succeed.
TEST_F(McpInstall, UncreatableSkillsFolderIsReportedToAnUnprivilegedUser) {
  playlist::testing::read_only_folder(graphs());
  const std::string message = playlist::testing::message_as_unprivileged([&]() -> std::optional<std::string> {
    const auto report = mcp::install_for_graph(graph(), dir_.path() / "home", false);
    // Success yields no message, which can't equal the expected text, so an installation that
    // unexpectedly works fails the test.
    if (report) return std::nullopt;
    return report.error().message();
  });
  EXPECT_EQ(message, "config error: create " + skills().string() + ": Permission denied");
}

}  // namespace
}  // namespace cadentia::cli
