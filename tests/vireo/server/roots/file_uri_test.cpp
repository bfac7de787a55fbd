/*
 * Checks the conversion of file URIs to absolute local paths and the exact explanation given for
 * each refusal.
 */
#include "vireo/server/roots/file_uri.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vireo::server::roots {
namespace {

TEST(FileUri, Table) {
  // Scheme and host are matched without regard to case, and the path ends at the first ? or #.
  // After a stray percent sign the message quotes the next two bytes, as in %zz. For %a followed
  // by a two-byte character it leaves them out, since the cut would split that character.
  const struct {
    const char* uri;
    const char* path;   // null: fails
    const char* error;  // the explanation when it fails
  } cases[] = {
      {"file:///home/u/proj", "/home/u/proj", nullptr},
      {"FILE://localhost/home/u/proj", "/home/u/proj", nullptr},
      {"file://LocalHost/x", "/x", nullptr},
      {"file://server/x", nullptr,
       "host \"server\" is not this machine; only file:// URIs with an empty host or `localhost` name a local path"},
      {"file://", nullptr, "no path component"},
      {"file://localhost", nullptr, "no path component"},
      {"file:", nullptr, "no path component"},
      {"file", nullptr, "no path component"},
      {"file:/tmp/a%20b", "/tmp/a b", nullptr},
      {"file:///a%2", nullptr, "truncated percent-escape in \"/a%2\""},
      {"file:///a%", nullptr, "truncated percent-escape in \"/a%\""},
      {"file:///a%zz", nullptr, "invalid percent-escape `%zz` in \"/a%zz\""},
      {"file:///a%a\xc3\xa9", nullptr, "invalid percent-escape in \"/a%a\xc3\xa9\""},
      {"file:///a%\xc3\xa9", nullptr, "invalid percent-escape `%\xc3\xa9` in \"/a%\xc3\xa9\""},
      {"file:///a%FF", nullptr, "percent-decoded \"/a%FF\" is not valid UTF-8"},
      {"file:///caf%C3%A9", "/caf\xc3\xa9", nullptr},
      {"file:relative/dir", nullptr, "path relative/dir is not absolute"},
      {"http://x", nullptr, "only file:// roots are supported (got \"http\")"},
      {"file:///tmp/x?y#z", "/tmp/x", nullptr},
      {"file:///tmp/x#y?z", "/tmp/x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto path = file_uri_to_path(c.uri);
    // A case sets either path or error, and the null path selects the failure branch.
    if (c.path != nullptr) {
      ASSERT_TRUE(path.has_value()) << path.error();
      EXPECT_EQ(*path, c.path);
    } else {
      // Stops here on an unexpected success, because error() may not be read from a result that
      // holds a value.
      ASSERT_FALSE(path.has_value()) << *path;
      EXPECT_EQ(path.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace vireo::server::roots
