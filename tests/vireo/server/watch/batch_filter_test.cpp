/*
 * Checks which changed paths the watcher drops and when the rest are handed over. The filter tests
 * are pure path logic, so nothing needs to exist on disk. The debouncer is fed invented times,
 * which makes its limits exact to the millisecond without any sleeping.
 */
#include "vireo/server/watch/batch_filter.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vireo/server/watch/detail/debouncer.hpp"

namespace vireo::server::watch {
namespace {

namespace fs = std::filesystem;

TEST(BatchFilter, Table) {
  struct Case {
    const char* root;
    std::string path;
    // Folder names count only below the root, so a project kept under /t/build is not ignored as a
    // whole. The folder "/r/build" itself passes while its contents do not. ".DS_Store_old" shows
    // that a fragment may match the start of a longer name. ".pyc" is a name without an extension,
    // and extensions are case-sensitive. A path that is not UTF-8 escapes the folder rule but not
    // the extension rule.
    bool ignored;
  };
  const Case cases[] = {
      {"/r", "/r/build/x.o", true},
      {"/r", "/r/build", false},
      {"/r", "/r/.git/HEAD", true},
      {"/r", "/r/.git", false},
      {"/r", "/r/a/node_modules/m/index.js", true},
      {"/r", "/r/sub/.DS_Store", true},
      {"/r", "/r/.DS_Store_old", true},
      {"/r", "/r/src/lib.rs", false},
      {"/r", "/r/x.pyc", true},
      {"/r", "/r/y.tmp", true},
      {"/r", "/r/z.swp", true},
      {"/r", "/r/X.PYC", false},
      {"/r", "/r/.pyc", false},
      {"/r", "/r/a.b.pyo", true},
      {"/r", "/r/pyc", false},
      {"/r", "/r/build/\xff", false},
      {"/r", "/r/\xff.swo", true},
      {"/r", "/r/a.\xff", false},
      {"/t/build/proj", "/t/build/proj/a.txt", false},
      {"/t/build/proj", "/t/build/proj/dist/a.txt", true},
      {"/t/.venv/proj", "/t/.venv/proj/.venv/lib", true},
  };
  const WatchConfig config;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_ignored(c.path, c.root, config), c.ignored);
  }
}

TEST(BatchFilter, KeptPathsKeepTheirOrder) {
  const std::vector<fs::path> paths{"/r/c", "/r/x.tmp", "/r/a", "/r/build/o", "/r/b"};
  // The extra parentheses keep the macro from splitting its arguments at the commas in the braces.
  EXPECT_EQ(kept_paths(paths, "/r", WatchConfig{}), (std::vector<fs::path>{"/r/c", "/r/a", "/r/b"}));
}

TEST(BatchFilter, IgnoredDirectoriesAreTheFragmentNames) {
  const WatchConfig config;
  // Unlike is_ignored, this answers for the folder itself, and it wants the whole name: "builder"
  // is not "build".
  EXPECT_TRUE(is_ignored_directory("/r/build", "/r", config));
  EXPECT_TRUE(is_ignored_directory("/r/a/.git", "/r", config));
  EXPECT_TRUE(is_ignored_directory("/r/.DS_Store", "/r", config));
  EXPECT_FALSE(is_ignored_directory("/r/builder", "/r", config));
  EXPECT_FALSE(is_ignored_directory("/r", "/r", config));
  EXPECT_FALSE(is_ignored_directory("/t/build/proj/src", "/t/build/proj", config));
}

TEST(Debouncer, HandsOverQuietPathsInFirstSeenOrder) {
  using namespace std::chrono_literals;
  detail::Debouncer debouncer(100ms);
  const auto t0 = detail::Debouncer::Clock::time_point{} + 1h;
  debouncer.note("/b", t0);
  debouncer.note("/a", t0 + 10ms);
  debouncer.note("/c", t0 + 20ms);
  // A second note restarts the quiet time of /b but not its place in the order.
  debouncer.note("/b", t0 + 50ms);
  // The last note was at 50, so all three are quiet at 150, although /a alone would be ready at
  // 110.
  EXPECT_EQ(debouncer.next_due(), t0 + 150ms) << "everything quiet for the interval";
  EXPECT_TRUE(debouncer.take_settled(t0 + 109ms).empty());
  // /a has been quiet for 110 ms and /c for exactly 100, which is enough; /b has only 70.
  EXPECT_EQ(debouncer.take_settled(t0 + 120ms), (std::vector<fs::path>{"/a", "/c"}));
  debouncer.note("/d", t0 + 130ms);
  for (int i = 0; i < 10; ++i) debouncer.note("/busy", t0 + 130ms + i * 20ms);
  // /busy is noted until 310 and would push the time to 410. /b was ready at 150 and waits at most
  // another 100, so 250 wins.
  EXPECT_EQ(debouncer.next_due(), t0 + 250ms) << "the longest-quiet path waits at most the interval again";
  EXPECT_EQ(debouncer.take_settled(t0 + 250ms), (std::vector<fs::path>{"/b", "/d"}));
  EXPECT_EQ(debouncer.take_settled(t0 + 410ms), (std::vector<fs::path>{"/busy"}));
  EXPECT_TRUE(debouncer.empty());
}

}  // namespace
}  // namespace vireo::server::watch
