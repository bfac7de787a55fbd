/*
 * Applies the manifest's workspace section to a workspace handle and checks the outcome by trying
 * to move the active root. The table pairs a way of making a workspace with a sandbox and an adopt
 * flag, and expects either one exact error or a working boundary. The remaining tests cover a
 * missing section and an adopt flag on a handle that has a copy. Handle ownership matters
 * throughout: the boundary can only be set while no second handle to the workspace exists.
 */
#include "ombrel_mcp/boot/boundaries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "cadentia/support/temp_dir.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace ombrel_mcp::boot {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;
using vireo::log::Level;
using vireo::log::testing::ScopedCapture;
using vireo::server::manifest::Manifest;
using vireo::server::manifest::WorkspaceConfig;
using vireo::server::workspace::Workspace;

// Sandbox errors start with this, then the path as the manifest spells it, then the reason. With a
// link as sandbox_root the prefix shows the link, while the reason shows the directory it resolves
// to.
constexpr std::string_view kContext = "workspace.sandbox_root is not usable: ";

// Without a sandbox the section is still present, which differs from a manifest that has no
// section. The manifest is filled in memory, so its path need not exist.
Manifest with_section(std::optional<std::string> sandbox, bool adopt) {
  Manifest manifest;
  manifest.path = "/srv/m_mcp.yaml";
  manifest.workspace = WorkspaceConfig{};
  manifest.workspace->sandbox_root = std::move(sandbox);
  manifest.workspace->adopt_client_roots = adopt;
  return manifest;
}

TEST(Boundaries, Table) {
  TempDir temp;
  // Error messages quote resolved paths, and the temporary directory may itself lie behind a link,
  // so the expected paths are built from its canonical form. The last component is appended
  // afterwards because canonical needs a path that exists.
  const fs::path sandbox = fs::canonical(temp.path()) / "sandbox";
  fs::create_directories(sandbox / "inner");
  fs::create_directories(temp.path() / "outside");
  const fs::path outside = fs::canonical(temp.path() / "outside");
  const fs::path link = temp.path() / "link";
  fs::create_directory_symlink(sandbox, link);
  const fs::path file = temp.path() / "plain";
  cadentia::testing::write_file(file, "x");
  const std::string missing = (temp.path() / "missing").string();
  struct Case {
    const char* name;
    // A factory, not a workspace: copying a stored one out of the const table would leave a second
    // handle in the table, and the sandbox would then be refused in each case.
    std::function<Workspace()> workspace;
    std::optional<std::string> sandbox;
    bool adopt;
    std::string error;  // empty: applied
    bool shared = false;  // a second handle exists when the boundaries apply
  };
  // The root is captured by value because callers pass temporaries such as sandbox / "inner",
  // which are gone by the time the factory runs.
  const auto local_at = [](fs::path root) { return [root] { return Workspace::local(root); }; };
  // The sibling case guards against comparing paths as plain text: for a sandbox /t/sandbox the
  // root /t/sandbox2 starts with the same characters but lies outside. The cases that succeed
  // include a root equal to the sandbox and no root at all. On a github workspace only the sandbox
  // is refused; the adopt flag alone goes through.
  const Case cases[] = {
      {"a github workspace", [&] { return Workspace::github(temp.path()); }, sandbox.string(), false,
       std::string(kContext) + sandbox.string() + ": sandbox_root is only valid for local workspaces (this one is github)"},
      {"a file", local_at(sandbox), file.string(), false,
       std::string(kContext) + file.string() + ": sandbox_root does not exist or is not a directory: " + file.string()},
      {"a missing path", local_at(sandbox), missing, false,
       std::string(kContext) + missing + ": sandbox_root does not exist or is not a directory: " + missing},
      {"an active root outside, through a link", local_at(outside), link.string(), false,
       std::string(kContext) + link.string() + ": active root " + outside.string() + " is outside sandbox_root " +
           sandbox.string() + ": the configured root must lie inside the containment boundary"},
      {"a sibling sharing the prefix", local_at(sandbox.string() + "2"), sandbox.string(), false,
       std::string(kContext) + sandbox.string() + ": active root " + sandbox.string() + "2 is outside sandbox_root " +
           sandbox.string() + ": the configured root must lie inside the containment boundary"},
      {"a handle already shared", local_at(sandbox), sandbox.string(), false,
       std::string(kContext) + sandbox.string() +
           ": with_sandbox_root called after the workspace was cloned; the containment boundary " + sandbox.string() +
           " would not be enforced",
       true},
      {"an active root equal to the sandbox", local_at(sandbox), sandbox.string(), false, ""},
      {"an active root inside the sandbox", local_at(sandbox / "inner"), link.string(), true, ""},
      {"nothing active yet", local_at(""), sandbox.string(), false, ""},
      {"only adopt_client_roots, on github", [&] { return Workspace::github(temp.path()); }, std::nullopt, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Manifest manifest = with_section(c.sandbox, c.adopt);
    Workspace workspace = c.workspace();
    std::optional<Workspace> other;
    // The copy lives until the end of the iteration, so it is still there when the boundary is
    // applied. In the other cases the handle is moved along and remains the only one.
    if (c.shared) other = workspace;
    auto applied = apply_workspace_boundaries(std::move(workspace), &manifest);
    if (!c.error.empty()) {
      ASSERT_FALSE(applied.has_value());
      EXPECT_EQ(applied.error().render(), c.error);
      continue;
    }
    ASSERT_TRUE(applied.has_value()) << applied.error().render();
    EXPECT_EQ(applied->adopt_client_roots(), c.adopt);
    // The case without a sandbox has no boundary to test, so only its flag is checked.
    if (!c.sandbox) continue;
    // The fence holds: a swap out of the sandbox is refused, one inside it goes through.
    const auto escaped = applied->swap_root("set_root_dir", outside.string(), std::nullopt);
    ASSERT_FALSE(escaped.has_value());
    EXPECT_EQ(escaped.error(), "set_root_dir: " + outside.string() + " escapes workspace.sandbox_root (" +
                                   sandbox.string() + "). The active root is unchanged.");
    EXPECT_TRUE(applied->swap_root("set_root_dir", (sandbox / "inner").string(), std::nullopt).has_value());
  }
}

TEST(Boundaries, WithoutASectionNothingChanges) {
  Manifest bare;
  // The casts give both list elements the same type, which the loop needs to deduce the list. A
  // null manifest and one without a workspace section must behave alike: no adoption, and a swap
  // to an arbitrary existing directory succeeds.
  for (const Manifest* manifest : {static_cast<const Manifest*>(nullptr), static_cast<const Manifest*>(&bare)}) {
    auto applied = apply_workspace_boundaries(Workspace::local(""), manifest);
    ASSERT_TRUE(applied.has_value());
    EXPECT_FALSE(applied->adopt_client_roots());
    EXPECT_TRUE(applied->swap_root("set_root_dir", fs::temp_directory_path().string(), std::nullopt).has_value());
  }
}

// A shared handle cannot take the adopt flag: the boot goes on without it and says so.
TEST(Boundaries, AdoptOnASharedHandleOnlyWarns) {
  ScopedCapture capture;
  const Workspace kept = Workspace::local("");
  const Manifest manifest = with_section(std::nullopt, true);
  // The handle is passed by name, so it is copied while the first one stays alive. A sandbox in
  // this state is an error, because the boundary would not hold; a lost adopt flag only leaves
  // client roots unused, so a warning is enough.
  auto applied = apply_workspace_boundaries(kept, &manifest);
  ASSERT_TRUE(applied.has_value());
  EXPECT_FALSE(applied->adopt_client_roots());
  EXPECT_EQ(capture.count(Level::kWarn,
                          "with_adopt_client_roots called after the workspace was cloned; client roots will not be adopted"),
            1u);
}

}  // namespace
}  // namespace ombrel_mcp::boot
