/*
 * Tests folder listings through the server's tool and by direct calls of list_source, and the
 * translation of globs to regexes on its own. make_listing_tree builds the small tree that the
 * listing tests share, and whole answers are compared, so order, indentation and trailing slashes
 * all count. The direct calls cover what the tool table leaves out: a logged warning and a second
 * root.
 */
#include "vireo/server/source/list_source.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cadentia/support/temp_dir.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/scripted_client.hpp"
#include "vireo/support/tool_call.hpp"

namespace vireo::server::source {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::write_file;
using server::McpServer;
using server::ServerOptions;

// Zeta, a.b, axb, alpha/ with b.md and c.txt, empty/, and ln, a link to alpha.
fs::path make_listing_tree(const fs::path& dir) {
  // Some answers hold full paths, and canonical form keeps links in the temporary folder's own
  // path out of the expected strings.
  const fs::path root = fs::canonical(dir) / "root";
  // The names "a.b" and "axb" differ where a regex dot would match either, so the glob "a.b" shows
  // that the dot is taken literally. The capital in "Zeta" shows byte order, which puts it first.
  for (const char* file : {"Zeta", "a.b", "axb", "alpha/b.md", "alpha/c.txt"}) write_file(root / file, "x");
  fs::create_directories(root / "empty");
  fs::create_symlink(root / "alpha", root / "ln");
  return root;
}

TEST(GlobToRegex, Table) {
  // The star and the question mark are translated, brackets and braces pass through as they are,
  // and the other special characters are escaped. The anchors make the glob cover the whole name.
  const struct {
    const char* glob;
    const char* expected;
  } cases[] = {{"*.md", "^.*\\.md$"}, {"a?b", "^a.b$"}, {"[ab]*", "^[ab].*$"}, {"$()+.\\^|{}", "^\\$\\(\\)\\+\\.\\\\\\^\\|{}$"}};
  for (const auto& c : cases) EXPECT_EQ(glob_to_regex(c.glob), c.expected) << c.glob;
}

TEST(ListSource, Table) {
  cadentia::testing::TempDir dir;
  const fs::path root = make_listing_tree(dir.path());
  auto server = McpServer::create(ServerOptions::from_manifest(nullptr, "test").with_static_source_roots({root.string()}));
  ASSERT_TRUE(server.has_value()) << server.error();
  test_support::ToolCaller caller;
  // The link ln has no slash and, even at depth 1000, nothing below it: it is listed but not
  // entered.
  const std::string top = "Zeta\na.b\nalpha/\naxb\nempty/\nln";
  const std::string all = "Zeta\na.b\nalpha/\n  alpha/b.md\n  alpha/c.txt\naxb\nempty/\nln";
  // Opens with the quote that closes the path begun in each row.
  const std::string outside = "' resolves outside the configured source roots.";
  // A glob filters files and links but keeps folders, so "empty/" stays under "*.md". Indentation
  // counts from the listed folder while names stay relative to the root: "alpha/b.md" is indented
  // in a listing of the root and flush left in one of alpha. A missing path gets the same answer
  // as one outside the roots.
  const struct {
    const char* arguments;
    std::string expected;
  } cases[] = {
      {"{}", top},
      {R"({"depth":0})", top},
      {R"({"depth":2})", all},
      {R"({"depth":1000})", all},
      {R"({"path":"."})", top},
      {R"({"path":"./"})", top},
      {R"({"path":"alpha/.."})", top},
      {R"({"path":"../x"})", "Error: path '../x" + outside},
      {R"({"path":"nope"})", "Error: path 'nope" + outside},
      {R"({"path":"Zeta"})", "Error: path '" + (root / "Zeta").string() + "' is not a directory."},
      {R"({"glob":"*.md","depth":2})", "alpha/\n  alpha/b.md\nempty/"},
      {R"({"glob":"a.b"})", "a.b\nalpha/\nempty/"},
      {R"({"glob":"[ab]*"})", "a.b\nalpha/\naxb\nempty/"},
      {R"({"glob":null})", top},
      {R"({"dirs_only":true,"depth":3})", "alpha/\nempty/"},
      {R"({"path":"alpha"})", "alpha/b.md\nalpha/c.txt"},
      {R"({"path":"empty"})", "No entries in '" + (root / "empty").string() + "'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto result = caller.call(**server, "list_source", test_support::json(c.arguments));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_FALSE(result->is_error);
    EXPECT_EQ(test_support::text_of(*result), c.expected);
  }
}

TEST(ListSource, InvalidGlobWarnsAndListsEverything) {
  cadentia::testing::TempDir dir;
  const fs::path root = make_listing_tree(dir.path());
  const log::testing::ScopedCapture capture;
  // Brackets pass through the translation, so this glob becomes a regex with an unclosed class.
  // The filter is then dropped, not the listing.
  const Listing listing = list_source({root.string()}, {.path = ".", .depth = 1, .glob = "[", .dirs_only = false});
  EXPECT_EQ(listing.text, "Zeta\na.b\nalpha/\naxb\nempty/\nln");
  // Asserted, as the lines below index the first event.
  ASSERT_EQ(capture.events().size(), 1U);
  EXPECT_EQ(capture.events()[0].level, log::Level::kWarn);
  EXPECT_TRUE(capture.events()[0].message.starts_with("ignoring invalid glob: ")) << capture.events()[0].message;
}

TEST(ListSource, RelativeToTheFirstRootOnly) {
  cadentia::testing::TempDir dir;
  const fs::path root = make_listing_tree(dir.path());
  // A target inside the second root only lists with full paths: the first root is no prefix.
  const Listing listing = list_source({(root / "empty").string(), root.string()},
                                      {.path = "../alpha", .depth = 1, .glob = std::nullopt, .dirs_only = false});
  // The path is taken from the first root, so "../alpha" climbs out of empty/ into alpha, which
  // the second root permits. With the roots swapped it would point beside the tree, where nothing
  // exists.
  EXPECT_EQ(listing.text, (root / "alpha/b.md").string() + "\n" + (root / "alpha/c.txt").string());
}

}  // namespace
}  // namespace vireo::server::source
