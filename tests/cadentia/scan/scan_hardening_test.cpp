// How the scan engine holds up against files that change under it, huge files, scarce memory
// and a cache folder it cannot use.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/content_hash.hpp"
#include "cadentia/scan/fake_analyzer.hpp"
#include "cadentia/scan/progress_snapshot.hpp"
#include "cadentia/scan/scan_library.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "common/support/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using cadentia::scan::AnalyzeRequest;
using cadentia::scan::ScanOptions;
using cadentia::scan::ScanProgress;
using cadentia::scan::ScanStage;
using cadentia::scan::scan_library_with;
using cadentia::scan::cache::Cache;
using cadentia::testing::FakeAnalyzer;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

// Goes both to the fake analyzer and to the scan options, so the scan asks for just what the
// analyzer was built with.
const std::vector<std::string> kHardeningFeatures = {"key"};

// Works out the hash from bytes in memory, so a test can look up the record of content that is no
// longer on disk, such as a.mp3 before its swap.
std::string hash_of_bytes(const fs::path& name, const std::string& bytes) {
  return cadentia::scan::content_hash(name, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
      .hash;
}

// Replaces `path` by a new file (another inode) holding `bytes`, as an editor or a copy would.
void replace_file(const fs::path& path, const std::string& bytes) {
  // The temporary file sits in the same folder, so the rename stays on one filesystem and puts the
  // new file in place in one step; a reader never sees a half-written a.mp3.
  const fs::path temp = path.parent_path() / ".replacement";
  write_file(temp, bytes);
  fs::rename(temp, path);
}

// Gives each test a library of two files with different bytes, so neither can reuse the other's
// analysis and an undisturbed scan analyses 2. The library is a subfolder, which leaves room
// beside it for files that are not part of it.
class ScanHardening : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "library"; }
  void SetUp() override {
    write_file(root() / "a.mp3", "first audio");
    write_file(root() / "b.mp3", "second audio");
  }
  TempDir dir_;
};

TEST_F(ScanHardening, FileReplacedAfterHashingGetsNoRecordOfOtherBytes) {
  // The progress call of b's hashing comes after a was hashed and queued; a's analysis waits
  // for the swap, so it always runs on the replaced file.
  std::atomic<bool> swapped{false};
  FakeAnalyzer analyzer(kHardeningFeatures);
  analyzer.on_call = [&](const AnalyzeRequest& request) {
    if (request.source.path != "a.mp3") return;
    // The wait is bounded at 2000 sleeps of 1 ms, about two seconds, so a swap that never comes
    // makes the checks below fail instead of hanging the test.
    for (int i = 0; i < 2000 && !swapped.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  int hashed = 0;
  const auto progress = [&](const ScanProgress& event) {
    // The counter moves only on hash events, because the stage is compared first. The first such
    // event makes it 1 and returns, the second makes it 2 and swaps the file, and later ones do
    // nothing.
    if (event.stage != ScanStage::kHash || ++hashed != 2) return;
    replace_file(root() / "a.mp3", "swapped audio");
    // Set after the replacement is complete; the other way round, the waiting analysis could go on
    // while the old file was still in place.
    swapped.store(true);
  };
  const auto report = scan_library_with(root(), ScanOptions{kHardeningFeatures, progress, nullptr}, analyzer, {1, {}});
  ASSERT_TRUE(report.has_value()) << report.error().message();
  // Only b.mp3 counts. The analysis of a.mp3 ran, but its result belongs to other bytes than the
  // ones hashed, so the file is reported as failed.
  EXPECT_EQ(report->analyzed, 1u);
  ASSERT_EQ(report->failed.size(), 1u);
  EXPECT_EQ(report->failed[0].path, root() / "a.mp3");
  EXPECT_EQ(report->failed[0].message, "changed during the scan");
  const Cache cache(root());
  // The outer value says that the lookup worked, the inner optional whether a record exists. A
  // record here would tie the old hash to an analysis of the swapped bytes.
  EXPECT_FALSE(cache.load_record(hash_of_bytes("a.mp3", "first audio")).value().has_value());

  // The next scan analyses what the file holds now.
  FakeAnalyzer next(kHardeningFeatures);
  const auto again = scan_library_with(root(), ScanOptions{kHardeningFeatures, nullptr, nullptr}, next);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->failed.empty());
  EXPECT_TRUE(cache.load_record(hash_of_bytes("a.mp3", "swapped audio")).value().has_value());
}

TEST_F(ScanHardening, RunningOutOfMemoryFailsOnlyThatFile) {
  FakeAnalyzer analyzer(kHardeningFeatures);
  analyzer.on_call = [](const AnalyzeRequest& request) {
    // Thrown from inside the analysis call, as a real decoder's failed allocation would be. The
    // scan has to turn it into a failure of this one path and carry on with b.mp3.
    if (request.source.path == "a.mp3") throw std::bad_alloc();
  };
  const auto report = scan_library_with(root(), ScanOptions{kHardeningFeatures, nullptr, nullptr}, analyzer);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->analyzed, 1u);
  ASSERT_EQ(report->failed.size(), 1u);
  EXPECT_EQ(report->failed[0].message, "out of memory while analysing " + (root() / "a.mp3").string());
  EXPECT_TRUE(Cache(root()).load_index_file().value().entries.contains("b.mp3"));
}


TEST_F(ScanHardening, FileLargerThanTheMemoryLimitFailsAloneAndTheIndexIsWritten) {
  if (!::common::testing::kAddressSpaceCanBeLimited) GTEST_SKIP() << "sanitizers reserve more address space than any limit allows";
  // 256 << 20 is 268,435,456 bytes, twice the room of 128 << 20 that the child gets, so a buffer
  // for the whole file cannot fit.
  constexpr std::uint64_t kHuge = std::uint64_t{256} << 20;
  {
    const int fd = ::open((root() / "huge.mp3").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kHuge)), 0);  // sparse: costs no disk
    ::close(fd);
  }
  // The limit applies to a whole process, so it is set in a child and the other tests keep their
  // memory. The child reports through its exit status: 10 to 14 each name the check that failed,
  // and 0 means that all held.
  const int status = ::common::testing::exit_status_in_child([&] {
    // Less room than the file needs: hashing must not hold it, and the analysis that tries
    // to runs out of memory.
    if (!::common::testing::limit_address_space_to_room(std::uint64_t{128} << 20)) return 10;
    FakeAnalyzer analyzer(kHardeningFeatures);
    analyzer.on_call = [&](const AnalyzeRequest& request) {
      // Allocates as many bytes as the file has. With 256 MiB wanted and 128 MiB of room, this
      // throws std::bad_alloc within the analysis.
      if (request.source.path == "huge.mp3") std::string whole(kHuge, '\0');
    };
    const auto report = scan_library_with(root(), ScanOptions{kHardeningFeatures, nullptr, nullptr}, analyzer, {1, {}});
    if (!report) return 11;
    // The library now has three files: the two small ones from the fixture are analysed and the
    // huge one fails.
    if (report->analyzed != 2 || report->failed.size() != 1) return 12;
    if (report->failed[0].message != "out of memory while analysing " + (root() / "huge.mp3").string()) return 13;
    const auto index = Cache(root()).load_index_file();
    // The index must load and hold the two small files only; a failed file gets no entry.
    return index && index->entries.size() == 2 ? 0 : 14;
  });
  EXPECT_EQ(status, 0);
}

// A cache the scan cannot use ends it before any analysis, with an error naming the path.
TEST_F(ScanHardening, UnusableCacheFilesEndTheScanNamingThem) {
  const Cache cache(root());
  // Each case puts one obstacle in place through arrange and states the whole error text expected,
  // path included.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  const std::string index = cache.index_path().string();
  const Case cases[] = {
      {"cache folder is a file", [&] { write_file(cache.dir(), "x"); },
       "io error: cannot create folder " + cache.analysis_dir().string() + ": Not a directory"},
      {"binary index", [&] { write_file(cache.index_path(), "\xff\xfe{}"); },
       "io error: cannot read " + index + ": stream did not contain valid UTF-8"},
      {"FIFO index",
       [&] {
         // mkfifo creates no parent folders, and the loop has just removed the cache folder.
         fs::create_directories(cache.dir());
         ::mkfifo(index.c_str(), 0644);
       },
       "io error: cannot read " + index + ": not a regular file"},
      {"linked index",
       [&] {
         // The link's target is a readable, empty JSON object, so the refusal can only come from
         // the link itself and not from its content.
         write_file(dir_.path() / "elsewhere.json", "{}");
         fs::create_directories(cache.dir());
         fs::create_symlink(dir_.path() / "elsewhere.json", cache.index_path());
       },
       "io error: cannot read " + index + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one library, so the obstacle of the previous case must go first. remove_all
    // copes with a plain file in the folder's place as well as with a folder.
    fs::remove_all(cache.dir());
    c.arrange();
    FakeAnalyzer analyzer(kHardeningFeatures);
    const auto report = scan_library_with(root(), ScanOptions{kHardeningFeatures, nullptr, nullptr}, analyzer);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().message(), c.message);
    EXPECT_EQ(analyzer.calls(), 0u);
  }
}

TEST_F(ScanHardening, FifoInPlaceOfARecordOrTheProgressFileBlocksNothing) {
  const Cache cache(root());
  // The path where the record of a.mp3 belongs, so the scan comes upon the FIFO when it looks for
  // an earlier analysis of that content.
  const std::string record = cache.record_path(hash_of_bytes("a.mp3", "first audio")).string();
  fs::create_directories(cache.analysis_dir());
  // A plain open of a FIFO for reading waits until somebody opens it for writing. Nobody does
  // here, so code that skipped the file type check would hang rather than fail.
  ASSERT_EQ(::mkfifo(record.c_str(), 0644), 0);
  FakeAnalyzer analyzer(kHardeningFeatures);
  const auto report = scan_library_with(root(), ScanOptions{kHardeningFeatures, nullptr, nullptr}, analyzer);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), "io error: cannot read " + record + ": not a regular file");

  const fs::path progress = cache.dir() / "scan_progress.json";
  // The scan above may have left a progress file, and mkfifo fails on a path that exists. Removing
  // a missing file is no error.
  fs::remove(progress);
  ASSERT_EQ(::mkfifo(progress.c_str(), 0644), 0);
  EXPECT_FALSE(cadentia::scan::load_scan_progress(root()).has_value());
}

// The pid of a process that has exited and been reaped.
pid_t dead_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stream buffers copied from the parent. The wait that follows
  // matters too: until it is reaped, an exited child still holds its pid and would look alive.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Sets access and modification time to the given age before now; two hours means 7200 seconds
// back. It returns void because gtest's fatal assertions need that.
void set_age(const fs::path& path, std::chrono::seconds age) {
  const timespec when{::time(nullptr) - static_cast<time_t>(age.count()), 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST_F(ScanHardening, TemporaryFilesOfAKilledScanAreSweptOnceAMinuteOld) {
  const Cache cache(root());
  fs::create_directories(cache.analysis_dir());
  const std::string hash = hash_of_bytes("a.mp3", "first audio");
  const std::string dead = std::to_string(dead_pid());
  // The parent process is still running during the test, so its pid stands for a scan that is
  // alive.
  const std::string live = std::to_string(::getppid());
  struct Case {
    fs::path path;
    std::chrono::seconds age;
    bool swept;
  };
  // A file is swept only if its name has the full temporary form, its pid is dead and it is old
  // enough. The first two cases meet all three conditions. The others miss one each: 5 seconds is
  // too young, the pid is alive, the name is not that of a record, or the number after the pid is
  // absent.
  const std::vector<Case> cases = {
      {cache.analysis_dir() / fmt::format(".{}.json.tmp.{}.3", hash, dead), std::chrono::hours(2), true},
      {cache.dir() / fmt::format(".index.json.tmp.{}.0", dead), std::chrono::minutes(5), true},
      {cache.analysis_dir() / fmt::format(".{}.json.tmp.{}.4", hash, dead), std::chrono::seconds(5), false},
      {cache.analysis_dir() / fmt::format(".{}.json.tmp.{}.5", hash, live), std::chrono::hours(2), false},
      {cache.analysis_dir() / fmt::format("notes.tmp.{}.1", dead), std::chrono::hours(2), false},
      {cache.analysis_dir() / fmt::format(".{}.json.tmp.{}", hash, dead), std::chrono::hours(2), false},
  };
  for (const Case& c : cases) {
    write_file(c.path, "{\"half\": ");
    // Must follow the write, which sets the modification time to now.
    set_age(c.path, c.age);
  }
  FakeAnalyzer analyzer(kHardeningFeatures);
  const auto report = scan_library_with(root(), ScanOptions{kHardeningFeatures, nullptr, nullptr}, analyzer);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->analyzed, 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    EXPECT_EQ(fs::exists(c.path), !c.swept);
  }
}

TEST_F(ScanHardening, ReadOnlyLibraryFailsBeforeAnalysingAnything) {
  // The scan runs as a user who may read the library but not write to it.
  ::common::testing::open_for_reading(dir_.path());
  // Only the library folder itself loses its write bits. That is enough, because the cache folder
  // does not exist yet and would have to be created inside it.
  fs::permissions(root(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Root is not held back by permission bits, so the scan must run without privileges. Exit codes
  // 11 to 13 tell which check failed.
  const int status = ::common::testing::exit_status_unprivileged([&] {
    FakeAnalyzer analyzer(kHardeningFeatures);
    const auto report = scan_library_with(root(), ScanOptions{kHardeningFeatures, nullptr, nullptr}, analyzer);
    if (report) return 11;
    const std::string expected =
        "io error: cannot create folder " + Cache(root()).analysis_dir().string() + ": Permission denied";
    if (report.error().message() != expected) return 12;
    return analyzer.calls() == 0 ? 0 : 13;
  });
  // Comes before the check of the status, so the folder can be emptied again whatever the outcome.
  fs::permissions(root(), fs::perms::owner_all);
  EXPECT_EQ(status, 0);
}

}  // namespace
