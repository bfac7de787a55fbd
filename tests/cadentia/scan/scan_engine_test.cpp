/*
 * Drives the scan engine over small temporary folders, with FakeAnalyzer in place of audio
 * analysis, so the files can hold plain text. A typical test scans, changes a file, a record or
 * the request, and scans again with a new analyzer, whose list of calls shows what was analysed
 * this time. What one scan leaves for the next lies in the library's .cadentia folder: the index,
 * the records, the remembered failures and the progress file. Where timing matters, the worker
 * count and the clock are passed in, so checkpoints and interruptions fall at known points.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/support/child_process.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/content_hash.hpp"
#include "cadentia/scan/failed_files.hpp"
#include "cadentia/scan/load_records.hpp"
#include "cadentia/scan/progress_snapshot.hpp"
#include "cadentia/scan/scan_library.hpp"
#include "cadentia/scan/fake_analyzer.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using cadentia::scan::ScanOptions;
using cadentia::scan::ScanProgress;
using cadentia::scan::ScanReport;
using cadentia::scan::ScanStage;
using cadentia::scan::scan_library_with;
using cadentia::scan::cache::Cache;
using cadentia::testing::FakeAnalyzer;
using cadentia::testing::read_file;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;
using Names = std::vector<std::string>;

// Given both to the analyzer and to the scan options, so that the records written are the ones the
// next scan asks for.
const Names kEngineFeatures = {"key", "chords", "embedding"};

// Hashes a file with the scan's own function, so that a test can find the record, or the analyzer
// call, that belongs to it.
std::string hash_of(const fs::path& file) {
  const std::string bytes = read_file(file);
  return cadentia::scan::content_hash(file, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
      .hash;
}

// A file ends in exactly one of these four counts, so the sum must equal total_files.
// damaged_records stays out, because the file behind a damaged record is already counted by how it
// was settled.
std::size_t settled(const ScanReport& r) {
  return r.analyzed + r.reused_hash_match + r.reused_stat_match + r.failed.size();
}

// Progress events as received, safe to collect from any thread.
struct Events {
  std::mutex mutex;
  std::vector<ScanProgress> seen;
  // The callback holds a pointer to this object, which must therefore outlive the scan.
  cadentia::scan::ScanProgressCallback callback() {
    return [this](const ScanProgress& p) {
      const std::lock_guard lock(mutex);
      seen.push_back(p);
    };
  }
  // Reads without the lock, so call it after the scan has returned and no thread can still add
  // events.
  std::vector<ScanProgress> of(ScanStage stage) {
    std::vector<ScanProgress> out;
    for (const auto& p : seen)
      if (p.stage == stage) out.push_back(p);
    return out;
  }
};

// A library of five tracks: three copies of one content (one of them nested), one other
// content, and one the analyzer refuses; plus files a scan must not pick up.
class ScanLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root() / "a.mp3", "same audio");
    write_file(root() / "nested/deeper/b.mp3", "same audio");
    // The upper-case extension counts as MP3. With the hidden file and the text file left out, the
    // scan finds five files.
    write_file(root() / "c.MP3", "same audio");
    write_file(root() / "d.mp3", "other audio");
    write_file(root() / "bad.mp3", "refused audio");
    write_file(root() / ".hidden/e.mp3", "hidden audio");
    write_file(root() / "notes.txt", "not audio");
  }
  fs::path root() const { return dir_.path() / "library"; }
  // Repeated calls in one test use the same root and therefore the cache the earlier call left. An
  // empty report stands in for a failed scan, so later expectations fail instead of throwing.
  ScanReport scan(FakeAnalyzer& analyzer, Events* events = nullptr, cadentia::scan::ScanEngineSettings settings = {}) {
    ScanOptions options{kEngineFeatures, events ? events->callback() : nullptr, nullptr};
    auto report = scan_library_with(root(), options, analyzer, settings);
    EXPECT_TRUE(report.has_value()) << report.error().message();
    return report.value_or(ScanReport{});
  }
  // Read from disk on each call, so it shows what the last scan saved.
  cadentia::scan::cache::IndexEntries index() const {
    auto file = Cache(root()).load_index_file();
    EXPECT_TRUE(file.has_value());
    return file.value_or(cadentia::scan::cache::IndexFile{}).entries;
  }

  TempDir dir_;
};

// Built from the same error types the engine reports, so the expectation follows their wording.
// Tests whose analyzer names the file expect ": " and the path after it.
const std::string kRefusal =
    cadentia::error::CadentiaError(tymbra::error::TymbraError(tymbra::error::Decode{"frame broken"})).message();

// Files of one content share one analysis, and a failed one fails them all; each failure still
// names its own file, whether it waited for the analysis or came after it.
TEST_F(ScanLibrary, EachFailureOfSharedContentNamesItsOwnFile) {
  write_file(root() / "bad-copy.mp3", "refused audio");
  write_file(root() / "later/bad-again.mp3", "refused audio");
  FakeAnalyzer analyzer(kEngineFeatures);
  // The analyzer puts the path it was given into its message. It is called for one of the three
  // files only, so the other two messages must have their own path put in.
  analyzer.failure_names_file = true;
  const ScanReport report = scan(analyzer);

  ASSERT_EQ(report.failed.size(), 3u);
  for (const auto& failure : report.failed) {
    SCOPED_TRACE(failure.path.string());
    EXPECT_EQ(failure.message,
              cadentia::error::CadentiaError(
                  tymbra::error::TymbraError(tymbra::error::Decode{"frame broken: " + failure.path.string()}))
                  .message());
  }
  EXPECT_EQ(analyzer.calls_by_hash().at(hash_of(root() / "bad.mp3")), 1);
}

TEST_F(ScanLibrary, SharedContentIsAnalysedOnceAndEveryFileIsCounted) {
  FakeAnalyzer analyzer(kEngineFeatures);
  Events events;
  const ScanReport report = scan(analyzer, &events);

  EXPECT_EQ(report.total_files, 5u);
  // Of five files, "same audio" and "other audio" are analysed once each, two more copies reuse
  // the first, and bad.mp3 fails: 2 + 2 + 0 + 1 = 5.
  EXPECT_EQ(report.analyzed, 2u);
  EXPECT_EQ(report.reused_hash_match, 2u);
  EXPECT_EQ(report.reused_stat_match, 0u);
  EXPECT_EQ(settled(report), report.total_files);
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.failed[0].path, root() / "bad.mp3");
  EXPECT_EQ(report.failed[0].message, kRefusal);
  for (const auto& [hash, calls] : analyzer.calls_by_hash()) EXPECT_EQ(calls, 1) << hash;
  // Two successes and one refusal; a refused analysis is still a call.
  EXPECT_EQ(analyzer.calls(), 3u);

  const auto entries = index();
  // The failed file gets no index entry, so four of the five remain.
  EXPECT_EQ(entries.size(), 4u);
  const std::string same = hash_of(root() / "a.mp3");
  for (const char* path : {"a.mp3", "nested/deeper/b.mp3", "c.MP3"}) EXPECT_EQ(entries.at(path).content_hash, same);
  EXPECT_FALSE(entries.contains("bad.mp3"));
  EXPECT_TRUE(Cache(root()).load_record(same).value().has_value());

  ASSERT_FALSE(events.seen.empty());
  EXPECT_EQ(events.seen.front().stage, ScanStage::kWalk);
  EXPECT_EQ(events.seen.front().done, 5u);
  EXPECT_EQ(events.seen.back().stage, ScanStage::kDone);
  EXPECT_EQ(events.seen.back().total, 5u);
  const auto hashes = events.of(ScanStage::kHash);
  ASSERT_EQ(hashes.size(), 5u);
  // The count rises by one with each event, in the order the events arrive.
  for (std::size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(hashes[i].done, i + 1);
  const auto analyses = events.of(ScanStage::kAnalyze);
  // Analysis progress counts contents, not files: three contents for five files, the refused one
  // included.
  ASSERT_EQ(analyses.size(), 3u);
  EXPECT_EQ(analyses.back().done, 3u);
  EXPECT_EQ(analyses.back().total, 3u);

  const auto progress = cadentia::scan::load_scan_progress(root());
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->stage, "done");
  // Counts files, failures among them, so it reaches 5 although 2 were analysed and 1 failed.
  EXPECT_EQ(progress->done, 5u);
  EXPECT_EQ(progress->analyzed, 2u);
  EXPECT_EQ(progress->failed, 1u);
}

TEST_F(ScanLibrary, RescansReuseByStatThenMovedFilesByHash) {
  FakeAnalyzer first(kEngineFeatures);
  const ScanReport before = scan(first);

  FakeAnalyzer second(kEngineFeatures);
  Events events;
  const ScanReport again = scan(second, &events);
  // Four files match by size and time; the fifth is the remembered failure, which is not hashed
  // again either.
  EXPECT_EQ(again.reused_stat_match, 4u);
  // The file that could not be decoded fails again, told as before, without being read again.
  EXPECT_EQ(again.failed, before.failed);
  EXPECT_EQ(second.calls(), 0u);
  EXPECT_EQ(events.of(ScanStage::kHash).size(), 0u);

  fs::create_directories(root() / "moved");
  // A rename leaves the old index entry without a file and the new path without an entry. The hash
  // still leads to the saved record, so nothing is analysed, and the record takes the new path.
  fs::rename(root() / "d.mp3", root() / "moved/d2.mp3");
  FakeAnalyzer third(kEngineFeatures);
  const ScanReport moved = scan(third);
  EXPECT_EQ(moved.reused_hash_match, 1u);
  EXPECT_EQ(moved.reused_stat_match, 3u);
  EXPECT_EQ(third.paths(), Names{});
  const auto record = Cache(root()).load_record(hash_of(root() / "moved/d2.mp3")).value();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->source.path, "moved/d2.mp3");
  EXPECT_FALSE(index().contains("d.mp3"));

  FakeAnalyzer fourth(kEngineFeatures);
  // The move was written to the index, so the file matches by its stat again.
  EXPECT_EQ(scan(fourth).reused_stat_match, 4u);
}

// A file that cannot be decoded fails every scan the same way: it is read once, then failed again
// from what the last scan remembered, until its bytes change; a copy is known by its content and
// each failure names its own file. A read fault of the moment is tried again.
TEST_F(ScanLibrary, FilesThatFailForGoodAreRememberedUntilTheyChange) {
  FakeAnalyzer first(kEngineFeatures);
  first.failure_names_file = true;
  ASSERT_EQ(scan(first).failed.size(), 1u);
  // A new file with content that has already failed: it is hashed, recognised and failed without
  // an analysis.
  write_file(root() / "copy of bad.mp3", "refused audio");
  FakeAnalyzer second(kEngineFeatures);
  const ScanReport again = scan(second);
  EXPECT_EQ(second.paths(), Names{});
  ASSERT_EQ(again.failed.size(), 2u);
  EXPECT_EQ(again.failed[0].path, root() / "bad.mp3");
  // The second analyzer was never called, so this message comes from the remembered failure with
  // the copy's path put in.
  EXPECT_EQ(again.failed[1], (cadentia::scan::ScanFailure{root() / "copy of bad.mp3", kRefusal + ": " + (root() / "copy of bad.mp3").string()}));
  const auto remembered = cadentia::scan::load_failed_files(Cache(root()));
  EXPECT_EQ(remembered.size(), 2u);
  EXPECT_EQ(remembered.at("copy of bad.mp3").content_hash, hash_of(root() / "bad.mp3"));

  write_file(root() / "bad.mp3", "other refused audio");
  FakeAnalyzer third(kEngineFeatures);
  // Makes the new bytes fail in a way that may pass. The copy still fails from memory, so there
  // are two failures but one analysis.
  third.fails_for_now = true;
  EXPECT_EQ(scan(third).failed.size(), 2u);
  EXPECT_EQ(third.paths(), Names{"bad.mp3"});
  FakeAnalyzer fourth(kEngineFeatures);
  scan(fourth);
  EXPECT_EQ(fourth.paths(), Names{"bad.mp3"}) << "a fault of the moment is not remembered";
  fs::remove(root() / "bad.mp3");
  fs::remove(root() / "copy of bad.mp3");
  FakeAnalyzer fifth(kEngineFeatures);
  EXPECT_TRUE(scan(fifth).failed.empty());
  // With no lasting failure left, the scan removes the file instead of leaving an empty list.
  EXPECT_FALSE(fs::exists(Cache(root()).dir() / "failed.json"));
}

TEST(FailedFiles, OnlyFailuresOfTheBytesThemselvesLast) {
  namespace kinds = tymbra::error;
  // The first three kinds follow from the file's bytes and would come back on every scan. The
  // other three may end differently next time, so remembering them would keep a good file out.
  EXPECT_TRUE(cadentia::scan::fails_lastingly(kinds::UnsupportedFormat{"x"}));
  EXPECT_TRUE(cadentia::scan::fails_lastingly(kinds::Decode{"x"}));
  EXPECT_TRUE(cadentia::scan::fails_lastingly(kinds::InvalidAudio{"x"}));
  EXPECT_FALSE(cadentia::scan::fails_lastingly(kinds::AudioFile{"x"}));
  EXPECT_FALSE(cadentia::scan::fails_lastingly(kinds::ModelError{"x"}));
  EXPECT_FALSE(cadentia::scan::fails_lastingly(kinds::InsufficientData{2, 1}));
}

TEST_F(ScanLibrary, ARememberedFailureOfAnotherSchemaOrFormIsForgotten) {
  FakeAnalyzer first(kEngineFeatures);
  scan(first);
  const fs::path file = Cache(root()).dir() / "failed.json";
  const std::string written = read_file(file);
  // Three texts that must not be used: another schema number in front of otherwise intact content,
  // a valid JSON value of the wrong form, and the first half of the file. The first relies on
  // schema_version being the first member, ended by the first comma.
  for (const std::string& text : {std::string("{\"schema_version\": 6") + written.substr(written.find(',')),
                                  std::string("[]"), written.substr(0, written.size() / 2)}) {
    SCOPED_TRACE(text);
    // Each round replaces what the scan of the round before wrote, using the text read once at the
    // start.
    write_file(file, text);
    EXPECT_TRUE(cadentia::scan::load_failed_files(Cache(root())).empty());
    FakeAnalyzer again(kEngineFeatures);
    scan(again);
    // The price of a forgotten list is one more attempt at the refused file; the good files are
    // still reused.
    EXPECT_EQ(again.paths(), Names{"bad.mp3"});
  }
}

TEST_F(ScanLibrary, OtherFeaturesMakeRecordsStale) {
  FakeAnalyzer first(kEngineFeatures);
  scan(first);
  const Names others = {"key"};
  FakeAnalyzer second(others);
  ScanOptions options{others, nullptr, nullptr};
  const auto report = scan_library_with(root(), options, second);
  ASSERT_TRUE(report.has_value());
  // The files themselves have not changed, so their stats still match, but the records were made
  // for another feature list. Each content is analysed for one of its files and the two other
  // copies reuse that result by hash.
  EXPECT_EQ(report->analyzed, 2u);
  EXPECT_EQ(report->reused_hash_match, 2u);
  EXPECT_EQ(report->reused_stat_match, 0u);
}

// Records of the previous schema hold values only the audio can mend: each content is
// analysed once more, and the records that replace them are reused from then on.
TEST_F(ScanLibrary, PreviousSchemaRecordsAreAnalysedAgainOnce) {
  FakeAnalyzer first(kEngineFeatures);
  scan(first);
  const Cache cache(root());
  for (const char* file : {"a.mp3", "d.mp3"}) {
    auto record = cache.load_record(hash_of(root() / file)).value();
    ASSERT_TRUE(record.has_value());
    // Only the records are touched. The files and the index stay as they were, so the schema
    // number alone must bring on the new analysis. The record of a.mp3 serves three files.
    record->analysis.provenance.schema_version = 6;
    ASSERT_TRUE(cache.save_record(*record).has_value());
  }
  FakeAnalyzer second(kEngineFeatures);
  const ScanReport report = scan(second);
  EXPECT_EQ(report.analyzed, 2u);
  for (const auto& [hash, calls] : second.calls_by_hash()) EXPECT_EQ(calls, 1) << hash;
  EXPECT_EQ(cache.load_record(hash_of(root() / "a.mp3")).value()->analysis.provenance.schema_version, 7u);
  FakeAnalyzer third(kEngineFeatures);
  EXPECT_EQ(scan(third).analyzed, 0u);
  EXPECT_EQ(third.paths(), Names{});
}

TEST_F(ScanLibrary, DamagedRecordIsAnalysedAgainAndCounted) {
  FakeAnalyzer first(kEngineFeatures);
  scan(first);
  const std::string same = hash_of(root() / "a.mp3");
  const fs::path record_file = Cache(root()).record_path(same);
  const std::string text = read_file(record_file);
  // Half of the JSON text cannot be parsed.
  write_file(record_file, text.substr(0, text.size() / 2));

  FakeAnalyzer second(kEngineFeatures);
  const ScanReport report = scan(second);
  EXPECT_EQ(report.damaged_records, 1u);
  // One of the three copies is analysed and the other two reuse the new record by hash. d.mp3
  // matches by stat and bad.mp3 fails: 1 + 2 + 1 + 1 = 5.
  EXPECT_EQ(report.analyzed, 1u);
  EXPECT_EQ(report.reused_hash_match, 2u);
  EXPECT_EQ(report.reused_stat_match, 1u);
  EXPECT_EQ(settled(report), 5u);
  EXPECT_EQ(second.calls_by_hash().at(same), 1);
  EXPECT_TRUE(Cache(root()).load_record(same).has_value());
}

TEST_F(ScanLibrary, RecordOfOtherContentIsAnalysedAgainAndReplaced) {
  FakeAnalyzer first(kEngineFeatures);
  scan(first);
  const std::string same = hash_of(root() / "a.mp3");
  const std::string other = hash_of(root() / "d.mp3");
  // The result is a well-formed record under the wrong name. It parses, and only the content hash
  // in its source shows that it belongs to d.mp3.
  fs::copy_file(Cache(root()).record_path(other), Cache(root()).record_path(same),
                fs::copy_options::overwrite_existing);
  // Loading refuses the whole library over this one record, while a scan replaces it and goes on.
  ASSERT_FALSE(cadentia::scan::load_records(root()).has_value());

  FakeAnalyzer second(kEngineFeatures);
  const ScanReport report = scan(second);
  EXPECT_EQ(report.damaged_records, 1u);
  EXPECT_EQ(report.analyzed, 1u);
  EXPECT_EQ(second.calls_by_hash().at(same), 1);
  EXPECT_EQ(Cache(root()).load_record(same).value()->source.content_hash, same);
  EXPECT_TRUE(cadentia::scan::load_records(root()).has_value());
}

TEST(ScanEngine, MissingLibraryIsRefusedAndNothingIsCreated) {
  TempDir dir;
  const fs::path root = dir.path() / "missing";
  FakeAnalyzer analyzer(kEngineFeatures);
  const auto report = scan_library_with(root, ScanOptions{kEngineFeatures, nullptr, nullptr}, analyzer);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), "io error: no such folder: " + root.string());
  // The scan must fail before it sets up its cache folder, or a mistyped path would leave a new
  // folder behind.
  EXPECT_FALSE(fs::exists(root));
}

TEST(ScanEngine, EmptyLibraryWritesAnEmptyIndex) {
  {
    TempDir dir;
    const fs::path root = dir.path() / "empty";
    fs::create_directories(root);
    FakeAnalyzer analyzer(kEngineFeatures);
    Events events;
    const auto report = scan_library_with(root, ScanOptions{kEngineFeatures, events.callback(), nullptr}, analyzer);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->total_files, 0u);
    EXPECT_EQ(settled(*report), 0u);
    // No hash or analysis events when there are no files: the walk is followed directly by the
    // end.
    ASSERT_EQ(events.seen.size(), 2u);
    EXPECT_EQ(events.seen[0].stage, ScanStage::kWalk);
    EXPECT_EQ(events.seen[1].stage, ScanStage::kDone);
    EXPECT_EQ(events.seen[1].total, 0u);
    const auto index = Cache(root).load_index_file();
    ASSERT_TRUE(index.has_value());
    EXPECT_TRUE(index->entries.empty());
    // The index and its fingerprint are written even with nothing to list, and the folder for
    // records is created too.
    EXPECT_TRUE(index->scan_fingerprint.has_value());
    EXPECT_TRUE(fs::is_directory(root / ".cadentia/analysis"));
  }
}

TEST(ScanEngine, DamagedIndexEndsTheScan) {
  TempDir dir;
  write_file(dir.path() / ".cadentia/index.json", "{\"a.mp3\": ");
  FakeAnalyzer analyzer(kEngineFeatures);
  const auto report = scan_library_with(dir.path(), ScanOptions{kEngineFeatures, nullptr, nullptr}, analyzer);
  // Unlike a damaged record or list of failures, which a scan works past, an unreadable index is
  // an error for the caller.
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(report.error().message().starts_with("cache error: index.json: ")) << report.error().message();
}

// A clock that moves 31 seconds on every reading: every change to the scan state is due a
// checkpoint.
cadentia::scan::ScanEngineSettings hurried_clock(std::size_t workers) {
  // Shared, because the returned clock outlives this function and its copies must go on counting
  // together; atomic, because more than one thread may read it. The readings are 0, 31, 62 seconds
  // and so on.
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  return {workers, [now] {
            return std::chrono::steady_clock::time_point(std::chrono::seconds(now->fetch_add(31)));
          }};
}

// Four workers over eight files, each estimated at 100 bytes: no more analyses run at once than
// the budget holds, and one estimated above the whole budget still runs, alone.
TEST(ScanEngine, MemoryBudgetLimitsTheAnalysesRunningAtOnce) {
  // With 100 bytes per file, a budget of 150 has room for one analysis and 250 for two, since a
  // third would need 300. A budget of 50 is below a single estimate and must still let one run, or
  // the scan would never end.
  const std::pair<std::uint64_t, int> cases[] = {{150, 1}, {250, 2}, {50, 1}};
  for (const auto& [budget, most] : cases) {
    SCOPED_TRACE(budget);
    TempDir dir;
    // Each file gets different text; shared content would be analysed once and leave fewer
    // analyses to overlap.
    for (int i = 0; i < 8; ++i) write_file(dir.path() / fmt::format("{}.mp3", i), fmt::format("audio {}", i));
    FakeAnalyzer analyzer(kEngineFeatures);
    analyzer.estimate = 100;
    std::atomic<int> running = 0, peak = 0;
    analyzer.on_call = [&](const cadentia::scan::AnalyzeRequest&) {
      const int now = running.fetch_add(1) + 1;
      // Raises the peak to this thread's count. When another thread changes the peak first, the
      // exchange fails and reloads seen, and the loop ends once the peak is at least as high as
      // now.
      for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::yield();
      running.fetch_sub(1);
    };
    cadentia::scan::ScanEngineSettings settings;
    settings.workers = 4;
    settings.memory_budget = budget;
    const auto report = scan_library_with(dir.path(), ScanOptions{kEngineFeatures, nullptr, nullptr}, analyzer, settings);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->analyzed, 8u);
    // An upper bound only: how many analyses really overlap depends on how the threads are
    // scheduled.
    EXPECT_LE(peak.load(), most);
  }
}

TEST_F(ScanLibrary, CheckpointKeepsEarlierEntriesUntilTheFinalIndex) {
  const std::string gone_hash(64, 'a');
  // Stands for an earlier scan whose file has since been removed.
  ASSERT_TRUE(Cache(root()).save_index({{"gone.mp3", {1, 2, gone_hash}}}).has_value());
  FakeAnalyzer analyzer(kEngineFeatures);
  std::mutex seen_mutex;
  std::vector<cadentia::scan::cache::IndexEntries> seen;
  analyzer.on_call = [&](const cadentia::scan::AnalyzeRequest&) {
    // Reads the index from disk while the scan is still running, so it sees what the latest
    // checkpoint wrote.
    auto mid_scan = Cache(root()).load_index_file();
    const std::lock_guard lock(seen_mutex);
    seen.push_back(mid_scan.value().entries);
  };
  // With one worker and the hurried clock, a checkpoint is written as files are settled, which is
  // why a.mp3 is there by the last analysis.
  scan(analyzer, nullptr, hurried_clock(1));

  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.front().contains("gone.mp3"));  // the checkpoint lays this scan's entries over the old ones
  EXPECT_TRUE(seen.back().contains("a.mp3"));
  // The final index lists only files found by this scan. Until then the old entries stay, so an
  // interrupted scan does not lose them.
  EXPECT_FALSE(index().contains("gone.mp3"));
}

TEST_F(ScanLibrary, ProgressFilePassesThroughEveryStage) {
  FakeAnalyzer analyzer(kEngineFeatures);
  std::mutex stages_mutex;
  std::vector<std::string> stages;
  // Called both from the worker and from the progress callback, hence the lock around the shared
  // list.
  auto note = [&] {
    const auto p = cadentia::scan::load_scan_progress(root());
    const std::lock_guard lock(stages_mutex);
    stages.push_back(p ? p->stage : "none");
  };
  // The last analysis waits until the coordinator has handed out every file.
  analyzer.on_call = [&](const cadentia::scan::AnalyzeRequest& request) {
    if (request.source.path != "d.mp3") return;
    // The limit keeps the test from hanging if the stage never comes; the search for "analyze"
    // below then fails instead.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      const auto p = cadentia::scan::load_scan_progress(root());
      if (p && p->stage == "analyze") break;
      std::this_thread::yield();
    }
    note();
  };
  Events events;
  ScanOptions options{kEngineFeatures, [&](const ScanProgress& p) {
                        if (p.stage == ScanStage::kHash) note();
                      },
                      nullptr};
  // Because every change is due a checkpoint, the progress file follows the scan closely enough
  // for the notes to catch each stage.
  auto settings = hurried_clock(1);
  ASSERT_TRUE(scan_library_with(root(), options, analyzer, settings).has_value());
  note();
  ASSERT_GE(stages.size(), 3u);
  // The first note is expected to come before the progress file has moved on from the walk.
  EXPECT_EQ(stages.front(), "walk");
  EXPECT_NE(std::find(stages.begin(), stages.end(), "hash"), stages.end());
  EXPECT_NE(std::find(stages.begin(), stages.end(), "analyze"), stages.end());
  EXPECT_EQ(stages.back(), "done");
}

TEST_F(ScanLibrary, CancelledScanKeepsWhatItSettled) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  FakeAnalyzer analyzer(kEngineFeatures);
  // Cancels from inside the first analysis. That analysis still finishes and is saved, and with
  // one worker no second one starts.
  analyzer.on_call = [&](const cadentia::scan::AnalyzeRequest&) { cancel->store(true); };
  Events events;
  ScanOptions options{kEngineFeatures, events.callback(), cancel};
  const auto report = scan_library_with(root(), options, analyzer, {1, {}});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), "cache error: scan cancelled");
  EXPECT_EQ(analyzer.calls(), 1u);
  // The caller gets an error and no final event, even though the progress file below says "done".
  EXPECT_TRUE(events.of(ScanStage::kDone).empty());
  // The progress file reads as finished, with the counts the scan reached.
  const auto progress = cadentia::scan::load_scan_progress(root());
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->stage, "done");
  EXPECT_EQ(progress->analyzed, 1u);
  const Names first = analyzer.paths();
  const auto entries = index();
  // The file analysed before the cancel has its index entry, so the next scan settles the rest
  // without analysing it again.
  ASSERT_TRUE(entries.contains(first[0]));

  FakeAnalyzer resumed(kEngineFeatures);
  const ScanReport rest = scan(resumed);
  EXPECT_EQ(settled(rest), 5u);
  const Names again = resumed.paths();
  EXPECT_EQ(std::find(again.begin(), again.end(), first[0]), again.end());
}

TEST_F(ScanLibrary, KilledScanKeepsSavedRecordsForTheNextScan) {
  for (int i = 0; i < 6; ++i) write_file(root() / ("more/t" + std::to_string(i) + ".mp3"), "audio " + std::to_string(i));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FakeAnalyzer analyzer(kEngineFeatures);
    std::atomic<int> calls{0};
    analyzer.on_call = [&](const cadentia::scan::AnalyzeRequest&) {
      // fetch_add returns the count before the call, so 4 means the fifth analysis. SIGKILL cannot
      // be caught, so the child gets no chance to save or tidy up, and only what was already on
      // disk survives.
      if (calls.fetch_add(1) == 4) ::kill(::getpid(), SIGKILL);
    };
    (void)scan_library_with(root(), ScanOptions{kEngineFeatures, nullptr, nullptr}, analyzer, hurried_clock(1));
    ::_exit(0);
  }
  const std::optional<int> waited = common::testing::wait_for_child(child, "the scanning child process");
  ASSERT_TRUE(waited.has_value());
  const int status = *waited;
  // Shows that the child died in the middle of its scan; a normal exit would mean the fifth
  // analysis was never reached.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(WTERMSIG(status), SIGKILL);

  std::vector<std::string> saved;
  for (const auto& file : fs::directory_iterator(root() / ".cadentia/analysis"))
    saved.push_back(file.path().stem().string());
  EXPECT_EQ(saved.size(), 3u);  // a, d and t0 were saved; bad failed; t1 was being analysed
  EXPECT_FALSE(index().empty());  // checkpointed mid-run

  FakeAnalyzer next(kEngineFeatures);
  const ScanReport report = scan(next);
  EXPECT_EQ(settled(report), report.total_files);
  const auto calls = next.calls_by_hash();
  // No content with a saved record is analysed again, while the one cut off by the kill has no
  // record and is not in this list.
  for (const auto& hash : saved) EXPECT_FALSE(calls.contains(hash)) << hash;
}

}  // namespace

namespace {

TEST_F(ScanLibrary, FaultInAWorkerFailsTheScanOnceEveryThreadStopped) {
  FakeAnalyzer analyzer(kEngineFeatures);
  analyzer.on_call = [](const cadentia::scan::AnalyzeRequest& request) {
    // An exception, unlike a refusal, is not a result for one file. It must not leave the worker
    // thread uncaught, which would end the whole program; the scan returns it as an error carrying
    // its text.
    if (request.source.path == "d.mp3") throw std::runtime_error("analysis library fault");
  };
  const auto report = scan_library_with(root(), ScanOptions{kEngineFeatures, nullptr, nullptr}, analyzer, {2, {}});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), "cache error: scan thread ended abnormally: analysis library fault");
  // The index keeps what the scan settled before the fault.
  const auto index = Cache(root()).load_index_file();
  ASSERT_TRUE(index.has_value());
  EXPECT_TRUE(index->entries.contains("a.mp3"));
  // The file whose analysis threw was not settled, so it has no entry and a later scan will take
  // it up again.
  EXPECT_FALSE(index->entries.contains("d.mp3"));
  EXPECT_TRUE(Cache(root()).load_record(hash_of(root() / "a.mp3")).value().has_value());
}

}  // namespace
