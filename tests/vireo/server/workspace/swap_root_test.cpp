/*
 * Checks how a workspace rebinds its active root: which paths a swap accepts, the exact text it
 * answers with, and what stays bound after a refusal. The main table runs on a real directory tree
 * with a link, so the outcome depends on where a path resolves, not on its spelling. Smaller tests
 * cover the containment check and the state that copies of a workspace handle share.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cadentia/support/temp_dir.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/workspace/is_within.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace vireo::server::workspace {
namespace {

namespace fs = std::filesystem;

// A sandbox s holding a directory a, a file f and a link out to the sibling sb.
struct SandboxTree {
  cadentia::testing::TempDir dir;
  // Canonical because the temporary directory may itself be reached through a link, while expected
  // messages hold resolved paths. dir must stay declared before s and sb, whose initializers read
  // it.
  fs::path s = fs::canonical(dir.path()) / "s";
  fs::path sb = fs::canonical(dir.path()) / "sb";
  SandboxTree() {
    fs::create_directories(s / "a");
    fs::create_directories(sb);
    cadentia::testing::write_file(s / "f", "x");
    fs::create_directory_symlink(sb, s / "out");
  }
};

TEST(SwapRoot, Table) {
  SandboxTree tree;
  const std::string s = tree.s.string();
  const std::string escape = " escapes workspace.sandbox_root (" + s + "). The active root is unchanged.";
  // The link s/out is spelled inside the sandbox but resolves to sb, so its error names sb. The
  // last case gets past the path checks and fails on the revisions; it needs a temporary directory
  // outside any git repository, since git also searches the parents.
  const struct {
    std::string path;
    std::optional<RevsRequest> revs;
    std::string error;  // empty: the swap binds the canonical path
  } cases[] = {
      {s + "/a", std::nullopt, ""},
      {s + "/a/../a/", std::nullopt, ""},
      {s, std::nullopt, ""},
      {s + "/missing", std::nullopt, "Path does not exist or is not a directory: " + s + "/missing"},
      {s + "/f", std::nullopt, "Path does not exist or is not a directory: " + s + "/f"},
      {"", std::nullopt, "Path does not exist or is not a directory: "},
      {tree.sb.string(), std::nullopt, "set_root_dir: " + tree.sb.string() + escape},
      {s + "/out", std::nullopt, "set_root_dir: " + tree.sb.string() + escape},
      {s + "/a", RevsCount{3},
       "set_root_dir failed: activation request 1 revision resolution failed: cannot resolve revs: `git tag` failed in " +
           s + "/a (is it a git repo?): fatal: not a git repository (or any of the parent directories): .git"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The sandbox root is given with a trailing slash, yet the expected errors print it without
    // one.
    const Workspace workspace = Workspace::local(s).with_sandbox_root(s + "/");
    const auto swapped = workspace.swap_root("set_root_dir", c.path, c.revs);
    if (c.error.empty()) {
      // Resolved only on this branch, because canonical throws for a path that does not exist,
      // such as s/missing.
      const fs::path canonical = fs::canonical(c.path);
      ASSERT_TRUE(swapped.has_value()) << swapped.error();
      const std::string name = synthesize_local_name(canonical);
      EXPECT_EQ(*swapped, "Cloned '" + name + "' at " + canonical.string() + ".");
      EXPECT_EQ(workspace.active_repo_path(), canonical);
      EXPECT_EQ(workspace.active_repo_name(), name);
    } else {
      ASSERT_FALSE(swapped.has_value());
      EXPECT_EQ(swapped.error(), c.error);
      // Workspace::local(s) starts with s active, so a refused swap must leave that path bound.
      EXPECT_EQ(workspace.active_repo_path(), tree.s);
    }
  }
}

TEST(SwapRoot, KindAndFileSystemRootName) {
  const auto github = Workspace::github("/ws").swap_root("set_root_dir", "/", std::nullopt);
  ASSERT_FALSE(github.has_value());
  EXPECT_EQ(github.error(), "set_root_dir is only valid in local-workspace mode.");

  // The file-system root has no last component to name it by.
  EXPECT_EQ(synthesize_local_name("/"), "local/local");
}

TEST(SwapRoot, SandboxThatDoesNotResolveIsKeptAsGiven) {
  SandboxTree tree;
  // A sandbox root that cannot be resolved still confines: the swap to an existing directory is
  // refused, and the error shows the root as it was written.
  const Workspace workspace = Workspace::local("").with_sandbox_root("/no/such/sandbox");
  const auto swapped = workspace.swap_root("set_root_dir", tree.s.string(), std::nullopt);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error(), "set_root_dir: " + tree.s.string() +
                                 " escapes workspace.sandbox_root (/no/such/sandbox). The active root is unchanged.");
}

TEST(IsWithin, ComponentWise) {
  // A plain string prefix test would accept /sb under /s; comparing whole components rejects it. A
  // root contains itself, and a trailing slash on the root changes nothing.
  const struct {
    const char* child;
    const char* root;
    bool within;
  } cases[] = {{"/s", "/s", true},   {"/s/a", "/s", true},   {"/s/a/b", "/s/", true}, {"/sb", "/s", false},
               {"/", "/s", false},   {"/s/a", "/", true},    {"/t/a", "/s", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.child) + " in " + c.root);
    EXPECT_EQ(is_within(c.child, c.root), c.within);
  }
}

TEST(AdoptFlag, OnlyOnTheOnlyHandle) {
  log::testing::ScopedCapture capture;
  const Workspace alone = Workspace::local("").with_adopt_client_roots();
  EXPECT_TRUE(alone.adopt_client_roots());
  EXPECT_EQ(capture.events().size(), 0U);

  Workspace shared = Workspace::local("");
  const Workspace copy = shared;
  // Moving shared does not make it the only handle, since copy is still alive. The flag is
  // therefore refused with one warning, and neither handle reports it.
  const Workspace refused = std::move(shared).with_adopt_client_roots();
  EXPECT_FALSE(refused.adopt_client_roots());
  EXPECT_FALSE(copy.adopt_client_roots());
  EXPECT_EQ(capture.count(log::Level::kWarn, "with_adopt_client_roots called after the workspace was cloned; "
                                             "client roots will not be adopted"),
            1U);
}

TEST(RootOrigin, StartsNoneAndIsShared) {
  const Workspace workspace = Workspace::local("");
  const Workspace copy = workspace;
  EXPECT_EQ(workspace.root_origin(), RootOrigin::kNone);
  // Set through the copy and read through the original, which shows that both handles refer to one
  // state.
  copy.set_root_origin(RootOrigin::kClient);
  EXPECT_EQ(workspace.root_origin(), RootOrigin::kClient);
}

}  // namespace
}  // namespace vireo::server::workspace
