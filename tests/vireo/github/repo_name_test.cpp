/*
 * Checks the text rules for repository names: which `org/repo` strings validate_repo accepts, and
 * how names and queries are percent-encoded for a URL.
 */
#include "vireo/github/repo_name.hpp"

#include <gtest/gtest.h>

#include "vireo/github/url_text.hpp"

namespace vireo::github {
namespace {

TEST(ValidateRepo, Table) {
  // Dots are refused where they make up a whole part: `.github` and `r..` pass, while `..` and `.`
  // fail below.
  for (const char* name : {"o/r", "Org.Name/repo_x-1", "numpy/numpy", "a.b/.github", "o/r.."}) {
    EXPECT_TRUE(validate_repo(name).has_value()) << name;
  }
  for (const char* name : {"o", "/r", "o/", "o/r/x", "", "../..", "o/..", "./r", "a/b?x", "a/b#y", "a b/c", "a/b%2F",
                           "a/b\\c", "\xc3\xa9/r", "o/r\n"}) {
    const auto valid = validate_repo(name);
    ASSERT_FALSE(valid.has_value()) << name;
    EXPECT_EQ(valid.error(), "Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'.");
  }
}

TEST(UrlText, EncodesSegmentsAndEscapesBytes) {
  EXPECT_EQ(repo_path("Org.Name/repo_x-1"), "Org.Name/repo_x-1");
  EXPECT_EQ(encode_path_segment("a b/c?d%~"), "a%20b%2Fc%3Fd%25~");
  EXPECT_EQ(encode_path_segment("."), "%2E");  // dots alone would be a step of the path
  EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(encode_path_segment("..."), "...");
  // The existing `%41` stays as it is here, whereas encode_path_segment above turns a `%` into
  // `%25`.
  EXPECT_EQ(escape_url_bytes("search/issues?q=is:open label:bug&x=%41"), "search/issues?q=is:open%20label:bug&x=%41");
  EXPECT_EQ(escape_url_bytes("\xc3\xa9\t\x7f~"), "%C3%A9%09%7F~");
}

}  // namespace
}  // namespace vireo::github
