/*
 * Checks how names become slugs, which slugs are accepted, and how a free one is found in a
 * folder.
 */
#include "cadentia/playlist/slug.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cadentia/support/temp_dir.hpp"

namespace cadentia::playlist {
namespace {

TEST(Slugs, FromNames) {
  // A run of other characters becomes one hyphen and is dropped at either end, so "a/../b.c" gives
  // "a-b-c". Letters and numbers outside ASCII are kept and lowercased, bytes that are not UTF-8
  // act as separators, and a name with nothing left falls back to "playlist".
  const std::pair<const char*, const char*> cases[] = {
      {"Late Night Drive!", "late-night-drive"},
      {" ABC__123 ", "abc-123"},
      {"Café Noir", "café-noir"},
      {"!!!", "playlist"},
      {"", "playlist"},
      {"ΣΟΦΙΑ", "σοφια"},
      {"İstanbul", "istanbul"},
      {"Ⅻ ½ 三", "ⅻ-½-三"},
      {"a/../b.c", "a-b-c"},
      {"\xff Mix \xfe", "mix"},
  };
  for (const auto& [name, slug] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(slugify(name), slug);
    EXPECT_TRUE(validate_slug(slugify(name)).has_value()) << "every slug made is one the store accepts back";
  }
}

TEST(Slugs, Validation) {
  for (const char* refused : {"Road-Trip", "a--b", "-a", "a-", "../x", "x.y", "a b", ""}) {
    SCOPED_TRACE(refused);
    const auto checked = validate_slug(refused);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message(), fmt::format("playlist error: invalid playlist slug '{}'", refused));
  }
  for (const char* accepted : {"road-trip-2", "playlist", "café-noir", "σοφια", "7"}) {
    EXPECT_TRUE(validate_slug(accepted).has_value()) << accepted;
  }
}

TEST(Slugs, UniqueAmongEitherFile) {
  cadentia::testing::TempDir dir;
  EXPECT_EQ(unique_slug(dir.path(), "mix"), "mix");
  cadentia::testing::write_file(dir.path() / "mix.meta.json", "{}");
  cadentia::testing::write_file(dir.path() / "mix-2.m3u8", "#EXTM3U\n");
  cadentia::testing::write_file(dir.path() / "mix-4.meta.json", "{}");
  // Either file alone takes a slug. Numbering starts at 2 and stops at the first gap, so the
  // existing mix-4 does not matter.
  EXPECT_EQ(unique_slug(dir.path(), "mix"), "mix-3");
  EXPECT_EQ(unique_slug(dir.path() / "absent", "mix"), "mix");
}

}  // namespace
}  // namespace cadentia::playlist
