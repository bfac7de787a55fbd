/*
 * Checks the scan cache on disk: an index from track path to size, modification time and content
 * hash, and one analysis record per hash. The first tests work on a Cache over a temporary folder;
 * the load_records tests then read such a folder through its index and check which records come
 * out or which error stops the load. Texts that the cache would not write itself are put in place
 * directly. Error wording is part of what is checked.
 */
#include "cadentia/scan/cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/freshness.hpp"
#include "cadentia/scan/load_records.hpp"
#include "common/hash/blake3.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using cadentia::record::AnalysisRecord;
using cadentia::scan::cache::Cache;
using cadentia::scan::cache::IndexEntries;
using cadentia::testing::read_file;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

// Gives a valid content hash for the digits and lower-case letters used here; hash_of('A') serves
// as a refused one.
std::string hash_of(char c) { return std::string(64, c); }

// A record fresh for the default features.
AnalysisRecord fresh_record(const std::string& hash) {
  AnalysisRecord r;
  r.source = {hash, "mp3-audio-v1", "a.mp3", 1, "mp3"};
  auto& p = r.analysis.provenance;
  // The feature list comes from default_features() and follows a change there. The schema version,
  // sample rate and model names are literals and do not.
  p = {7, 22050, 512, "playlist", cadentia::scan::normalized_features(cadentia::scan::default_features()), {},
       "tymbra-vocalness-v2", "aggression-rank-v3-sr22050"};
  auto& a = r.analysis;
  a.embedding_version = 2;
  a.aggression_confidence = a.aggression_forcefulness = a.aggression_harshness = 0.5f;
  a.aggression_tension = a.aggression_rhythm = 0.5f;
  return r;
}

// The cache is built from the path of root_, so root_ must be declared first.
class CacheTest : public ::testing::Test {
 protected:
  TempDir root_;
  Cache cache_{root_.path()};
};

TEST_F(CacheTest, IndexTextAndFingerprint) {
  // The entries are given with b/x.mp3 first, while the file must list a.mp3 first.
  const IndexEntries entries = {{"b/x.mp3", {7, 1700000000, hash_of('b')}}, {"a.mp3", {10, -5, hash_of('a')}}};
  ASSERT_TRUE(cache_.save_index(entries));
  // The fingerprint covers one line per entry in path order, with path, size and time joined by
  // bars and a newline at the end. The content hash has no part in it.
  const std::string fingerprint = common::hash::blake3_hex(std::string_view("a.mp3|10|-5\nb/x.mp3|7|1700000000\n"));
  EXPECT_EQ(read_file(cache_.index_path()),
            "{\n  \"scan_fingerprint\": \"" + fingerprint + "\",\n"
            "  \"a.mp3\": {\n    \"size\": 10,\n    \"mtime_unix\": -5,\n    \"content_hash\": \"" + hash_of('a') +
            "\"\n  },\n"
            "  \"b/x.mp3\": {\n    \"size\": 7,\n    \"mtime_unix\": 1700000000,\n    \"content_hash\": \"" +
            hash_of('b') + "\"\n  }\n}");
  auto index = cache_.load_index_file();
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->scan_fingerprint, fingerprint);
  EXPECT_EQ(index->entries, entries);

  EXPECT_EQ(cadentia::scan::cache::scan_fingerprint({{"a.mp3", {10, -5, hash_of('a')}}}),
            common::hash::blake3_hex(std::string_view("a.mp3|10|-5\n")));
}

// With no entries there is no line to hash, so the fingerprint is that of empty input. After the
// save the analysis folder exists too, though no record was stored.
TEST_F(CacheTest, EmptyIndexHoldsOnlyTheFingerprintOfNothing) {
  ASSERT_TRUE(cache_.save_index({}));
  EXPECT_TRUE(fs::is_directory(cache_.analysis_dir()));
  EXPECT_EQ(read_file(cache_.index_path()),
            "{\n  \"scan_fingerprint\": \"af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262\"\n}");
}

TEST_F(CacheTest, IndexReaderCases) {
  const std::string h = hash_of('c');
  struct Case {
    const char* name;
    std::string text;
    std::size_t entries;  // when accepted
    const char* error;    // nullptr: accepted
  };
  // An entry may be an object or an array of size, time and hash. One whose hash is not a content
  // hash is dropped while the rest of the index still loads. In the duplicate case the first entry
  // has the hash x, which would be dropped, so a count of 1 shows that the second one was kept. A
  // repeated fingerprint, in contrast, is an error.
  const Case cases[] = {
      {"absent fingerprint as null", R"({"scan_fingerprint": null})", 0, nullptr},
      {"extra entry member ignored", R"({"a.mp3": {"size": 1, "mtime_unix": 2, "content_hash": ")" + h +
                                         R"(", "format": "mp3"}})", 1, nullptr},
      {"entry as array", R"({"a.mp3": [1, -2, ")" + h + R"("]})", 1, nullptr},
      {"later duplicate entry wins", R"({"a.mp3": [1, 2, "x"], "a.mp3": [3, 4, ")" + h + R"("]})", 1, nullptr},
      {"hash that is not a content hash is dropped", R"({"a.mp3": [1, 2, "../../../etc/passwd"]})", 0, nullptr},
      {"top level array", "[]", 0, "cache error: index.json: invalid type"},
      {"entry without content_hash", R"({"a.mp3": {"size": 1, "mtime_unix": 2}})", 0,
       "cache error: index.json: missing field `content_hash`"},
      {"fingerprint twice", R"({"scan_fingerprint": "a", "scan_fingerprint": "b"})", 0,
       "cache error: index.json: duplicate field `scan_fingerprint`"},
      {"trailing text", "{} {}", 0, "cache error: index.json: trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(cache_.index_path(), c.text);
    auto index = cache_.load_index_file();
    if (c.error == nullptr) {
      ASSERT_TRUE(index.has_value()) << index.error().message();
      EXPECT_EQ(index->entries.size(), c.entries);
    } else {
      ASSERT_FALSE(index.has_value());
      // rfind limited to position 0 matches only at the start, so whatever follows the expected
      // text, such as a position, is left open.
      EXPECT_EQ(index.error().message().rfind(c.error, 0), 0u) << index.error().message();
    }
  }
  // A missing index file is no error: it reads as an index without entries or fingerprint.
  fs::remove(cache_.index_path());
  auto absent = cache_.load_index_file();
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->scan_fingerprint.has_value());
  EXPECT_TRUE(absent->entries.empty());
}

TEST_F(CacheTest, RecordSaveAndLoad) {
  const AnalysisRecord record = fresh_record(hash_of('d'));
  ASSERT_TRUE(cache_.save_record(record));
  EXPECT_EQ(read_file(cache_.record_path(hash_of('d'))), *record.to_json_pretty());
  auto loaded = cache_.load_record(hash_of('d'));
  // The outer value tells whether the load worked, the inner one whether there was a record. A
  // hash without a file therefore succeeds with an empty inner value.
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, record);
  // One entry in the folder means that no temporary file was left beside the record.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_.analysis_dir()), fs::directory_iterator()), 1);

  auto missing = cache_.load_record(hash_of('e'));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // A folder under the record's name exists but cannot be read as a file. That has to come back as
  // an error and not as a missing record.
  fs::create_directories(cache_.record_path(hash_of('f')));
  auto folder = cache_.load_record(hash_of('f'));
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(),
            "io error: cannot read " + cache_.record_path(hash_of('f')).string() + ": Is a directory");

  write_file(cache_.record_path(hash_of('0')), "{\n  \"record_version\": 1\n}");
  auto damaged = cache_.load_record(hash_of('0'));
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().message(), "cache error: analysis record " + cache_.record_path(hash_of('0')).string() +
                                           " is damaged (missing field `source` at line 3 column 1); run `cadentia "
                                           "scan` to analyse its track again");
}

TEST_F(CacheTest, HashThatIsNotAContentHashIsNeverOpened) {
  // Sits where the first bad hash would lead if it were used as a file name, so the refusal cannot
  // be mistaken for a missing file.
  write_file(cache_.analysis_dir() / ".." / "index.json.json", "{}");
  // The three are a relative path, 64 upper-case letters and a hash one character short. Loading
  // and saving must both refuse them, with the same message.
  for (const std::string& bad : {std::string("../index.json"), hash_of('A'), std::string(63, 'a')}) {
    SCOPED_TRACE(bad);
    auto loaded = cache_.load_record(bad);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message(), "cache error: invalid content hash `" + bad + "`");
    AnalysisRecord record = fresh_record(bad);
    auto saved = cache_.save_record(record);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "cache error: invalid content hash `" + bad + "`");
  }
}

TEST_F(CacheTest, AtomicWriteSkipsTakenTemporaryNames) {
  // Makes the cache folder, which the planted names below need.
  ASSERT_TRUE(cache_.save_index({}));
  const fs::path victim = root_.path() / "victim";
  write_file(victim, "keep");
  // Leftovers of a killed writer and planted links under the names this process would use next.
  for (int seq = 0; seq < 200; ++seq) {
    const fs::path name = cache_.dir() / (".index.json.tmp." + std::to_string(::getpid()) + "." + std::to_string(seq));
    // Even numbers get a link to victim, odd ones a file with half a text. Writing through a link
    // would change victim, so the writer has to move on to a free name.
    if (seq % 2 == 0) {
      fs::create_symlink(victim, name);
    } else {
      write_file(name, "{\"half");
    }
  }
  const IndexEntries entries = {{"a.mp3", {1, 2, hash_of('a')}}};
  ASSERT_TRUE(cache_.save_index(entries));
  EXPECT_EQ(read_file(victim), "keep");
  auto index = cache_.load_index_file();
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->entries, entries);
}

TEST_F(CacheTest, AtomicWriteRefusesUnusablePaths) {
  EXPECT_EQ(cadentia::scan::cache::atomic_write("/", "x").error().message(), "cache error: no parent dir for /");
  EXPECT_EQ(cadentia::scan::cache::atomic_write(root_.path() / "..", "x").error().message(),
            "cache error: bad file name " + (root_.path() / "..").string());
  // This path has a usable name but no folder: atomic_write does not create one, and passes on the
  // system's reason.
  EXPECT_EQ(cadentia::scan::cache::atomic_write(root_.path() / "absent" / "f", "x").error().message(),
            "io error: cannot write " + (root_.path() / "absent" / "f").string() + ": No such file or directory");
}

TEST_F(CacheTest, LoadRecordsKeepsFreshRecordsOncePerHash) {
  AnalysisRecord stale = fresh_record(hash_of('1'));
  // An older schema version makes the record stale. It is left out without an error, even though
  // the index refers to it.
  stale.analysis.provenance.schema_version = 5;
  ASSERT_TRUE(cache_.save_record(fresh_record(hash_of('2'))));
  ASSERT_TRUE(cache_.save_record(fresh_record(hash_of('0'))));
  ASSERT_TRUE(cache_.save_record(stale));
  // Four entries yield two records: copy.mp3 shares its hash with a.mp3 and adds nothing, and
  // old.mp3 is stale. The result follows the content hash and not the path, so the record of b.mp3
  // comes first.
  ASSERT_TRUE(cache_.save_index({{"a.mp3", {1, 1, hash_of('2')}},
                                 {"copy.mp3", {1, 1, hash_of('2')}},
                                 {"b.mp3", {1, 1, hash_of('0')}},
                                 {"old.mp3", {1, 1, hash_of('1')}}}));
  auto records = cadentia::scan::load_records(root_.path());
  ASSERT_TRUE(records.has_value()) << records.error().message();
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].source.content_hash, hash_of('0'));
  EXPECT_EQ((*records)[1].source.content_hash, hash_of('2'));
}

TEST_F(CacheTest, LoadRecordsFailsOnMissingOrMismatchedRecord) {
  ASSERT_TRUE(cache_.save_record(fresh_record(hash_of('2'))));
  // The entry for a.mp3 is good, but a single entry without its record fails the whole load.
  ASSERT_TRUE(cache_.save_index({{"a.mp3", {1, 1, hash_of('2')}}, {"z.mp3", {1, 1, hash_of('3')}}}));
  auto missing = cadentia::scan::load_records(root_.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "cache error: index entry `z.mp3` references missing analysis record `" +
                                           hash_of('3') + "`; run `cadentia scan` to repair the cache");

  // Written directly, because save_record files a record under its own hash. Here the file named
  // for one hash holds a record that states another.
  write_file(cache_.record_path(hash_of('3')), *fresh_record(hash_of('4')).to_json_pretty());
  auto mismatched = cadentia::scan::load_records(root_.path());
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(mismatched.error().message(), "cache error: analysis record `" + hash_of('3') +
                                              "` contains mismatched content hash `" + hash_of('4') +
                                              "`; run `cadentia scan` to repair the cache");
}

TEST_F(CacheTest, LoadRecordsRefusesADamagedOrUnmappableRecordNamingItsFile) {
  ASSERT_TRUE(cache_.save_index({{"a.mp3", {1, 1, hash_of('2')}}}));
  const std::string file = cache_.record_path(hash_of('2')).string();
  const std::string again = "; run `cadentia scan` to analyse its track again";
  const std::string text = *fresh_record(hash_of('2')).to_json_pretty();
  // Half of the text ends inside the object and cannot parse. The reason in parentheses depends on
  // where the cut falls, so only the beginning and the end of the message are compared.
  write_file(cache_.record_path(hash_of('2')), text.substr(0, text.size() / 2));
  auto damaged = cadentia::scan::load_records(root_.path());
  ASSERT_FALSE(damaged.has_value());
  const std::string message = damaged.error().message();
  EXPECT_TRUE(message.starts_with("cache error: analysis record " + file + " is damaged (")) << message;
  EXPECT_TRUE(message.ends_with(")" + again)) << message;

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; their auto parameter
    // takes its type from here.
    void (*change)(cadentia::record::AnalysisRecord&);
    std::string why;
  };
  // These records are well formed and save without an error; only loading refuses them. Db major
  // fails because of its flat spelling, while the sharp in C# minor is accepted further down.
  const Case cases[] = {
      {"energy level above the scale", [](auto& r) { r.analysis.energy_level = 99; }, "`energy_level` 99 is outside 1 to 10"},
      {"energy level zero", [](auto& r) { r.analysis.energy_level = 0; }, "`energy_level` 0 is outside 1 to 10"},
      {"unknown key", [](auto& r) { r.analysis.key = "H major"; }, "`key` \"H major\" is none of the 24 keys"},
      {"flat spelling", [](auto& r) { r.analysis.key = "Db major"; }, "`key` \"Db major\" is none of the 24 keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = fresh_record(hash_of('2'));
    c.change(record);
    ASSERT_TRUE(cache_.save_record(record));
    auto refused = cadentia::scan::load_records(root_.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "cache error: analysis record " + file + " is refused: " + c.why + again);
  }
  // Takes the upper end of the scale, 10, which still counts as inside. Saving it over the refused
  // record is enough to make the library load again.
  auto fine = fresh_record(hash_of('2'));
  fine.analysis.key = "C# minor";
  fine.analysis.energy_level = 10;
  ASSERT_TRUE(cache_.save_record(fine));
  EXPECT_TRUE(cadentia::scan::load_records(root_.path()));
}

// The root folder exists here, and only the index is missing, so the answer is an empty list and
// not an error.
TEST_F(CacheTest, LibraryWithoutIndexHasNoRecords) {
  auto records = cadentia::scan::load_records(root_.path());
  ASSERT_TRUE(records.has_value());
  EXPECT_TRUE(records->empty());
}

// Neither root can hold an index, so without a check of the folder itself a mistyped path would
// look like an empty library.
TEST_F(CacheTest, LoadRecordsRefusesARootThatIsNoFolder) {
  write_file(root_.path() / "a.mp3", "x");
  for (const fs::path& root : {root_.path() / "absent", root_.path() / "a.mp3"}) {
    SCOPED_TRACE(root.string());
    auto records = cadentia::scan::load_records(root);
    ASSERT_FALSE(records.has_value());
    EXPECT_EQ(records.error().message(), "io error: no such folder: " + root.string());
  }
}

}  // namespace
