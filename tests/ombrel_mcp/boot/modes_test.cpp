/*
 * Checks how the command line and a manifest settle what the server runs on. The options pick a
 * mode, the mode and --mcp-config decide which manifest is loaded, and a manifest with a local
 * workspace can then replace the mode. Further tests cover the directories derived from mode and
 * manifest, and the chain of messages in a BootError. Many rows use relative paths, so they depend
 * on the current directory that InDirectory sets for the whole process.
 */
#include "ombrel_mcp/boot/modes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "ombrel_mcp/boot/child_text.hpp"

namespace ombrel_mcp::boot {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;
using vireo::server::manifest::Manifest;

// Runs the test with `dir` as the current directory, then goes back.
class InDirectory {
 public:
  // The old directory is saved in the initializer, before the change. Objects of this class are
  // declared after the TempDir they enter, so they are destroyed first and the process has left
  // the directory by then.
  explicit InDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(previous_); }
  // A copy would go back a second time when destroyed.
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  fs::path previous_;
};

// Builds a Cli inside an expression, so that a row names just the options it sets.
Cli with(std::function<void(Cli&)> set) {
  Cli cli;
  set(cli);
  return cli;
}

TEST(Mode, Pick) {
  struct Case {
    const char* name;
    Cli cli;
    Mode mode;
  };
  // Several options at once, which parse_cli refuses, show the precedence: graph, source root,
  // workspace, watch, then bare. Paths are kept as written, so "./v/" is not tidied.
  const Case cases[] = {
      {"none", Cli{}, BareMode{}},
      {"graph first", with([](Cli& c) { c.graph = "g"; c.source_root = "s"; c.workspace = "w"; c.watch = "v"; }),
       GraphMode{"g"}},
      {"source root before workspace", with([](Cli& c) { c.source_root = "s"; c.workspace = "w"; c.watch = "v"; }),
       SourceRootMode{"s"}},
      {"workspace before watch", with([](Cli& c) { c.workspace = "w"; c.watch = "v"; }), WorkspaceMode{"w"}},
      {"watch", with([](Cli& c) { c.watch = "./v/"; }), WatchMode{"./v/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pick_mode(c.cli), c.mode);
  }
  // The self-test uses its own words for two modes: "single-graph" for graph and
  // "github-workspace" for workspace. The others are the same in both lists.
  const Mode modes[] = {GraphMode{"g"}, SourceRootMode{"s"}, WorkspaceMode{"w"}, LocalWorkspaceMode{"/l", true},
                        WatchMode{"v"}, BareMode{}};
  std::vector<std::string_view> words;
  std::vector<std::string_view> selftest_words;
  for (const auto& mode : modes) {
    words.push_back(mode_word(mode));
    selftest_words.push_back(selftest_mode_word(mode));
  }
  EXPECT_EQ(words, (std::vector<std::string_view>{"graph", "source-root", "workspace", "local-workspace", "watch",
                                                  "bare"}));
  EXPECT_EQ(selftest_words, (std::vector<std::string_view>{"single-graph", "source-root", "github-workspace",
                                                           "local-workspace", "watch", "bare"}));
}

// What load_manifest gives for `cli` in its mode: the manifest's name, "none", or "error: "
// and the error's display.
std::string loaded(const Cli& cli) {
  // The result has three outcomes: an error, success without a manifest, and a manifest. Finding
  // none is not an error.
  const auto manifest = load_manifest(cli, pick_mode(cli));
  if (!manifest) return "error: " + manifest.error().display();
  if (!*manifest) return "none";
  return (*manifest)->name.value_or("unnamed");
}

TEST(Manifest, Discovery) {
  TempDir temp;
  const fs::path root = temp.path();
  write_file(root / "x/music_mcp.yaml", "name: beside\n");
  // A directory with the name of a manifest, to show that discovery passes over it.
  fs::create_directories(root / "y/music_mcp.yaml");
  write_file(root / "music_mcp.yaml", "name: relative\n");
  write_file(root / ".hidden_mcp.yaml", "name: hidden\n");
  write_file(root / "other.yaml", "name: given\n");
  write_file(root / "ws/workspace_mcp.yaml", "name: workspace\n");
  write_file(root / "bad/music_mcp.yaml", "bogus: 1\n");
  // Makes sure this manifest really is invalid: a row below calls error() on the same load without
  // a check, which is allowed only when the load failed.
  const auto bad_error = vireo::server::manifest::load(root / "bad/music_mcp.yaml");
  ASSERT_FALSE(bad_error.has_value());
  // Must precede the table, because one row already loads a relative path while the table is being
  // built.
  InDirectory in_root(root);
  struct Case {
    const char* name;
    Cli cli;
    std::string expected;
  };
  // For a graph, the manifest is looked for beside it under the graph's stem plus "_mcp.yaml":
  // x/music.omb leads to x/music_mcp.yaml, and "./music/" to music_mcp.yaml. Paths without a
  // usable last component, "x/.." and "/", find none. Workspace and watch look for
  // workspace_mcp.yaml inside their directory, but a source root does not, though "ws" holds one.
  // A path given by --mcp-config wins over discovery and has to name a file.
  const Case cases[] = {
      {"beside the graph", with([&](Cli& c) { c.graph = root / "x/music.omb"; }), "beside"},
      {"a directory of that name", with([&](Cli& c) { c.graph = root / "y/music.omb"; }), "none"},
      {"a relative disk graph", with([](Cli& c) { c.graph = "music"; }), "relative"},
      {"a trailing separator", with([](Cli& c) { c.graph = "./music/"; }), "relative"},
      {"a hidden name", with([](Cli& c) { c.graph = ".hidden"; }), "hidden"},
      {"no last component", with([](Cli& c) { c.graph = "x/.."; }), "none"},
      {"the root", with([](Cli& c) { c.graph = "/"; }), "none"},
      {"--mcp-config naming a directory", with([](Cli& c) { c.mcp_config = "ws"; }),
       "error: <manifest>: --mcp-config path does not exist: ws"},
      {"--mcp-config with a source root", with([](Cli& c) { c.source_root = "ws"; c.mcp_config = "other.yaml"; }),
       "given"},
      {"--mcp-config before discovery", with([&](Cli& c) { c.graph = root / "x/music.omb"; c.mcp_config = "other.yaml"; }),
       "given"},
      {"a source root alone", with([](Cli& c) { c.source_root = "ws"; }), "none"},
      {"bare", Cli{}, "none"},
      {"workspace", with([](Cli& c) { c.workspace = "ws"; }), "workspace"},
      {"watch", with([](Cli& c) { c.watch = "ws"; }), "workspace"},
      {"an invalid manifest beside the graph", with([](Cli& c) { c.graph = "bad/music.omb"; }),
       "error: " + vireo::server::manifest::load("bad/music_mcp.yaml").error().display()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loaded(c.cli), c.expected);
  }
  // pick_mode has no row that gives this mode, so it is passed in directly.
  const auto local = load_manifest(Cli{}, LocalWorkspaceMode{root / "ws", false});
  ASSERT_TRUE(local.has_value() && local->has_value());
  EXPECT_EQ((*local)->name, "workspace");
}

// Makes the manifest in memory. `path` need not exist as a file; its directory is the base for a
// relative `root`.
Manifest local_manifest(fs::path path, std::optional<std::string> root,
                        vireo::server::manifest::WorkspaceKind kind = vireo::server::manifest::WorkspaceKind::kLocal) {
  Manifest manifest;
  manifest.path = std::move(path);
  manifest.workspace = vireo::server::manifest::WorkspaceConfig{};
  manifest.workspace->kind = kind;
  manifest.workspace->root = std::move(root);
  manifest.workspace->watch = true;
  return manifest;
}

TEST(Mode, Promote) {
  TempDir temp;
  const fs::path root = temp.path();
  // The root "../tree" counts from the manifest's directory x, not from the current one, so it
  // leads to the `tree` beside x.
  write_file(root / "x/music_mcp.yaml", "workspace:\n  kind: local\n  root: ../tree\n  watch: true\n");
  fs::create_directories(root / "tree");
  Cli cli;
  cli.graph = root / "x/music.omb";
  const auto manifest = load_manifest(cli, pick_mode(cli));
  ASSERT_TRUE(manifest.has_value() && manifest->has_value());
  const auto promoted = promote_local_workspace(pick_mode(cli), &**manifest);
  ASSERT_TRUE(promoted.has_value()) << promoted.error().render();
  // The promoted path has its links resolved, so the expected one must be canonical too in case
  // the temporary directory is reached through a link.
  EXPECT_EQ(*promoted, Mode(LocalWorkspaceMode{fs::canonical(root / "tree"), true}));

  const Manifest without_root = local_manifest(root / "m.yaml", std::nullopt);
  const auto missing_root = promote_local_workspace(BareMode{}, &without_root);
  ASSERT_FALSE(missing_root.has_value());
  EXPECT_EQ(missing_root.error().render(), "manifest.workspace.kind=local is missing required `root`");

  const Manifest gone = local_manifest(root / "m.yaml", "gone");
  const auto unresolved = promote_local_workspace(GraphMode{"g"}, &gone);
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_EQ(unresolved.error().render(),
            "workspace.root \"gone\" resolves to a path that does not exist: No such file or directory");
  // The system's reason is a level of its own, not part of the message text; render joins the two
  // with a colon.
  EXPECT_EQ(unresolved.error().levels().size(), 2u);

  // Only a local workspace changes the mode. This root doesn't exist either, yet there is no
  // error, so it isn't checked for other kinds.
  const Manifest github = local_manifest(root / "m.yaml", "gone", vireo::server::manifest::WorkspaceKind::kGithub);
  EXPECT_EQ(promote_local_workspace(GraphMode{"g"}, &github), Mode(GraphMode{"g"}));
  EXPECT_EQ(promote_local_workspace(WatchMode{"w"}, nullptr), Mode(WatchMode{"w"}));
}

// context() adds a level in front and caused_by() one at the end, so the levels read from the
// outermost message to the cause.
TEST(BootError, Chain) {
  const BootError error = BootError::msg("inner").caused_by(std::make_error_code(std::errc::permission_denied))
                              .context("outer");
  EXPECT_EQ(error.levels(), (std::vector<std::string>{"outer", "inner", "Permission denied"}));
  EXPECT_EQ(error.render(), "outer: inner: Permission denied");
}

// What resolve_env_start_dir(BareMode) gives in a child process whose current directory was
// removed under it.
std::string bare_start_in_removed_directory(const fs::path& dir) {
  // The current directory belongs to the process, so removing it in a child leaves the test
  // process where it was.
  return testing::text_from_a_child([&] {
    // The overloads with an error code don't throw. An exception here would leave the callback in
    // the forked child, which would then go on as a second test run.
    std::error_code error;
    fs::current_path(dir, error);
    fs::remove_all(dir, error);
    return resolve_env_start_dir(BareMode{}).string();
  });
}

TEST(Mode, Dirs) {
  TempDir temp;
  // The current directory is reported with links resolved, so the expected paths must start from
  // the canonical form.
  const fs::path root = fs::canonical(temp.path());
  write_file(root / "rel/g.omb", "graph");
  {
    InDirectory in_root(root);
    // A graph gives the directory that holds it, made absolute, even when the graph was named by a
    // relative path.
    EXPECT_EQ(resolve_env_start_dir(GraphMode{"rel/g.omb"}), root / "rel");
    EXPECT_EQ(resolve_env_start_dir(GraphMode{"missing.omb"}), root);
    // The directory modes return their path as written; none of these directories exists here.
    EXPECT_EQ(resolve_env_start_dir(WorkspaceMode{"w"}), fs::path("w"));
    EXPECT_EQ(resolve_env_start_dir(SourceRootMode{"s"}), fs::path("s"));
    EXPECT_EQ(resolve_env_start_dir(WatchMode{"v"}), fs::path("v"));
    EXPECT_EQ(resolve_env_start_dir(LocalWorkspaceMode{"/l", false}), fs::path("/l"));
    EXPECT_EQ(resolve_env_start_dir(BareMode{}), root);
    Manifest bare_name;
    // A bare file name has an empty parent path; the current directory must stand in for it, as it
    // does without a manifest.
    bare_name.path = "workspace_mcp.yaml";
    EXPECT_EQ(manifest_base_dir(&bare_name), root);
    EXPECT_EQ(manifest_base_dir(nullptr), root);
    Manifest nested;
    nested.path = "/etc/mcp/m.yaml";
    EXPECT_EQ(manifest_base_dir(&nested), fs::path("/etc/mcp"));
  }
  fs::create_directories(root / "doomed");
  // With the current directory gone there is no absolute path to report, so the fallback is "."
  // rather than an exception.
  EXPECT_EQ(bare_start_in_removed_directory(root / "doomed"), ".");
}

}  // namespace
}  // namespace ombrel_mcp::boot
