/*
 * Checks what ServerOptions takes from a manifest or from the fallback name, and what the with_
 * calls bind to it. The source_roots and default_repo members are callables, so the tests publish
 * an active repository after building the options and then look at what the callables return.
 */
#include "vireo/server/server/server_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/writer.hpp"

namespace vireo::server::server {
namespace {

using common::json::Layout;
using manifest::TempCleanup;

// Of these switches only screen_stargazers starts out on.
void expect_default_builtins(const manifest::BuiltinsConfig& builtins) {
  EXPECT_FALSE(builtins.save_graph);
  EXPECT_EQ(builtins.temp_cleanup, TempCleanup::kNever);
  EXPECT_FALSE(builtins.github);
  EXPECT_TRUE(builtins.screen_stargazers);
}

TEST(ServerOptions, Table) {
  const manifest::Manifest bare;
  // No manifest and a manifest with nothing set must lead to the same options. The cast gives the
  // braced list one element type, which could not be deduced from nullptr and a pointer.
  for (const manifest::Manifest* source : {static_cast<const manifest::Manifest*>(nullptr), &bare}) {
    SCOPED_TRACE(source ? "manifest without name or builtins" : "no manifest");
    const ServerOptions options = ServerOptions::from_manifest(source, "fallback");
    EXPECT_EQ(options.name, "fallback");
    EXPECT_FALSE(options.instructions);
    EXPECT_EQ(options.extensions.to_text(Layout::kCompact), "{}");
    expect_default_builtins(options.builtins);
    EXPECT_TRUE(options.source_root_notes.empty());
    // Nothing is bound yet, so each of these tests false; a callable has to be checked before it
    // is called.
    EXPECT_FALSE(options.workspace || options.source_roots || options.default_repo || options.result_decorator);
  }
}

TEST(ServerOptions, ManifestFieldsAreCopied) {
  manifest::Manifest manifest;
  manifest.name = "graph";
  manifest.instructions = "use the graph";
  manifest.extensions = common::json::Value::object({{"k", common::json::Value::from_u64(1)}});
  manifest.builtins.github = true;
  // The fallback is given here too and must yield to the manifest's name.
  const ServerOptions options = ServerOptions::from_manifest(&manifest, "fallback");
  EXPECT_EQ(options.name, "graph");
  EXPECT_EQ(options.instructions, "use the graph");
  EXPECT_EQ(options.extensions.to_text(Layout::kCompact), R"({"k":1})");
  EXPECT_TRUE(options.builtins.github);
}

TEST(ServerOptions, WorkspaceAndStaticRoots) {
  ServerOptions empty = ServerOptions::from_manifest(nullptr, "s").with_workspace(workspace::Workspace::local(""));
  EXPECT_EQ(empty.source_roots(), std::vector<std::string>{});
  EXPECT_EQ(empty.default_repo(), std::nullopt);

  const workspace::Workspace github = workspace::Workspace::github("/ws");
  ServerOptions bound =
      ServerOptions::from_manifest(nullptr, "s").with_workspace(github).with_static_source_roots({"/a"});
  // Published through this handle after `bound` was built, and still seen by it: default_repo
  // follows to o/r. The static roots take precedence over the workspace's, so source_roots stays
  // at /a.
  github.publish_active("o/r", "/ws/repos/o/r");
  EXPECT_EQ(bound.source_roots(), std::vector<std::string>{"/a"});
  EXPECT_EQ(bound.default_repo(), "o/r");

  // The workspace provider reads the root at each call.
  ServerOptions live = ServerOptions::from_manifest(nullptr, "s").with_workspace(github);
  github.publish_active("o/q", "/ws/repos/o/q");
  EXPECT_EQ(live.source_roots(), std::vector<std::string>{"/ws/repos/o/q"});
}

TEST(ServerOptions, RootThatIsNotUtf8IsServedWithReplacement) {
  // The byte FF cannot occur in UTF-8, so it is served as U+FFFD, encoded as EF BF BD; the x after
  // it is kept.
  ServerOptions options =
      ServerOptions::from_manifest(nullptr, "s").with_workspace(workspace::Workspace::local("/src/\xff" "x"));
  EXPECT_EQ(options.source_roots(), std::vector<std::string>{"/src/\xEF\xBF\xBD" "x"});
}

TEST(ServerOptions, UnresolvedRootNotes) {
  // Notes escape where source_roots replaces: a quote becomes \" and the byte FF becomes \xFF.
  // They keep the order in which the roots were given.
  const ServerOptions options = ServerOptions::from_manifest(nullptr, "s")
                                    .with_unresolved_source_roots({{"src\"x", "/p/src\"x"}, {"b", "/p/\xff"}});
  ASSERT_EQ(options.source_root_notes.size(), 2u);
  EXPECT_EQ(options.source_root_notes[0],
            R"(declared source root "src\"x" did not resolve: "/p/src\"x" is not an existing directory)");
  EXPECT_EQ(options.source_root_notes[1],
            R"(declared source root "b" did not resolve: "/p/\xFF" is not an existing directory)");
}

}  // namespace
}  // namespace vireo::server::server
