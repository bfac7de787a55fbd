/*
 * Tests how an album key and an artist key are joined into one string that is unambiguous and
 * sorts by album first.
 */
#include "cadentia/curation/project/album_identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace cadentia::curation::project {
namespace {

using namespace std::string_view_literals;

TEST(AlbumIdentity, TwoKeysMakeOneIdentityThatOrdersByAlbumFirst) {
  EXPECT_EQ(album_identity("", "band"), "");
  EXPECT_EQ(album_identity("hits", ""), "hits\0\0"sv);
  EXPECT_NE(album_identity("greatest hits", "first band"), album_identity("greatest hits", "second band"));
  EXPECT_EQ(album_identity("greatest hits", "band"), album_identity("greatest hits", "band"));
  // Joined plainly with NUL NUL, these two would read alike.
  EXPECT_NE(album_identity("x\0"sv, "y"), album_identity("x", "\0y"sv));
  // A NUL inside the album key is written as NUL 1, and NUL NUL ends the album part, so the end
  // cannot be mistaken for content.
  EXPECT_EQ(album_identity("x\0z"sv, "y"), "x\0\1z\0\0y"sv);
  struct Case {
    std::string_view album_a, artist_a, album_b, artist_b;
  };
  // The terminator sorts below any other continuation, so a comes before ab whatever the artists
  // are.
  const Case ascending[] = {{"a", "z", "ab", "a"}, {"a", "a", "a", "b"}, {"a\0"sv, "z", "a\1"sv, "a"},
                            {"", "", "a", ""}};
  for (const Case& c : ascending) {
    SCOPED_TRACE(std::string(c.album_a) + "|" + std::string(c.album_b));
    EXPECT_LT(album_identity(c.album_a, c.artist_a), album_identity(c.album_b, c.artist_b));
  }
}

}  // namespace
}  // namespace cadentia::curation::project
