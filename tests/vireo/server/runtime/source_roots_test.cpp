/*
 * Checks how the source roots declared in a manifest become absolute directories or reasons for
 * refusal. The table builds a small directory tree once, then resolves a different list of roots
 * against it per case, comparing the accepted paths and the refusal texts separately. A second
 * test looks at the fields of a single refusal when the manifest path has no directory part.
 */
#include "vireo/server/runtime/source_roots.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cadentia/support/temp_dir.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace vireo::server::runtime {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;

TEST(SourceRoots, Table) {
  TempDir dir;
  const fs::path m = dir.path() / "m";
  fs::create_directories(m / "src");
  fs::create_directories(dir.path() / "outside");
  cadentia::testing::write_file(m / "f", "x");
  // The link lives inside the manifest directory but points outside it, so the expected path shows
  // that the target is reported and not the link.
  fs::create_directory_symlink(dir.path() / "outside", m / "link");
  const std::string outside = dir.path() / "outside";
  const std::string yaml = (m / "workspace_mcp.yaml").string();
  struct Case {
    const char* name;
    std::vector<std::string> declared;
    std::vector<std::string> resolved;
    std::vector<std::string> unresolved;  // each reason's display text
  };
  // Both output lists keep the declared order and are not deduplicated: src, ./src and its
  // absolute form give the same path three times. In the alternating case gone, src, f, link
  // splits into src and outside on one side, gone and f on the other.
  const Case cases[] = {
      {"no roots", {}, {}, {}},
      {"a regular file", {"f"}, {}, {yaml + ": source root \"f\" resolves to \"" + (m / "f").string() + "\" which is not a directory"}},
      {"a missing root", {"gone/x"}, {},
       {yaml + ": source root \"gone/x\" resolves to \"" + (m / "gone/x").string() + "\" which is not an existing directory"}},
      {"an absolute root", {outside}, {outside}, {}},
      {"a link resolves to its target", {"link"}, {outside}, {}},
      {"duplicates are kept", {"src", "./src", (m / "src").string()},
       {(m / "src").string(), (m / "src").string(), (m / "src").string()}, {}},
      {"order kept when they alternate", {"gone", "src", "f", "link"}, {(m / "src").string(), outside},
       {yaml + ": source root \"gone\" resolves to \"" + (m / "gone").string() + "\" which is not an existing directory",
        yaml + ": source root \"f\" resolves to \"" + (m / "f").string() + "\" which is not a directory"}},
      {"quoted debug form", {"q\"\n"}, {},
       {yaml + ": source root \"q\\\"\\n\" resolves to \"" + m.string() +
        "/q\\\"\\n\" which is not an existing directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manifest::Manifest manifest;
    // No manifest is written at this path. It serves as the base directory for relative roots and
    // as the prefix of the reason texts.
    manifest.path = m / "workspace_mcp.yaml";
    manifest.source_roots = c.declared;
    const auto roots = resolve_source_roots_lenient(manifest);
    EXPECT_EQ(roots.resolved, c.resolved);
    std::vector<std::string> reasons;
    for (const auto& root : roots.unresolved) reasons.push_back(root.reason.display());
    EXPECT_EQ(reasons, c.unresolved);
  }
}

TEST(SourceRoots, UnresolvedKeepsWhatWasDeclaredAndJoined) {
  manifest::Manifest manifest;
  manifest.path = "workspace_mcp.yaml";
  manifest.source_roots = {"missing-root-of-a-test"};
  const auto roots = resolve_source_roots_lenient(manifest);
  // An assertion that stops the test, since the lines below index the first element.
  ASSERT_EQ(roots.unresolved.size(), 1u);
  EXPECT_EQ(roots.unresolved[0].declared, "missing-root-of-a-test");
  // A bare file name has no parent directory, so the root is joined to "." instead. Paths compare
  // element by element, which makes the leading "./" part of what is checked.
  EXPECT_EQ(roots.unresolved[0].joined, fs::path("./missing-root-of-a-test"));
  EXPECT_EQ(roots.unresolved[0].reason.path(), "workspace_mcp.yaml");
}

}  // namespace
}  // namespace vireo::server::runtime
