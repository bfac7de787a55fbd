/*
 * Runs enrich_library_with against small libraries written to a temporary folder and checks the
 * report, the saved caches, the progress events and the requests made. write_library stores
 * analysis records and their index, the run derives artists, tracks and albums from the tags, and
 * a scripted FakeApi answers the lookups. The kinds are handled in that order, and what is saved
 * for one kind survives a later failure. Several tests run twice on one folder, since the second
 * run depends on what the first one left on disk.
 */
#include "cadentia/enrich/enrich_run.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cadentia/enrich/enrich_store.hpp"
#include "cadentia/enrich/http_client.hpp"
#include "cadentia/enrich/progress_file.hpp"
#include "cadentia/enrich/run_lock.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/freshness.hpp"
#include "enrich_test_support.hpp"

namespace cadentia::enrich {
namespace {

using testing::FakeApi;
using testing::TempDir;

// Members are in the order artist, title, album, which the positional initialisers in the tests
// rely on; record::TagsDto takes the title first.
struct Tags {
  std::optional<std::string> artist, title, album;
};

// A record that the records loader takes as fresh for the default features.
record::AnalysisRecord fresh_record(int n, const std::optional<Tags>& tags) {
  record::AnalysisRecord r;
  // The number is padded to 64 hex digits, so each track of a library gets its own hash and its
  // own record.
  r.source.content_hash = fmt::format("{:064x}", n);
  r.source.hash_kind = "mp3-audio-v1";
  r.source.path = fmt::format("t{}.mp3", n);
  r.source.format = "mp3";
  if (tags) r.tags = record::TagsDto{tags->title, tags->artist, tags->album, {}, {}, {}, {}};
  auto& p = r.analysis.provenance;
  // Freshness depends on the provenance and version values from here on, so they have to move
  // together with what the loader expects; a stale record would leave the run with nothing to
  // derive.
  p.schema_version = 7;
  p.mode = "playlist";
  p.requested_features = scan::normalized_features(scan::default_features());
  p.vocalness_model_id = "tymbra-vocalness-v2";
  p.aggression_model_id = "aggression-rank-v3-sr22050";
  auto& a = r.analysis;
  a.embedding_version = 2;
  a.aggression_confidence = a.aggression_forcefulness = a.aggression_harshness = 0.5f;
  a.aggression_tension = a.aggression_rhythm = 0.5f;
  return r;
}

// Tracks are numbered from 1, so tracks[0] becomes t1.mp3, and nullopt makes a record without
// tags. The function returns void because gtest's fatal assertions need that.
void write_library(const std::filesystem::path& root, const std::vector<std::optional<Tags>>& tracks) {
  const scan::cache::Cache cache(root);
  scan::cache::IndexEntries index;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const auto record = fresh_record(static_cast<int>(i + 1), tracks[i]);
    ASSERT_TRUE(cache.save_record(record));
    // The index leads from the path to the content hash under which the record was saved, so both
    // must come from the same record.
    index[record.source.path] = scan::cache::IndexEntry{0, 0, record.source.content_hash};
  }
  ASSERT_TRUE(cache.save_index(index));
}

// One answer is enough for any number of artists, because FakeApi repeats the last answer in its
// queue.
const char* kArtistInfo = R"({"artist": {"name": "X"}})";

// Even with nothing to look up, the run writes all three cache files and leaves its progress at
// "done" with a total of 0.
TEST(EnrichRun, ALibraryWithoutRecordsWritesEmptyCachesAndEndsAtDone) {
  TempDir dir;
  FakeApi api;
  auto report = enrich_library_with(dir.path(), {}, api);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->artists_fetched + report->tracks_fetched + report->albums_fetched, 0u);
  EXPECT_TRUE(api.calls.empty());
  for (const char* name : {"artists.json", "tracks.json", "albums.json"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".cadentia/lastfm" / name)) << name;
  }
  const auto progress = load_enrich_progress(dir.path());
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->kind, "done");
  EXPECT_EQ(progress->total, 0u);
}

TEST(EnrichRun, DerivesEntitiesLooksThemUpOnceAndCountsSkipsNextTime) {
  TempDir dir;
  // Track 1 gives artist "Kestrel Lane" once trimmed, a title and an album. Track 2 has a blank
  // title and repeats that artist and album, so it adds nothing. Track 3 differs in case and
  // counts as new throughout. Track 4 has no tags and yields only "Unknown Artist". That makes 3
  // artists, 2 tracks and 2 albums.
  write_library(dir.path(), {Tags{" Kestrel Lane ", "Tidal Rooms", "Rooms"}, Tags{"Kestrel Lane", " ", "Rooms"},
                             Tags{"KESTREL LANE", "Other", "Rooms"}, std::nullopt});
  FakeApi api;
  api.answer("artist.getInfo", kArtistInfo).answer("track.getInfo", R"({"track": {}})");
  api.answer("album.getInfo", R"({"album": {}})");
  std::vector<EnrichProgress> events;
  auto report = enrich_library_with(dir.path(), {std::nullopt, [&](const EnrichProgress& e) { events.push_back(e); }, nullptr}, api);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->artists_fetched, 3u);  // Kestrel Lane, KESTREL LANE, Unknown Artist
  EXPECT_EQ(report->tracks_fetched, 2u);
  EXPECT_EQ(report->albums_fetched, 2u);
  EXPECT_EQ(report->tracks_failed, 0u);
  // Each kind counts from 1 up to its own total, and a kind is finished before the next one
  // starts.
  const std::vector<EnrichProgress> expected{{EnrichKind::kArtist, 1, 3}, {EnrichKind::kArtist, 2, 3},
                                             {EnrichKind::kArtist, 3, 3}, {EnrichKind::kTrack, 1, 2},
                                             {EnrichKind::kTrack, 2, 2},  {EnrichKind::kAlbum, 1, 2},
                                             {EnrichKind::kAlbum, 2, 2}};
  EXPECT_EQ(events, expected);
  const auto albums = EnrichStore::of_library(dir.path()).load_albums();
  ASSERT_TRUE(albums);
  EXPECT_EQ(albums->count("Kestrel Lane|Rooms"), 1u);
  EXPECT_EQ(albums->count("KESTREL LANE|Rooms"), 1u);
  const auto artists = EnrichStore::of_library(dir.path()).load_artists();
  EXPECT_EQ(artists->count("Unknown Artist"), 1u);

  // The API could still answer, so an empty call list shows that the second run took everything
  // from the cache.
  api.calls.clear();
  auto again = enrich_library_with(dir.path(), {}, api);
  ASSERT_TRUE(again);
  EXPECT_TRUE(api.calls.empty());
  EXPECT_EQ(again->artists_fetched, 0u);
  EXPECT_EQ(again->artists_skipped, 3u);
  EXPECT_EQ(again->tracks_skipped, 2u);
  EXPECT_EQ(again->albums_skipped, 2u);
}

TEST(EnrichRun, AnsweredFailuresStayButUnansweredLookupsAreRetried) {
  TempDir dir;
  write_library(dir.path(), {Tags{"A", std::nullopt, std::nullopt}, Tags{"B", std::nullopt, std::nullopt}});
  FakeApi api;  // "A" is not found on Last.fm; "B" meets an outage
  // The queue is consumed in lookup order, so A has to come before B: A gets "not found" and B
  // gets the outage.
  api.queue("artist.getInfo", ApiAnswer::not_found()).queue("artist.getInfo", ApiAnswer::unavailable());
  auto first = enrich_library_with(dir.path(), {}, api);
  ASSERT_TRUE(first);
  // Both lookups count as fetched and as failed, but only A's is an answer worth keeping. B is
  // left out of the file, which is what makes the next run ask for it again.
  EXPECT_EQ(first->artists_fetched, 2u);
  EXPECT_EQ(first->artists_failed, 2u);
  auto artists = EnrichStore::of_library(dir.path()).load_artists();
  ASSERT_EQ(artists->size(), 1u);
  EXPECT_EQ(artists->at("A").reason, "artist.getInfo returned no data");

  FakeApi recovered;
  recovered.answer("artist.getInfo", kArtistInfo);
  auto second = enrich_library_with(dir.path(), {}, recovered);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->artists_fetched, 1u);
  EXPECT_EQ(second->artists_skipped, 1u);
  // The first request of the second run is already for B, since A's stored failure is skipped.
  EXPECT_EQ(recovered.calls[0].params[0].second, "B");

  // Clearing fetched makes a stored entry due again. The third run looks A up once more, and the
  // good answer replaces the failure.
  auto edited = EnrichStore::of_library(dir.path()).load_artists();
  (*edited)["A"].fetched = false;
  ASSERT_TRUE(EnrichStore::of_library(dir.path()).save_artists(*edited));
  auto third = enrich_library_with(dir.path(), {}, recovered);
  EXPECT_EQ(third->artists_fetched, 1u);
  EXPECT_FALSE(EnrichStore::of_library(dir.path()).load_artists()->at("A").failed);
}

TEST(EnrichRun, AnUnreachableApiEndsTheRunAfterAFewLookups) {
  TempDir dir;
  std::vector<std::optional<Tags>> tracks;
  for (const char* artist : {"A", "B", "C", "D", "E", "F"}) tracks.push_back(Tags{artist, std::nullopt, std::nullopt});
  write_library(dir.path(), tracks);
  FakeApi api;  // A is answered, then nothing answers at all
  // A takes the first answer; the unreachable one is last in the queue and so repeats for every
  // artist after A.
  api.answer("artist.getInfo", kArtistInfo).queue("artist.getInfo", ApiAnswer::unreachable("Couldn't connect to server"));
  auto report = enrich_library_with(dir.path(), {}, api);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "enrich error: the Last.fm API cannot be reached: Couldn't connect to server");
  // B, C and D each cost one request and the third miss in a row ends the run, 2 + 3 = 5, so E and
  // F are not tried.
  EXPECT_EQ(api.calls.size(), 5u);  // A's two requests, then three lookups without an answer
  EXPECT_EQ(EnrichStore::of_library(dir.path()).load_artists()->size(), 1u);

  // Over the real client: a loopback listener that never answers ends the run at once.
  testing::SilentListener listener;
  ClientSettings settings;
  settings.endpoint = listener.endpoint();
  settings.time_limit = std::chrono::milliseconds(100);
  settings.pause = std::chrono::milliseconds(0);
  // A is already in the cache, so this run begins with B. With a limit of 100 ms per request, a
  // few timeouts stay far below the five seconds allowed further down.
  LastfmHttpClient client("key", settings);
  const auto started = std::chrono::steady_clock::now();
  auto lost = enrich_library_with(dir.path(), {}, client);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "enrich error: the Last.fm API cannot be reached: Timeout was reached");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(EnrichRun, ACancelledRunStopsBeforeItsNextLookup) {
  TempDir dir;
  write_library(dir.path(), {Tags{"A", std::nullopt, std::nullopt}, Tags{"B", std::nullopt, std::nullopt}});
  FakeApi api;
  api.answer("artist.getInfo", kArtistInfo);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared between the options and this test. The callback sets it at the first
  // progress event, and the run sees it before B's lookup begins.
  const EnrichOptions options{std::nullopt, [&](const EnrichProgress&) { cancel->store(true); }, cancel};
  auto report = enrich_library_with(dir.path(), options, api);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "enrich error: enrichment cancelled");
  EXPECT_EQ(api.calls.size(), 2u);  // A's lookup only
  // Cancelling ends the run with an error, yet the artist answered so far is still saved.
  EXPECT_EQ(EnrichStore::of_library(dir.path()).load_artists()->size(), 1u);
}

TEST(EnrichRun, AnUnusableCacheFolderIsNamedInTheError) {
  TempDir dir;
  write_library(dir.path(), {Tags{"A", std::nullopt, std::nullopt}});
  const std::filesystem::path folder = EnrichStore::of_library(dir.path()).dir();
  // A plain file takes the place of the cache folder, so the folder cannot be created and the run
  // ends before its first request.
  testing::write_file(folder, "not a folder");
  FakeApi api;
  auto report = enrich_library_with(dir.path(), {}, api);
  ASSERT_FALSE(report);
  // Only the start is compared, because the system's own wording follows the path.
  EXPECT_TRUE(report.error().message().starts_with("io error: cannot create folder " + folder.string() + ": "))
      << report.error().message();
  EXPECT_TRUE(api.calls.empty());
}

TEST(EnrichRun, ARejectedKeyEndsTheRunAndKeepsWhatWasAnswered) {
  TempDir dir;
  write_library(dir.path(), {Tags{"A", "T", std::nullopt}, Tags{"B", std::nullopt, std::nullopt}});
  FakeApi api;
  // One refusal ends the run, unlike an outage, which is tolerated for a few lookups. The run
  // stops at B, so the track "T" is never reached and the progress file still says "artist".
  api.answer("artist.getInfo", kArtistInfo).queue("artist.getInfo", ApiAnswer::key_rejected());
  auto report = enrich_library_with(dir.path(), {}, api);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(),
            "enrich error: Last.fm refused the API key (invalid or suspended); check LASTFM_API_KEY");
  EXPECT_EQ(EnrichStore::of_library(dir.path()).load_artists()->size(), 1u);
  EXPECT_EQ(load_enrich_progress(dir.path())->kind, "artist");
}

// Notes how many entries artists.json holds at each artist lookup.
class SaveWatchingApi : public FakeApi {
 public:
  explicit SaveWatchingApi(std::filesystem::path file) : file_(std::move(file)) {}
  ApiAnswer call(std::string_view method, std::span<const ApiParam> params) override {
    if (method == "artist.getInfo") {
      // The file is read before the call is passed on, so the count shows what was saved before
      // this lookup. A file that does not exist yet loads as an empty map and gives 0.
      const auto entries = EnrichStore(file_.parent_path()).load_artists();
      seen_on_disk.push_back(entries ? entries->size() : 0);
    }
    // Forwarding keeps the scripted answers and the call record of the base class working.
    return FakeApi::call(method, params);
  }
  std::vector<std::size_t> seen_on_disk;

 private:
  std::filesystem::path file_;
};

// With 60 artists, the save after the 25th shows up at the 26th lookup, index 25, and the save
// after the 50th at index 50. The last ten are written when the kind ends, which only the final
// load can see.
TEST(EnrichRun, SavesEveryTwentyFiveEntities) {
  TempDir dir;
  std::vector<std::optional<Tags>> tracks;
  for (int i = 0; i < 60; ++i) tracks.push_back(Tags{fmt::format("Artist {:02}", i), std::nullopt, std::nullopt});
  write_library(dir.path(), tracks);
  SaveWatchingApi api(dir.path() / ".cadentia/lastfm/artists.json");
  api.answer("artist.getInfo", kArtistInfo);
  ASSERT_TRUE(enrich_library_with(dir.path(), {}, api));
  ASSERT_EQ(api.seen_on_disk.size(), 60u);
  // seen_on_disk[i]: entries in the file when the (i+1)th artist is looked up.
  EXPECT_EQ(api.seen_on_disk[24], 0u);
  EXPECT_EQ(api.seen_on_disk[25], 25u);
  EXPECT_EQ(api.seen_on_disk[49], 25u);
  EXPECT_EQ(api.seen_on_disk[50], 50u);
  EXPECT_EQ(api.seen_on_disk[59], 50u);
  EXPECT_EQ(EnrichStore::of_library(dir.path()).load_artists()->size(), 60u);
}

TEST(EnrichRun, ASecondRunOnTheSameLibraryIsRefused) {
  TempDir dir;
  write_library(dir.path(), {Tags{"A", std::nullopt, std::nullopt}});
  // The lock must stay in scope until the run has returned, as the refusal depends on it being
  // held. It works within one process too, since the test and the run share one.
  auto held = RunLock::acquire(dir.path() / ".cadentia/lastfm");
  ASSERT_TRUE(held);
  FakeApi api;
  auto report = enrich_library_with(dir.path(), {}, api);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(),
            "enrich error: another Last.fm enrichment of this library is running; try again when it has finished");
  EXPECT_TRUE(api.calls.empty());
}

TEST(EnrichRun, ADamagedCacheFileEndsTheRunAfterTheKindsBeforeIt) {
  TempDir dir;
  write_library(dir.path(), {Tags{"A", "T", std::nullopt}});
  // tracks.json is read only when its kind begins, so artist A is looked up and saved before the
  // damage is met.
  testing::write_file(dir.path() / ".cadentia/lastfm/tracks.json", "[");
  FakeApi api;
  api.answer("artist.getInfo", kArtistInfo);
  auto report = enrich_library_with(dir.path(), {}, api);
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().message().find("tracks.json"), std::string::npos);
  EXPECT_EQ(EnrichStore::of_library(dir.path()).load_artists()->size(), 1u);
}

}  // namespace
}  // namespace cadentia::enrich
