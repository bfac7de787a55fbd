/*
 * Checks the JSON cache files of EnrichStore and the summary EnrichmentData builds from them. Some
 * tests save maps and compare the exact text or load it back; others write files by hand to fix
 * what the reader accepts and which error it gives. An absent file loads as an empty map, while a
 * damaged or unreadable one is refused as a whole. The map types share one format, but artists are
 * read more strictly than tracks.
 */
#include "cadentia/enrich/enrich_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cadentia/enrich/enrichment_data.hpp"
#include "enrich_test_support.hpp"

namespace cadentia::enrich {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(EnrichStore, AbsentFilesLoadEmptyAndAnEmptyMapIsWrittenInFourLines) {
  TempDir dir;
  const EnrichStore store(dir.path() / "lastfm");
  // A missing file is a normal first run, not an error. The save below then creates the folder as
  // well as the file.
  EXPECT_TRUE(store.load_artists()->empty());
  ASSERT_TRUE(store.save_artists({}));
  // The text is compared in full, so the indentation and the lack of a final newline are part of
  // the format.
  EXPECT_EQ(read_file(dir.path() / "lastfm/artists.json"), "{\n  \"enrich_version\": 1,\n  \"entries\": {}\n}");
  EXPECT_TRUE(store.load_artists()->empty());
}

TEST(EnrichStore, RoundTripsEntriesInByteOrderWithEveryField) {
  TempDir dir;
  const EnrichStore store(dir.path());
  ArtistMap artists;
  // The keys sort by byte value, where capitals come before small letters: "Abba", "Zed", "abba".
  // They are inserted in another order to show that the file does not depend on it.
  artists["abba"].queried_name = "abba";
  artists["Zed"].queried_name = "Zed\t\"é\"";
  // The values are positional and fill all eleven fields, the same number the array form of an
  // artist must have.
  artists["Abba"] = ArtistEnrich{"Abba", "ABBA", 10, -2, "m", "u", {"pop"}, {"x"}, true, false, std::nullopt};
  ASSERT_TRUE(store.save_artists(artists));
  const std::string text = read_file(dir.path() / "artists.json");
  EXPECT_LT(text.find("\"Abba\""), text.find("\"Zed\""));
  EXPECT_LT(text.find("\"Zed\""), text.find("\"abba\""));
  EXPECT_NE(text.find(R"("queried_name": "Zed\t\"é\"")"), std::string::npos);
  // An empty optional is written as null, not left out.
  EXPECT_NE(text.find("\"correction\": null"), std::string::npos);
  auto loaded = store.load_artists();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->size(), 3u);
  EXPECT_EQ(loaded->at("Abba").listeners, 10);
  EXPECT_EQ(loaded->at("Abba").tags, std::vector<std::string>{"pop"});
  EXPECT_EQ(loaded->at("Zed").queried_name, "Zed\t\"é\"");

  TrackMap tracks;
  tracks["h"].similar = {{"B", "S", 0.85f}, {"C", "T", std::numeric_limits<float>::quiet_NaN()}};
  tracks["h"].failed = true;
  tracks["h"].reason = "track.getInfo returned no data";
  ASSERT_TRUE(store.save_tracks(tracks));
  // The weight is written in its short float form; widened to double it would read 0.8500000238.
  EXPECT_NE(read_file(dir.path() / "tracks.json").find("\"match_weight\": 0.85"), std::string::npos);
  auto reloaded = store.load_tracks();
  ASSERT_TRUE(reloaded) << reloaded.error().message();  // a weight that is not finite is stored as 0
  EXPECT_EQ(reloaded->at("h").similar[1].match_weight, 0.0f);
  EXPECT_EQ(reloaded->at("h").reason, "track.getInfo returned no data");
}

TEST(EnrichStore, ReadsLenientlyWhereAllowed) {
  TempDir dir;
  const EnrichStore store(dir.path());
  // Another version number, unknown members at any depth and a null count are all accepted, and a
  // track may lack queried_name, which an artist may not. A record may also be an array that gives
  // its fields by position: in "b" the second value is the url and the fourth the listeners.
  write_file(dir.path() / "tracks.json",
             R"({"extra": {"deep": [1, {"x": null}]}, "enrich_version": 7, "entries": {
                 "a": {"fetched": true, "unknown": 1, "listeners": null},
                 "b": [null, "u", null, 5, null, null, null, null, null, null, null, [], [], true],
                 "a": {"fetched": false}}} )");
  auto tracks = store.load_tracks();
  ASSERT_TRUE(tracks) << tracks.error().message();
  EXPECT_FALSE(tracks->at("a").fetched);  // the later key wins
  EXPECT_EQ(tracks->at("b").url, "u");
  EXPECT_EQ(tracks->at("b").listeners, 5);
  EXPECT_FALSE(tracks->at("b").failed);
}

TEST(EnrichStore, RefusesDamagedFilesWholeWithThePathAndTheFault) {
  struct Case {
    const char* name;
    std::string text;
    std::string detail_start;
  };
  // A repeated member of the outer object is refused here, though a repeated key inside entries is
  // accepted above. A count written as 12.0 is refused even though its value is whole.
  const Case cases[] = {
      {"missing queried_name", R"({"enrich_version": 1, "entries": {"a": {"fetched": true}}})",
       "missing field `queried_name`"},
      {"missing fetched", R"({"enrich_version": 1, "entries": {"a": {"queried_name": "a"}}})",
       "missing field `fetched`"},
      {"missing entries", R"({"enrich_version": 1})", "missing field `entries`"},
      {"duplicate member", R"({"enrich_version": 1, "enrich_version": 1, "entries": {}})",
       "duplicate field `enrich_version`"},
      {"float count", R"({"enrich_version": 1, "entries": {"a": {"queried_name": "a", "fetched": true, "listeners": 12.0}}})",
       "invalid type"},
      {"trailing text", R"({"enrich_version": 1, "entries": {}} x)", "trailing characters"},
      {"wrong record type", R"({"enrich_version": 1, "entries": {"a": 5}})", "invalid type: integer `5`, expected struct ArtistEnrich"},
      {"short array", R"({"enrich_version": 1, "entries": {"a": ["a"]}})", "invalid length 1, expected struct ArtistEnrich with 11 elements"},
  };
  TempDir dir;
  const EnrichStore store(dir.path());
  const std::string path = (dir.path() / "artists.json").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path() / "artists.json", c.text);
    auto loaded = store.load_artists();
    ASSERT_FALSE(loaded);
    // Each message is path, fault and position. Only the part up to the fault is compared exactly;
    // the position is just checked for its presence.
    const std::string prefix = "enrich error: parse " + path + ": " + c.detail_start;
    EXPECT_EQ(loaded.error().message().substr(0, prefix.size()), prefix);
    EXPECT_NE(loaded.error().message().find(" at line "), std::string::npos);
  }
}

TEST(EnrichStore, ReportsUnreadableFilesAsIoErrors) {
  TempDir dir;
  const EnrichStore store(dir.path());
  // A folder with the file's name exists but cannot be read as a file, so it must not pass for an
  // absent cache.
  std::filesystem::create_directories(dir.path() / "albums.json");
  auto folder = store.load_albums();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message().substr(0, 10), "io error: ");
  // These two bytes cannot occur in UTF-8. The text is checked before it is parsed, which makes
  // this an io error and not a parse error.
  write_file(dir.path() / "tracks.json", "\xff\xfe");
  auto binary = store.load_tracks();
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error().message(),
            "io error: cannot read " + (dir.path() / "tracks.json").string() + ": stream did not contain valid UTF-8");
}

TEST(EnrichStore, SaveLeavesNoTemporaryFileBehind) {
  TempDir dir;
  // Two folder levels are missing here, and saving creates both.
  const EnrichStore store(dir.path() / "a" / "lastfm");
  ASSERT_TRUE(store.save_albums({{"A|B", AlbumEnrich{}}}));
  std::vector<std::string> names;
  // filename() returns a path, which converts to std::string on POSIX systems. Listing the whole
  // folder catches a leftover under any name.
  for (const auto& entry : std::filesystem::directory_iterator(store.dir())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"albums.json"});
}

// load has three outcomes: an error, success without a value when the cache folder is missing, and
// success with data. The folder alone, with no files in it, is enough for the last one.
TEST(EnrichmentData, TellsNoCacheFromAnEmptyOneAndCountsEntriesWithData) {
  TempDir dir;
  auto none = EnrichmentData::load(dir.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  std::filesystem::create_directories(dir.path() / ".cadentia/lastfm");
  auto empty = EnrichmentData::load(dir.path());
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_EQ((*empty)->artists_present(), 0u);

  const EnrichStore store = EnrichStore::of_library(dir.path());
  // Default entries count as fetched and not failed, so "a" has data as it stands. "b" failed and
  // "c" was not fetched, which leaves a count of 1.
  ArtistMap artists{{"a", {}}, {"b", {}}, {"c", {}}};
  artists["b"].failed = true;
  artists["c"].fetched = false;
  ASSERT_TRUE(store.save_artists(artists));
  auto data = EnrichmentData::load(dir.path());
  ASSERT_TRUE(data && data->has_value());
  EXPECT_EQ((*data)->artists_present(), 1u);
  EXPECT_EQ((*data)->tracks_present(), 0u);

  // One damaged file fails the whole load, although artists.json can still be read.
  write_file(store.dir() / "tracks.json", "{");
  auto damaged = EnrichmentData::load(dir.path());
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().message().find("tracks.json"), std::string::npos);
}

}  // namespace
}  // namespace cadentia::enrich
