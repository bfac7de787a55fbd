/*
 * Checks how loosely typed JSON answers become integers, names, tags and weights, and how the
 * artist, track and album lookups build entries from them. Each lookup test scripts a FakeApi by
 * method name, runs one lookup, then reads the verdict, the entry and at times the recorded calls.
 * The verdict tells whether the main request was answered at all; a definite verdict can still
 * carry an entry marked failed, with a reason. The second request, for top tags or similar tracks,
 * adds to the entry and does not change the verdict.
 */
#include "cadentia/enrich/lookups.hpp"

#include <gtest/gtest.h>

#include "cadentia/enrich/answer_readers.hpp"
#include "enrich_test_support.hpp"

namespace cadentia::enrich {
namespace {

using testing::FakeApi;
using testing::parse;

TEST(AnswerReaders, OptIntReadsIntegersAndDigitStringsOnly) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> expected;
  };
  // An empty brace pair in the second place is an empty optional: the input must give no value,
  // which is not the same as 0.
  const Case cases[] = {
      {"12", 12},           {"-7", -7},          {"\" 1234 \"", 1234}, {"\"+5\"", 5},
      {"\"-5\"", -5},       {"\"1,234\"", {}},   {"\"12.5\"", {}},     {"12.0", {}},
      {"1e3", {}},          {"\"\"", {}},        {"\"+\"", {}},        {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", {}}, {"\"9223372036854775808\"", {}}, {"true", {}}, {"null", {}},
      {"[1]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto value = parse(c.json);
    EXPECT_EQ(opt_int(&value), c.expected);
  }
  EXPECT_EQ(opt_int(nullptr), std::nullopt);
}

TEST(AnswerReaders, TagsAreLowerCasedAndListsMayBeSingleObjects) {
  const auto tags = parse(R"({"tag": [{"name": " Rock ", "count": 3}, {"name": "ROCK"}, {"count": 1},
                                      {"name": "  "}, "x", {"name": "ΟΔΟΣ"}, {"name": "İstanbul"}]})");
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> expected_pairs{
      {"rock", 3}, {"rock", std::nullopt}, {"οδος", std::nullopt}, {"i̇stanbul", std::nullopt}};
  // The pairs keep both spellings of rock, since their counts differ; the plain name list below
  // merges them at the first one's place.
  EXPECT_EQ(tag_pairs(&tags), expected_pairs);
  EXPECT_EQ(tag_names_unfiltered(&tags), (std::vector<std::string>{"rock", "οδος", "i̇stanbul"}));
  // A list of one may arrive as the bare object, so an object is read as a list with one member. A
  // bare string is not, and gives no names.
  const auto single = parse(R"({"name": "Kestrel Lane"})");
  EXPECT_EQ(collect_names(&single), std::vector<std::string>{"Kestrel Lane"});
  const auto not_a_list = parse(R"("Kestrel Lane")");
  EXPECT_TRUE(collect_names(&not_a_list).empty());
}

// A weight that is absent, not numeric or not finite becomes 0. The text 1e39 fits a double but is
// above the largest float, about 3.4e38, so it has to be caught after or during narrowing, while
// 1e999 is too large for a double as well.
TEST(AnswerReaders, MatchWeightIsAlwaysFinite) {
  struct Case {
    const char* json;
    float expected;
  };
  const Case cases[] = {{"\"0.85\"", 0.85f}, {"0.5", 0.5f},     {"\" 1 \"", 1.0f}, {"\"abc\"", 0.0f},
                        {"\"nan\"", 0.0f},   {"\"inf\"", 0.0f}, {"\"1e999\"", 0.0f}, {"\"1e39\"", 0.0f},
                        {"null", 0.0f},      {"true", 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto value = parse(c.json);
    EXPECT_EQ(match_weight_of(&value), c.expected);
  }
  EXPECT_EQ(match_weight_of(nullptr), 0.0f);
}

// The tags of the main answer come first and need no count. Of the top tags, rock is already
// there, shoegaze passes with exactly 10, pop misses with 9, and folk has no count and is left
// out.
TEST(FetchArtist, MapsInfoAndAddsTopTagsOfCountTenOrMore) {
  FakeApi api;
  api.answer("artist.getInfo", R"({"artist": {"name": "Kestrel Lane", "mbid": " m1 ", "url": "",
      "stats": {"listeners": "1200", "playcount": 99},
      "tags": {"tag": [{"name": "Rock"}, {"name": "Indie"}]},
      "similar": {"artist": {"name": "Tidal"}}}})");
  api.answer("artist.getTopTags", R"({"toptags": {"tag": [{"name": "rock", "count": 100},
      {"name": "Shoegaze", "count": 10}, {"name": "pop", "count": 9}, {"name": "folk"}]}})");
  const auto looked = fetch_artist(api, "kestrel lane");
  ASSERT_EQ(looked.verdict, Verdict::kDefinite);
  const ArtistEnrich& e = looked.entry;
  EXPECT_EQ(e.queried_name, "kestrel lane");
  EXPECT_EQ(e.correction, std::nullopt);  // only the letter case differs
  EXPECT_EQ(e.mbid, "m1");
  // An empty string counts as no value, and the mbid above loses its outer spaces.
  EXPECT_EQ(e.url, std::nullopt);
  EXPECT_EQ(e.listeners, 1200);
  EXPECT_EQ(e.playcount, 99);
  EXPECT_EQ(e.tags, (std::vector<std::string>{"rock", "indie", "shoegaze"}));
  EXPECT_EQ(e.similar, std::vector<std::string>{"Tidal"});
  EXPECT_FALSE(e.failed);
  // The size is asserted before the calls are indexed; it also pins one main request and one for
  // the tags.
  ASSERT_EQ(api.calls.size(), 2u);
  // The name goes out as the caller gave it, not in the spelling of the answer.
  EXPECT_EQ(api.calls[0].params, (std::vector<ApiParam>{{"artist", "kestrel lane"}}));
  EXPECT_EQ(api.calls[1].method, "artist.getTopTags");
}

TEST(FetchArtist, KeepsACorrectionAndRecordsFailuresWithTheirReason) {
  FakeApi corrected;
  corrected.answer("artist.getInfo", R"({"artist": {"name": "Kestrel Lane"}})");
  // The name in the answer differs by more than letter case, so it is kept as a correction.
  EXPECT_EQ(fetch_artist(corrected, "Kestrl Lane").entry.correction, "Kestrel Lane");

  FakeApi not_found;  // every method answers "not found"
  // The tags are still asked for when the main request finds nothing, and the failed entry keeps
  // them. This answer also uses the single-object form of the list.
  not_found.answer("artist.getTopTags", R"({"toptags": {"tag": {"name": "Rock", "count": 10}}})");
  const auto failed = fetch_artist(not_found, "Nobody");
  EXPECT_EQ(failed.verdict, Verdict::kDefinite);
  EXPECT_TRUE(failed.entry.failed);
  EXPECT_EQ(failed.entry.reason, "artist.getInfo returned no data");
  EXPECT_EQ(failed.entry.tags, std::vector<std::string>{"rock"});

  // An answer that has data but lacks the expected member gets its own reason, apart from the one
  // for no data.
  FakeApi wrong_shape;
  wrong_shape.answer("artist.getInfo", "[1]");
  EXPECT_EQ(fetch_artist(wrong_shape, "A").entry.reason, "artist.getInfo returned no `artist`");

  // The member only has to be present: a string in place of the object gives an entry that is not
  // failed and holds little more than the queried name.
  FakeApi string_artist;
  string_artist.answer("artist.getInfo", R"({"artist": "A"})");
  const auto empty = fetch_artist(string_artist, "A");
  EXPECT_FALSE(empty.entry.failed);
  EXPECT_EQ(empty.entry.queried_name, "A");
}

// An unavailable service, an unreachable one and a rejected key each give a verdict of their own,
// and none of them is definite. Only the main request decides this, so the same trouble in a
// second request leaves the verdict definite.
TEST(Lookups, OnlyDefiniteAnswersMayBeStored) {
  FakeApi down;
  down.queue("artist.getInfo", ApiAnswer::unavailable());
  EXPECT_EQ(fetch_artist(down, "A").verdict, Verdict::kRetryLater);
  EXPECT_EQ(down.calls.size(), 1u);  // nothing more is asked when the main request got no answer

  FakeApi unreachable;
  unreachable.queue("artist.getInfo", ApiAnswer::unreachable("Timeout was reached"));
  const auto lost = fetch_artist(unreachable, "A");
  EXPECT_EQ(lost.verdict, Verdict::kUnreachable);
  EXPECT_EQ(lost.unreachable_reason, "Timeout was reached");

  // A failed second request is silent: the entry keeps what the main request gave.
  FakeApi similar_down;
  similar_down.answer("track.getInfo", R"({"track": {"name": "T"}})");
  similar_down.queue("track.getSimilar", ApiAnswer::unavailable());
  const auto track = fetch_track(similar_down, "A", "T");
  EXPECT_EQ(track.verdict, Verdict::kDefinite);
  EXPECT_EQ(track.entry.lastfm_title, "T");
  EXPECT_TRUE(track.entry.similar.empty());
  FakeApi tags_lost;
  tags_lost.answer("artist.getInfo", R"({"artist": {"name": "A", "url": "u"}})");
  tags_lost.queue("artist.getTopTags", ApiAnswer::unreachable("Timeout was reached"));
  const auto artist = fetch_artist(tags_lost, "A");
  EXPECT_EQ(artist.verdict, Verdict::kDefinite);
  EXPECT_EQ(artist.entry.url, "u");

  // The verdict belongs to the single lookup: after the rejected artist request, the album lookup
  // on the same api is still definite.
  FakeApi rejected;
  rejected.answer("album.getInfo", R"({"album": {}})");
  rejected.queue("artist.getInfo", ApiAnswer::key_rejected());
  EXPECT_EQ(fetch_artist(rejected, "A").verdict, Verdict::kKeyRejected);
  EXPECT_EQ(fetch_album(rejected, "A", "B").verdict, Verdict::kDefinite);
}

TEST(FetchTrack, MapsInfoAndSimilarTracks) {
  FakeApi api;
  // Numbers arrive both as JSON integers and as strings, and the album position sits one level
  // deeper, under @attr.
  api.answer("track.getInfo", R"({"track": {"name": "Tidal Rooms", "mbid": "t1", "url": "u", "duration": "215000",
      "listeners": 5, "playcount": "6", "artist": {"name": "Kestrel Lane"},
      "album": {"title": "Rooms", "mbid": "a1", "url": "au", "@attr": {"position": "3"}},
      "toptags": {"tag": [{"name": "Dream Pop"}]}}})");
  // Five tracks go in and four come out. S4 is dropped because its artist is a string, S3 stays
  // with weight 0, and the repeated S1 is kept, so index 3 is the second S1.
  api.answer("track.getSimilar", R"({"similartracks": {"track": [
      {"name": "S1", "artist": {"name": "B"}, "match": "0.85"},
      {"name": "S2", "artist": {"name": "C"}, "match": 1},
      {"name": "S3", "artist": {"name": "D"}, "match": "nan"},
      {"name": "S4", "artist": "E", "match": 0.5},
      {"name": "S1", "artist": {"name": "B"}}]}})");
  const auto looked = fetch_track(api, "Kestrel Lane", "Tidal Rooms");
  const TrackEnrich& e = looked.entry;
  EXPECT_EQ(e.lastfm_title, "Tidal Rooms");
  EXPECT_EQ(e.duration_ms, 215000);
  EXPECT_EQ(e.listeners, 5);
  EXPECT_EQ(e.playcount, 6);
  EXPECT_EQ(e.lastfm_artist, "Kestrel Lane");
  EXPECT_EQ(e.album_title, "Rooms");
  EXPECT_EQ(e.album_mbid, "a1");
  EXPECT_EQ(e.album_url, "au");
  EXPECT_EQ(e.album_position, 3);
  EXPECT_EQ(e.tags, std::vector<std::string>{"dream pop"});
  ASSERT_EQ(e.similar.size(), 4u);
  EXPECT_EQ(e.similar[0].match_weight, 0.85f);
  EXPECT_EQ(e.similar[1].match_weight, 1.0f);
  EXPECT_EQ(e.similar[2].match_weight, 0.0f);
  EXPECT_EQ(e.similar[3].title, "S1");
  EXPECT_EQ(api.calls[1].params, (std::vector<ApiParam>{{"artist", "Kestrel Lane"}, {"track", "Tidal Rooms"}, {"limit", "10"}}));
}

// A duration of 0 means unknown and gives no value. An album without a title is dropped whole, so
// its mbid and url must not appear alone. None of this marks the entry as failed.
TEST(FetchTrack, LeavesOutUnusableMembers) {
  FakeApi api;
  api.answer("track.getInfo", R"({"track": {"duration": "0", "artist": "Kestrel Lane",
      "album": {"mbid": "a1", "url": "au"}}})");
  const TrackEnrich e = fetch_track(api, "A", "T").entry;
  EXPECT_EQ(e.duration_ms, std::nullopt);
  EXPECT_EQ(e.lastfm_artist, std::nullopt);
  EXPECT_EQ(e.album_title, std::nullopt);
  EXPECT_EQ(e.album_mbid, std::nullopt);
  EXPECT_EQ(e.album_url, std::nullopt);
  EXPECT_FALSE(e.failed);

  FakeApi failed;
  failed.answer("track.getInfo", "{}");
  EXPECT_EQ(fetch_track(failed, "A", "T").entry.reason, "track.getInfo returned no `track`");
}

TEST(FetchAlbum, MapsInfoAndCutsTheWikiSummary) {
  struct Case {
    const char* name;
    std::string summary_json;
    std::optional<std::string> expected;
  };
  std::string long_text;
  // Each character takes two bytes in UTF-8, so the text is 1200 bytes long. The expected 1000
  // bytes are 500 whole characters; a limit of 1000 characters would leave the text uncut and fail
  // the case.
  for (int i = 0; i < 600; ++i) long_text += "é";
  // The summary ends where the link markup begins and loses its trailing spaces. If nothing
  // remains before the markup there is no summary, rather than an empty one.
  const Case cases[] = {
      {"link at the end", R"("Quiet record.  <a href=\"https://x\">Read more</a>")", "Quiet record."},
      {"starts with markup", R"("<a>x</a>")", std::nullopt},
      {"600 characters", "\"" + long_text + "\"", long_text.substr(0, 1000)},
      {"not a string", "5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApi api;
    // The summary is spliced in as raw JSON, which is why the string cases bring their own quotes
    // and the number case has none.
    api.answer("album.getInfo", R"({"album": {"mbid": "b", "listeners": "7", "tags": {"tag": {"name": "Jazz"}},
        "wiki": {"summary": )" + c.summary_json + "}}}");
    const AlbumEnrich e = fetch_album(api, "A", "B").entry;
    EXPECT_EQ(e.wiki_summary, c.expected);
    EXPECT_EQ(e.mbid, "b");
    EXPECT_EQ(e.listeners, 7);
    EXPECT_EQ(e.tags, std::vector<std::string>{"jazz"});
  }
}

// A missing album member fails the entry, while one of the wrong type does not, as with artists.
TEST(FetchAlbum, EmptyObjectFailsButAStringAlbumIsAnEmptyEntry) {
  FakeApi empty;
  empty.answer("album.getInfo", "{}");
  const auto failed = fetch_album(empty, "A", "B");
  EXPECT_TRUE(failed.entry.failed);
  EXPECT_EQ(failed.entry.reason, "album.getInfo returned no `album`");
  FakeApi string_album;
  string_album.answer("album.getInfo", R"({"album": "B"})");
  const auto plain = fetch_album(string_album, "A", "B");
  EXPECT_FALSE(plain.entry.failed);
  EXPECT_EQ(plain.entry.reason, std::nullopt);
  // With nothing scripted, the request itself finds no data, which gives the third outcome.
  FakeApi none;
  EXPECT_EQ(fetch_album(none, "A", "B").entry.reason, "album.getInfo returned no data");
}

}  // namespace
}  // namespace cadentia::enrich
