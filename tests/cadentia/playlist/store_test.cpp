/*
 * Runs the playlist store against temporary folders, from saving through listing, loading,
 * updating and deleting to racing saves. A save turns a name into a free slug and writes two files
 * under it, the playlist and its JSON record; loading, updating and deleting then find the
 * playlist by folder and slug. Most tests save through a helper with fixed entries and a fixed
 * clock, which makes times and totals exact. Several tests finish by looking at the folder's
 * entries, so leftovers of a refused or failed call are noticed too.
 */
#include "cadentia/playlist/store.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "cadentia/curation/types/curated_playlist.hpp"
#include "cadentia/curation/types/report_sample.hpp"
#include "cadentia/playlist/m3u8.hpp"
#include "cadentia/playlist/slug.hpp"
#include "cadentia/playlist/folder_names.hpp"
#include "cadentia/playlist/unprivileged.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "common/json/decode.hpp"

namespace cadentia::playlist {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::read_file;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

// Midnight of that day is 1709164800, and 12:34:56 adds 45296 seconds.
constexpr std::int64_t kLeapDayNoon = 1709210096;  // 2024-02-29T12:34:56Z

// The four durations cover a value that rounds down, one that rounds up from a half, an unknown
// one and a negative one. Tests elsewhere rely on the count and on the rounded total of 301.
PlaylistEntries store_entries() {
  return {{.content_hash = "aa11", .path = "/m/a.mp3", .artist = "Ann", .title = "Dawn", .duration_sec = 200.4f},
          {.content_hash = "bb22", .path = "/m/b.mp3", .duration_sec = 100.5f},
          {.content_hash = "cc33", .path = "/m/c.mp3"},
          {.content_hash = "dd44", .path = "/m/d.mp3", .duration_sec = -5.0f}};
}

// The time is captured by value, so the returned clock stays valid after this call.
UnixClock fixed_clock(std::int64_t at) {
  return [at] { return at; };
}

StoredPlaylist save(const fs::path& dir, std::string_view name, std::int64_t at = kLeapDayNoon) {
  // The three empty arguments after the name are the request, the cypher text and the ids.
  auto stored = save_playlist_inner(dir, name, std::nullopt, std::nullopt, std::nullopt, store_entries(), "/g/music.omb",
                                    std::nullopt, std::nullopt, fixed_clock(at));
  EXPECT_TRUE(stored.has_value()) << stored.error().message();
  // A failed save is reported without ending the test, and the caller gets an empty record whose
  // slug will not match.
  return stored.value_or(StoredPlaylist{});
}


TEST(StoreLifecycle, SlugsAreNeverReused) {
  TempDir dir;
  EXPECT_EQ(save(dir.path(), "Road Trip").slug, "road-trip");
  EXPECT_EQ(save(dir.path(), "Road Trip").slug, "road-trip-2");
  // Names that differ only in case share a base slug, so this save joins the same numbering.
  EXPECT_EQ(save(dir.path(), "road trip").slug, "road-trip-3");

  TempDir hand_edited;
  write_file(hand_edited.path() / "road-trip.meta.json", "{}");
  EXPECT_EQ(save(hand_edited.path(), "Road Trip").slug, "road-trip-2") << "a record alone takes its slug";

  const StoredPlaylist bangs = save(dir.path(), "!!!");
  EXPECT_EQ(bangs.slug, "playlist");
  // The record keeps the name as it was given, even when none of its characters survive in the
  // slug.
  EXPECT_EQ(bangs.meta.name, "!!!");
  EXPECT_EQ(save(dir.path(), "!!!").slug, "playlist-2");
}

TEST(StoreLifecycle, SavedFilesAndRecord) {
  TempDir dir;
  // Neither of these two folders exists yet, so the save has to create both.
  const fs::path folder = dir.path() / "new" / "playlists";
  auto stored = save_playlist_inner(folder, "Road Trip", "a drive", "MATCH (t:Track) RETURN t",
                                    std::vector<std::string>{"aa11"}, store_entries(), "/g/music.omb",
                                    fs::path("/media/stick"), std::nullopt, fixed_clock(kLeapDayNoon));
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(stored->m3u8_path, folder / "road-trip.m3u8");
  EXPECT_EQ(stored->meta_path, folder / "road-trip.meta.json");
  const PlaylistMeta& meta = stored->meta;
  EXPECT_EQ(meta.created_at, "2024-02-29T12:34:56Z");
  EXPECT_EQ(meta.n_tracks, 4u);
  EXPECT_EQ(meta.total_duration_sec, 301) << "200 + 101; unknown and negative durations add nothing";
  EXPECT_EQ(meta.tracks[0], (PlaylistTrackMeta{1, "aa11", "Ann", "Dawn", 200.4f}));
  EXPECT_EQ(meta.tracks[3].position, 4u);
  EXPECT_EQ(meta.graph, "/g/music.omb");
  EXPECT_EQ(meta.copy_to, "/media/stick");
  EXPECT_EQ(meta.request, "a drive");
  EXPECT_EQ(meta.cypher, "MATCH (t:Track) RETURN t");
  // The stored file must equal the text built in memory from the same entries, and the record on
  // disk must decode to the one returned, so the returned value can be used without reading it
  // back.
  EXPECT_EQ(read_file(stored->m3u8_path), m3u8_text(store_entries()));
  EXPECT_EQ(common::json::decode<PlaylistMeta>(read_file(stored->meta_path)).value(), meta);
  EXPECT_EQ(testing::entry_names(folder), (std::set<std::string>{"road-trip.m3u8", "road-trip.meta.json"}));
}

TEST(StoreLifecycle, CreationTimes) {
  // Times before 1970 are clamped to the epoch. The leap day in 2000 tests the 400-year rule, and
  // the last value, 4102444799, is beyond the range of a signed 32-bit integer.
  const std::pair<std::int64_t, const char*> cases[] = {
      {kLeapDayNoon, "2024-02-29T12:34:56Z"},
      {0, "1970-01-01T00:00:00Z"},
      {-86400, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {4102444799, "2099-12-31T23:59:59Z"},
  };
  TempDir dir;
  for (const auto& [at, text] : cases) {
    EXPECT_EQ(save(dir.path(), "t", at).meta.created_at, text);
  }
}

TEST(StoreLifecycle, SaveRefusesNoEntries) {
  TempDir dir;
  const auto empty = save_playlist_inner(dir.path() / "p", "x", std::nullopt, std::nullopt, std::nullopt, {}, "/g",
                                         std::nullopt, std::nullopt);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(),
            "playlist error: refusing to store an empty playlist (no tracks — did the query match anything?)");
  // The empty list is refused before the folder is made.
  EXPECT_FALSE(fs::exists(dir.path() / "p"));

  write_file(dir.path() / "plain", "x");
  // A regular file stands where a parent folder is needed, so creating the folder fails and the
  // error carries its system cause.
  const auto under_file = save_playlist_inner(dir.path() / "plain" / "p", "x", std::nullopt, std::nullopt,
                                              std::nullopt, store_entries(), "/g", std::nullopt, std::nullopt);
  ASSERT_FALSE(under_file.has_value());
  EXPECT_NE(under_file.error().io_source(), nullptr);
}

// The longest slug the store takes is stored, again under its numbered twin, and one byte more
// is refused with the store's limit before anything is made.
TEST(StoreLifecycle, NameLengthIsTheStoresOwnLimit) {
  TempDir dir;
  const std::string longest(kMaxSlugBytes, 'a');
  EXPECT_EQ(save(dir.path(), longest).slug, longest);
  // The limit applies to the slug made from the name, not to the numbered result: with 200 bytes
  // in the base, "-2" makes 202 and is still stored.
  EXPECT_EQ(save(dir.path(), longest).slug, longest + "-2");
  const auto refused = save_playlist_inner(dir.path() / "p", longest + "b", std::nullopt, std::nullopt, std::nullopt,
                                           store_entries(), "/g", std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "playlist error: playlist name too long: its slug has 201 bytes, and the playlist store names files with "
            "slugs of at most 200 bytes");
  EXPECT_FALSE(fs::exists(dir.path() / "p"));
}

std::vector<std::string> slugs_of(const std::vector<PlaylistMeta>& records) {
  std::vector<std::string> slugs;
  for (const auto& r : records) slugs.push_back(r.slug);
  return slugs;
}

TEST(StoreLifecycle, FolderFailuresNameTheirPath) {
  TempDir dir;
  write_file(dir.path() / "plain", "x");
  // Both helpers give an empty optional on success, so an unexpected success cannot match any of
  // the expected messages.
  const auto saved = [](const fs::path& store) {
    const auto stored = save_playlist_inner(store, "Mix", std::nullopt, std::nullopt, std::nullopt, store_entries(),
                                            "/g/music.omb", std::nullopt, std::nullopt, fixed_clock(kLeapDayNoon));
    return stored ? std::optional<std::string>() : stored.error().message();
  };
  const auto listed = [](const fs::path& store) {
    const auto records = list_playlists(store);
    return records ? std::optional<std::string>() : records.error().message();
  };
  const std::string d = dir.path().string();
  EXPECT_EQ(saved(dir.path() / "plain" / "store"), "io error: cannot create " + d + "/plain/store: Not a directory");
  const fs::path shut = testing::read_only_folder(dir.path() / "shut");
  // Permission bits do not hold back a process running as root, so the calls that should be denied
  // go through message_as_unprivileged. The error names the final playlist file, which is what a
  // user would recognise, and not a temporary name.
  EXPECT_EQ(testing::message_as_unprivileged([&] { return saved(shut); }),
            "io error: cannot write " + d + "/shut/mix.m3u8: Permission denied");
  EXPECT_EQ(testing::message_as_unprivileged([&] { return saved(shut / "store"); }),
            "io error: cannot create " + d + "/shut/store: Permission denied");
  const fs::path hidden = dir.path() / "hidden";
  fs::create_directory(hidden);
  // With no permission bits set, even the owner cannot list the folder.
  fs::permissions(hidden, fs::perms::none);
  EXPECT_EQ(testing::message_as_unprivileged([&] { return listed(hidden); }),
            "io error: cannot read " + d + "/hidden: Permission denied");
}

TEST(StoreLifecycle, ListingNewestFirstSkippingUnreadableRecords) {
  TempDir dir;
  // A folder that does not exist is an empty store, not an error, unlike a path that is a regular
  // file, tested at the end.
  EXPECT_TRUE(list_playlists(dir.path() / "absent").value().empty());
  // The entry "b" is saved before "a" with the same time, so the expected order c, a, b shows that
  // ties do not follow the order of saving.
  save(dir.path(), "b", kLeapDayNoon);
  save(dir.path(), "a", kLeapDayNoon);
  save(dir.path(), "c", kLeapDayNoon + 1);
  const std::string whole = read_file(dir.path() / "a.meta.json");
  // Half a record does not parse and must be skipped without failing the whole listing. The other
  // three files hold a complete copy of the record for "a", so only their names can exclude them;
  // if one were listed, "a" would appear twice.
  write_file(dir.path() / "truncated.meta.json", whole.substr(0, whole.size() / 2));
  write_file(dir.path() / "\xff.meta.json", whole);
  write_file(dir.path() / "notes.json", whole);
  write_file(dir.path() / ".a.meta.json.tmp.1", whole);
  const auto listed = list_playlists(dir.path());
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  EXPECT_EQ(slugs_of(*listed), (std::vector<std::string>{"c", "a", "b"}));

  write_file(dir.path() / "plain", "x");
  const auto not_a_folder = list_playlists(dir.path() / "plain");
  ASSERT_FALSE(not_a_folder.has_value());
  EXPECT_NE(not_a_folder.error().io_source(), nullptr);
}

TEST(StoreLifecycle, LoadFailures) {
  TempDir dir;
  save(dir.path(), "Road Trip");
  EXPECT_EQ(load_playlist_meta(dir.path(), "road-trip")->name, "Road Trip");
  write_file(dir.path() / "broken.meta.json", "{\"name\":\"x\"}");
  write_file(dir.path() / "latin.meta.json", "\xe9");
  const std::string folder = dir.path().string();
  // The slug is checked first, so "../etc" is refused as a slug and not looked up as a path. A
  // missing file and one that is not UTF-8 share a message that ends in the cause. The broken file
  // is valid JSON, and its missing slug is reported at the closing brace in column 12.
  const std::pair<const char*, std::string> cases[] = {
      {"../etc", "playlist error: invalid playlist slug '../etc'"},
      {"nope", "playlist error: no stored playlist 'nope' in " + folder + ": No such file or directory"},
      {"latin", "playlist error: no stored playlist 'latin' in " + folder + ": the file is not valid UTF-8"},
      {"broken", "playlist error: parse " + folder + "/broken.meta.json: missing field `slug` at line 1 column 12"},
  };
  for (const auto& [slug, message] : cases) {
    const auto loaded = load_playlist_meta(dir.path(), slug);
    ASSERT_FALSE(loaded.has_value()) << slug;
    EXPECT_EQ(loaded.error().message(), message);
  }
}

TEST(StoreLifecycle, UpdateChangesOnlyTheRequest) {
  TempDir dir;
  auto stored = save_playlist_inner(dir.path(), "Mix", "first words", std::nullopt, std::nullopt, store_entries(),
                                    "/g", std::nullopt, std::nullopt, fixed_clock(kLeapDayNoon));
  ASSERT_TRUE(stored.has_value());
  // The playlist file holds no request, so its bytes must stay the same through both updates.
  const std::string playlist_before = read_file(stored->m3u8_path);

  // Passing no request clears the stored one; it does not mean leaving it as it is.
  const auto cleared = update_playlist_request(dir.path(), "mix", std::nullopt);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
  PlaylistMeta expected = stored->meta;
  expected.request.reset();
  EXPECT_EQ(*cleared, expected);
  EXPECT_NE(read_file(stored->meta_path).find("\"request\": null"), std::string::npos);
  EXPECT_EQ(load_playlist_meta(dir.path(), "mix").value(), expected);

  const auto renamed = update_playlist_request(dir.path(), "mix", "second words");
  ASSERT_TRUE(renamed.has_value());
  expected.request = "second words";
  EXPECT_EQ(load_playlist_meta(dir.path(), "mix").value(), expected);
  EXPECT_EQ(read_file(stored->m3u8_path), playlist_before);
  EXPECT_EQ(testing::entry_names(dir.path()), (std::set<std::string>{"mix.m3u8", "mix.meta.json"}));

  // The argument must already be a slug: "Mix" is refused even though "mix" exists, because no
  // conversion from a name takes place here.
  EXPECT_EQ(update_playlist_request(dir.path(), "Mix", "x").error().message(),
            "playlist error: invalid playlist slug 'Mix'");
  // Updating a slug that is not stored fails and must not create a record.
  EXPECT_FALSE(update_playlist_request(dir.path(), "other", "x").has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "other.meta.json"));
}

TEST(StoreLifecycle, Delete) {
  TempDir dir;
  save(dir.path(), "Mix");
  save(dir.path(), "Mix");
  // Removing the playlist file by hand leaves half of the pair, which delete must still clear
  // away. The second call then finds nothing and returns false, and an invalid slug gives an
  // error, so the three outcomes stay distinct.
  fs::remove(dir.path() / "mix.m3u8");
  EXPECT_EQ(delete_playlist(dir.path(), "mix"), true) << "the record alone is still a stored playlist";
  EXPECT_EQ(delete_playlist(dir.path(), "mix"), false);
  EXPECT_EQ(delete_playlist(dir.path(), "mix-2"), true);
  // Deleting mix-2 had to remove both of its files for the folder to be empty.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(delete_playlist(dir.path(), "-mix").error().message(), "playlist error: invalid playlist slug '-mix'");
}

// The sample is expected to be exportable with a passed audit, since the tests below either break
// one of these or save it as it is.
curation::types::CuratedPlaylist accepted_curation() {
  auto curated = curation::testing::sample_playlist();
  curated.build_input_fingerprint = "fp-7";
  return curated;
}

// Builds one entry per id in the given order, so a test controls what the store compares with the
// audited ids. No files are created at these paths.
PlaylistEntries curated_entries(const std::vector<std::string>& ids) {
  PlaylistEntries entries;
  for (const auto& id : ids) entries.push_back({.content_hash = id, .path = "/m/" + id + ".mp3", .duration_sec = 60.0f});
  return entries;
}

TEST(CuratedSave, RefusesWhatTheAuditDidNotAccept) {
  TempDir dir;
  // Each of the two flags is cleared on its own copy while the other keeps its value, which shows
  // that either one is enough to refuse the save.
  auto not_exportable = accepted_curation();
  not_exportable.exportable = false;
  auto failed_audit = accepted_curation();
  failed_audit.audit.passed = false;
  const std::vector<std::string> ids = accepted_curation().track_ids;
  // This needs sample ids that do not read the same backwards; otherwise the reversed list would
  // match and be accepted.
  const std::vector<std::string> reversed(ids.rbegin(), ids.rend());
  const std::vector<std::string> fewer(ids.begin(), ids.end() - 1);
  struct Case {
    const char* name;
    curation::types::CuratedPlaylist curated;
    std::vector<std::string> entry_ids;
    const char* error;
  };
  const Case cases[] = {
      {"not exportable", not_exportable, ids, "refusing to store a curated playlist that failed its library audit"},
      {"audit failed", failed_audit, ids, "refusing to store a curated playlist that failed its library audit"},
      {"other order", accepted_curation(), reversed, "curated entries do not match the audited track ids and order"},
      {"fewer", accepted_curation(), fewer, "curated entries do not match the audited track ids and order"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stored = save_curated_playlist(dir.path(), "Curated", std::nullopt, c.curated,
                                              curated_entries(c.entry_ids), "/g");
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().message(), std::string("playlist error: ") + c.error);
  }
  // The four refused saves share this folder, so a single check covers them all.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CuratedSave, StoresTheProvenance) {
  TempDir dir;
  const auto curated = accepted_curation();
  const auto stored = save_curated_playlist(dir.path(), "Curated", "for a long night", curated,
                                            curated_entries(curated.track_ids), "/g", fixed_clock(kLeapDayNoon));
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  // The ids in the record come from the curated playlist's own track list, and there is no cypher
  // text or copy target to record.
  EXPECT_EQ(stored->meta.ids, curated.track_ids);
  EXPECT_FALSE(stored->meta.cypher.has_value());
  EXPECT_FALSE(stored->meta.copy_to.has_value());
  EXPECT_EQ(stored->meta.request, "for a long night");
  ASSERT_TRUE(stored->meta.curation.has_value());
  EXPECT_EQ(*stored->meta.curation, (CurationProvenance{.build_input_fingerprint = "fp-7",
                                                        .brief = curated.brief,
                                                        .policy = curated.policy,
                                                        .audit = curated.audit,
                                                        .explanation = curated.explanation,
                                                        .repair_attempts = curated.repair_attempts}));
  // Reading the record back shows that the whole provenance survives the trip through the file.
  EXPECT_EQ(load_playlist_meta(dir.path(), stored->slug).value(), stored->meta);
}

TEST(StoreRaces, ConcurrentSavesOfOneNameNeverOverwrite) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kSaves = 25;
  // There is one list per thread, all made before the threads start, so each thread appends to its
  // own list and no lock is needed.
  std::vector<std::vector<std::string>> slugs(kThreads);
  {
    // The inner block matters: jthread joins in its destructor, so all saves are finished before
    // the lists are read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kSaves; ++i) {
          // The request is a number unique to this save, for example 2 * 25 + 3 = 53 for the
          // fourth save of thread 2, so a record can be traced to the call that wrote it.
          auto stored = save_playlist_inner(dir.path(), "Mix", std::to_string(t * kSaves + i), std::nullopt,
                                            std::nullopt, store_entries(), "/g", std::nullopt, std::nullopt);
          if (stored) slugs[t].push_back(stored->slug + "=" + *stored->meta.request);
        }
      });
    }
  }
  std::set<std::string> all;
  for (const auto& list : slugs) all.insert(list.begin(), list.end());
  // The requests are distinct, so this size shows that all 200 saves succeeded. It does not yet
  // show that the slugs differ.
  ASSERT_EQ(all.size(), std::size_t{kThreads * kSaves});
  for (const auto& entry : all) {
    const std::string slug = entry.substr(0, entry.find('='));
    const auto meta = load_playlist_meta(dir.path(), slug);
    ASSERT_TRUE(meta.has_value()) << meta.error().message();
    // If two saves had shared a slug, the record could hold only one of their requests and the
    // other entry would fail here.
    EXPECT_EQ(meta->slug + "=" + *meta->request, entry) << "each record is the one its save wrote";
    EXPECT_TRUE(fs::exists(dir.path() / (slug + ".m3u8")));
  }
  // Two files for each of the 200 saves make 400 entries; a leftover temporary file would raise
  // the count.
  EXPECT_EQ(testing::entry_names(dir.path()).size(), std::size_t{2 * kThreads * kSaves}) << "no temporary file left";
}

TEST(StoreRaces, FailureBeforePublishingLeavesTheStoreAsItWas) {
  TempDir dir;
  save(dir.path(), "Mix");
  const auto before = testing::entry_names(dir.path());
  {
    // The failure is injected only while this object lives, so the block must end before the last
    // save in this test. No path is given, so the expected message has only the prefix and the
    // system's text.
    const ScopedSaveFailpoint failpoint(error::CadentiaError{error::Io{std::make_error_code(std::errc::io_error), {}}});
    const auto failed = save_playlist_inner(dir.path(), "Mix", std::nullopt, std::nullopt, std::nullopt,
                                            store_entries(), "/g", std::nullopt, std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "io error: Input/output error");
  }
  EXPECT_EQ(testing::entry_names(dir.path()), before);
  EXPECT_EQ(slugs_of(list_playlists(dir.path()).value()), std::vector<std::string>{"mix"});
  // The failed attempt does not use up a number, so the next save still gets mix-2.
  EXPECT_EQ(save(dir.path(), "Mix").slug, "mix-2");
}

TEST(StoreRaces, UpdateNeverWritesThroughAPlantedLink) {
  TempDir dir;
  save(dir.path(), "Mix");
  write_file(dir.path() / "victim", "precious");
  // The link sits at a temporary name built from the slug and this process's id, and the update
  // runs in this same process. Opening that name for writing would follow the link and overwrite
  // the victim file.
  const fs::path planted = dir.path() / fmt::format(".mix.meta.json.tmp.{}", ::getpid());
  fs::create_symlink(dir.path() / "victim", planted);
  const auto updated = update_playlist_request(dir.path(), "mix", "new words");
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  EXPECT_EQ(load_playlist_meta(dir.path(), "mix")->request, "new words");
  // The update has to succeed without using or removing the link, so the link and the file behind
  // it are both checked.
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(read_file(dir.path() / "victim"), "precious");
}

}  // namespace
}  // namespace cadentia::playlist
