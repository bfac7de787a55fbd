/*
 * Drives the inner stages of a scan one at a time instead of running a whole scan. The coordinator
 * hashes files, claims each content in the shared state and queues jobs; a worker then drains the
 * queue and settles the claims, and the tests read the state in between or afterwards. Time comes
 * from a variable, so it moves only when a test sets it. The last test covers the memo of cached
 * records, which needs none of these parts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "cadentia/progress/progress_writer.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/cached_freshness.hpp"
#include "cadentia/scan/detail/analysis_worker.hpp"
#include "cadentia/scan/detail/coordinator.hpp"
#include "cadentia/scan/detail/job_channel.hpp"
#include "cadentia/scan/detail/memory_budget.hpp"
#include "cadentia/scan/detail/scan_context.hpp"
#include "cadentia/scan/detail/scan_state.hpp"
#include "cadentia/scan/fake_analyzer.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace detail = cadentia::scan::detail;
using cadentia::scan::cache::Cache;
using cadentia::scan::cache::IndexEntries;
using cadentia::testing::FakeAnalyzer;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;
using TimePoint = std::chrono::steady_clock::time_point;

const std::vector<std::string> kWorkerFeatures = {"key"};

// One scan's shared parts, driven step by step on the test's thread.
struct Harness {
  // The argument stands for the index left by an earlier scan; by default there was none.
  explicit Harness(IndexEntries before = {}) : previous(std::move(before)) {}
  // Members are built in the order of declaration and later ones use earlier ones: root needs dir,
  // cache needs root, and context needs nearly all of them. Keep that order when adding or moving
  // a member.
  TempDir dir;
  fs::path root = dir.path();
  Cache cache{root};
  // The clock of both the writer and the context, which read it through lambdas. These capture
  // this, so a harness has to stay where it was built.
  TimePoint now{};
  detail::SharedScanState state{detail::ScanState{}};
  cadentia::progress::ProgressWriter writer{cache.dir() / "scan_progress.json", std::chrono::seconds(1),
                                            [this] { return now; }};
  // Keeps every progress event in order, so tests can check which stages were reported and what
  // came last.
  std::vector<cadentia::scan::ScanProgress> events;
  cadentia::scan::ScanProgressCallback callback = [this](const cadentia::scan::ScanProgress& p) {
    events.push_back(p);
  };
  IndexEntries previous;
  cadentia::scan::RememberedFailures remembered{{}};
  detail::ScanContext context{cache, state, writer, callback, previous, remembered, kWorkerFeatures, 3, 0, [this] { return now; }, nullptr};
  detail::MemoryBudget budget{0};  // one worker: its analysis always runs

  // Runs the coordinator over `files` and then one worker over the queued jobs.
  void scan(const std::vector<fs::path>& files, const FakeAnalyzer& analyzer) {
    // The channel is new on each call while the state stays, so a second call finds the claims
    // that the first one settled.
    detail::JobChannel jobs(1);
    ASSERT_TRUE(detail::run_coordinator(files, root, context, jobs).has_value());
    detail::run_analysis_worker(jobs, analyzer, context, budget);
  }
  // The guard is released on return, so the reference is not protected by the lock; that works
  // because no other thread runs here. The state must not be poisoned, since the lock then yields
  // no value to dereference.
  detail::ScanState& peek() { return **state.lock(); }
};

TEST(ScanWorkers, FilesOfOneContentWaitForOneAnalysis) {
  for (const bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds ? "analysis succeeds" : "analysis fails");
    Harness h;
    // The fake analyzer fails on names such as abad.mp3, which is what the second round relies on.
    const std::string name = succeeds ? "x.mp3" : "bad.mp3";
    const std::vector<fs::path> files = {h.root / ("a" + name), h.root / ("b" + name), h.root / ("c" + name)};
    write_file(files[0], "same");
    write_file(files[1], "same");
    write_file(files[2], "same");
    detail::JobChannel jobs(1);
    ASSERT_TRUE(detail::run_coordinator(files, h.root, h.context, jobs).has_value());
    {
      // The guard lives in its own block so that the state is unlocked before the worker needs it.
      auto state = h.state.lock();
      ASSERT_EQ((*state)->claims.size(), 1u);
      const auto& pending = std::get<detail::Pending>((*state)->claims.begin()->second);
      // Three files share one hash: the first makes the claim and the only job, the other two wait
      // on it as followers. All three already count as done, since that number follows the hashing
      // and not the analysis.
      EXPECT_EQ(pending.followers.size(), 2u);
      EXPECT_EQ((*state)->analyze_total, 1u);
      EXPECT_EQ((*state)->done, 3u);
      EXPECT_TRUE((*state)->hashing_finished);
    }
    FakeAnalyzer analyzer(kWorkerFeatures);
    detail::run_analysis_worker(jobs, analyzer, h.context, h.budget);
    EXPECT_EQ(analyzer.calls(), 1u);

    detail::ScanState& s = h.peek();
    EXPECT_EQ(s.analyze_done, 1u);
    if (succeeds) {
      // The file that was analysed counts once and its two followers count as reused, 1 + 2 = 3,
      // and each gets an index entry.
      EXPECT_EQ(s.analyzed, 1u);
      EXPECT_EQ(s.reused_hash, 2u);
      EXPECT_EQ(s.entries.size(), 3u);
      EXPECT_TRUE(std::holds_alternative<detail::Analyzed>(s.claims.begin()->second));
    } else {
      // A failure is passed on to the followers with the same message, so no file drops out of the
      // report.
      EXPECT_EQ(s.failures.size(), 3u);
      for (const auto& f : s.failures) EXPECT_EQ(f.message, s.failures[0].message);
      EXPECT_TRUE(s.entries.empty());
      EXPECT_TRUE(std::holds_alternative<detail::Failed>(s.claims.begin()->second));
    }
    ASSERT_EQ(h.events.back().stage, cadentia::scan::ScanStage::kAnalyze);
    EXPECT_EQ(h.events.back().done, 1u);
  }
}

TEST(ScanWorkers, LaterFileOfASettledContentNeedsNoJob) {
  for (const char* name : {"x.mp3", "bad.mp3"}) {
    SCOPED_TRACE(name);
    Harness h;
    // Two folders allow the same name and bytes under different paths, so the hash is equal and
    // the name gives the same outcome twice.
    write_file(h.root / "1" / name, "same");
    write_file(h.root / "2" / name, "same");
    FakeAnalyzer analyzer(kWorkerFeatures);
    h.scan({h.root / "1" / name}, analyzer);
    // The claim is settled by now, so this file takes its outcome from it at once; the number of
    // jobs stays at 1.
    h.scan({h.root / "2" / name}, analyzer);
    EXPECT_EQ(analyzer.calls(), 1u);
    detail::ScanState& s = h.peek();
    EXPECT_EQ(s.analyze_total, 1u);
    // Each file is counted in exactly one way: 1 reused + 1 analysed for x.mp3, or 2 failures for
    // bad.mp3.
    EXPECT_EQ(s.reused_hash + s.analyzed + s.failures.size(), 2u);
  }
}

TEST(ScanWorkers, FilesThatCannotBeReadFail) {
  Harness h;
  // Writing a file inside it makes folder.mp3 a directory, which passes stat and fails only when
  // its bytes are read.
  write_file(h.root / "folder.mp3/inside", "x");
  FakeAnalyzer analyzer(kWorkerFeatures);
  // Each file fails at a different step, and the failures keep the order of this list: one bad
  // file does not stop the next.
  h.scan({h.root / "gone.mp3", fs::path("/elsewhere/x.mp3"), h.root / "folder.mp3"}, analyzer);
  const auto& failures = h.peek().failures;
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].message, "stat: No such file or directory");
  EXPECT_EQ(failures[1].message, "path not under library root");
  EXPECT_EQ(failures[2].message, "hash: io error: Is a directory");
  EXPECT_EQ(analyzer.calls(), 0u);
  for (const auto& e : h.events) EXPECT_NE(e.stage, cadentia::scan::ScanStage::kAnalyze);
}

TEST(ScanWorkers, RecordThatCannotBeSavedFailsWithTheIoError) {
  Harness h;
  write_file(h.root / "x.mp3", "audio");
  // With a plain file in the folder's place, no record can be stored below it. The coordinator
  // still succeeds and the error lands on the one file.
  write_file(h.cache.analysis_dir(), "a file where the folder belongs");
  FakeAnalyzer analyzer(kWorkerFeatures);
  h.scan({h.root / "x.mp3"}, analyzer);
  const auto& failures = h.peek().failures;
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].message.starts_with("io error: ")) << failures[0].message;
}

TEST(ScanWorkers, CheckpointEveryThirtySeconds) {
  const std::string old_hash(64, 'b');
  Harness h({{"old.mp3", {1, 1, old_hash}}, {"x.mp3", {9, 9, old_hash}}});
  detail::ScanState& s = h.peek();
  // This run's entry for x.mp3 differs from the previous one, size 5 against 9, so the saved index
  // shows which of the two wins.
  s.entries["x.mp3"] = {5, 6, std::string(64, 'c')};
  const TimePoint start{std::chrono::seconds(100)};
  s.last_checkpoint = start;

  h.now = start + std::chrono::milliseconds(29'900);
  detail::checkpoint_index(h.context, s);
  EXPECT_FALSE(fs::exists(h.cache.index_path()));
  // A clock reading before the last checkpoint must count as not yet due, not as a long time
  // passed.
  h.now = start - std::chrono::seconds(60);
  detail::checkpoint_index(h.context, s);
  EXPECT_FALSE(fs::exists(h.cache.index_path()));

  // Exactly 30 seconds is enough, while 29.9 was not.
  h.now = start + std::chrono::seconds(30);
  detail::checkpoint_index(h.context, s);
  const auto saved = h.cache.load_index_file();
  ASSERT_TRUE(saved.has_value());
  // The previous index and this run's entries are merged by path: old.mp3 is carried over, and
  // x.mp3 appears once with the new size.
  EXPECT_EQ(saved->entries.size(), 2u);
  EXPECT_EQ(saved->entries.at("x.mp3").size, 5u);
  EXPECT_EQ(saved->entries.at("old.mp3").content_hash, old_hash);
  // The time of the save becomes the start of the next interval.
  EXPECT_EQ(s.last_checkpoint, h.now);
}

TEST(ScanWorkers, PoisonedStateEndsTheCoordinator) {
  Harness h;
  write_file(h.root / "x.mp3", "audio");
  // From here on the state cannot be locked, so the coordinator has to return an error instead of
  // working on it. Taking the state out at the end is refused as well.
  h.state.poison();
  detail::JobChannel jobs(1);
  const auto settled = detail::run_coordinator(std::vector<fs::path>{h.root / "x.mp3"}, h.root, h.context, jobs);
  ASSERT_FALSE(settled.has_value());
  EXPECT_EQ(settled.error().message(), "cache error: scan state poisoned");
  EXPECT_FALSE(h.state.take().has_value());
}

TEST(ScanWorkers, GuardDestroyedByAnExceptionPoisonsTheState) {
  detail::SharedScanState state{detail::ScanState{}};
  try {
    // The guard is destroyed while the exception unwinds the stack. The state may be half changed
    // at such a moment, so later locks get nothing.
    auto guard = state.lock();
    throw std::runtime_error("fault while holding the state");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.lock().has_value());
}

TEST(ScanWorkers, JobsWithoutReceiversAreRefused) {
  Harness h;
  write_file(h.root / "x.mp3", "audio");
  detail::JobChannel jobs(1);
  // Nobody is left to take jobs, so the coordinator must report that rather than wait or drop the
  // file silently.
  jobs.leave();
  const auto settled = detail::run_coordinator(std::vector<fs::path>{h.root / "x.mp3"}, h.root, h.context, jobs);
  ASSERT_FALSE(settled.has_value());
  EXPECT_EQ(settled.error().message(), "cache error: analysis workers exited early");
}

TEST(CachedFreshness, MemoisesAnswersWithTheirDamageButNotErrors) {
  TempDir dir;
  const Cache cache(dir.path());
  cadentia::record::SourceInfo source{std::string(64, 'd'), "mp3-audio-v1", "x.mp3", 5, "mp3"};
  auto record = cadentia::testing::fresh_record(source, kWorkerFeatures);
  record.decode_damage = cadentia::record::DecodeDamageDto{2, 1, cadentia::record::CutShortDto{8.47, 8.52}};
  ASSERT_TRUE(cache.save_record(record).has_value());
  // The same numbers as in the record, in the type that the lookup returns, so the comparison also
  // covers the conversion.
  const tymbra::core::audio::DecodeDamage kept{2, 1, tymbra::core::audio::CutShort{8.47, 8.52}};
  cadentia::scan::FreshnessMemo memo;
  const auto first = cadentia::scan::cached_record(cache, source.content_hash, kWorkerFeatures, memo).value();
  EXPECT_TRUE(first.fresh);
  EXPECT_EQ(first.damage, kept);
  // With the file gone, the second answer can only come from the memo, damage included.
  fs::remove(cache.record_path(source.content_hash));
  const auto again = cadentia::scan::cached_record(cache, source.content_hash, kWorkerFeatures, memo).value();
  EXPECT_TRUE(again.fresh);
  EXPECT_EQ(again.damage, kept);

  const std::string missing(64, 'e');
  EXPECT_FALSE(cadentia::scan::cached_record(cache, missing, kWorkerFeatures, memo).value().fresh);
  // A missing record is a valid answer, not an error, so it is remembered as not fresh.
  EXPECT_FALSE(memo.at(missing).fresh);

  const std::string damaged(64, 'f');
  write_file(cache.record_path(damaged), "{\"record_version\": 1,");
  const auto answer = cadentia::scan::cached_record(cache, damaged, kWorkerFeatures, memo);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(cadentia::scan::is_damaged_record_error(answer.error()));
  // An error leaves no trace in the memo, so the next lookup of this hash reads the file again and
  // meets the new content written below.
  EXPECT_FALSE(memo.contains(damaged));
  write_file(cache.record_path(damaged), "\xff\xfe");
  const auto not_text = cadentia::scan::cached_record(cache, damaged, kWorkerFeatures, memo);
  ASSERT_FALSE(not_text.has_value());
  EXPECT_TRUE(cadentia::scan::is_damaged_record_error(not_text.error()));
  // Damage means that the content of a record is unusable; a refused permission is another kind of
  // error and must not be taken for it.
  EXPECT_FALSE(cadentia::scan::is_damaged_record_error(cadentia::error::io_error(std::make_error_code(std::errc::permission_denied))));
}

}  // namespace
