/*
 * Runs the real watcher on temporary folders and checks what reaches the change handler and the
 * log. Changes arrive on the watcher's threads, so the tests wait on a condition variable or poll
 * with a limit, and treat silence as proven only after several debounce intervals. Thread counts
 * taken before and after show whether a failed start or a dropped handle leaves a thread behind.
 * Since the handler refers to objects of the test, those are declared before the handle and so
 * outlive it.
 */
#include "vireo/server/watch/watcher.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/support/child_process.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/runtime/maybe_watch.hpp"

namespace vireo::server::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;
using log::Level;

constexpr auto kPatience = 10s;  // the bound on every wait for a delivery that should come

// The change handler's calls, for the test thread to wait on.
class Calls {
 public:
  // The returned function keeps a pointer to this object, which must therefore outlive the watch.
  // The paths are copied because a span owns nothing.
  ChangeHandler handler() {
    return [this](std::span<const fs::path> paths) {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(paths.begin(), paths.end());
      arrived_.notify_all();
    };
  }
  // Waits, at most `limit`, until `count` calls have been made; whether they were.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = kPatience) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so calls made before the wait count too.
    return arrived_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
  }
  // Waits, at most the patience, until the calls together hold every path of `wanted`.
  std::set<fs::path> wait_for_all(const std::set<fs::path>& wanted) {
    std::unique_lock lock(mutex_);
    // The result of the wait is dropped on purpose: after a timeout the caller gets what did
    // arrive, and its comparison shows the difference.
    arrived_.wait_for(lock, kPatience, [&] {
      const auto all = seen();
      // std::includes needs sorted ranges, which both sets provide.
      return std::includes(all.begin(), all.end(), wanted.begin(), wanted.end());
    });
    return seen();
  }
  std::vector<std::vector<fs::path>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Call with mutex_ held. It takes no lock itself, as the mutex is not recursive and wait_for_all
  // already owns it.
  std::set<fs::path> seen() const {
    std::set<fs::path> all;
    for (const auto& call : calls_) all.insert(call.begin(), call.end());
    return all;
  }
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::vector<fs::path>> calls_;  // guarded by mutex_
};

// Reads the kernel's own count for this process, so it works on Linux only. "Threads:" is eight
// characters, and stoi skips the blank after it. The result is -1 if the line is not found.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// Waits, at most the patience, until `condition` holds; whether it did.
template <typename Condition>
bool eventually(Condition condition) {
  // A steady clock, so that setting the system time neither shortens nor stretches the wait.
  const auto limit = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// That `capture` holds one event of the watcher's target, with `level`, `message` and `fields`.
void expect_only_event(const log::testing::ScopedCapture& capture, Level level, const std::string& message,
                       const Fields& fields) {
  const auto events = capture.events();
  // Fatal, because the lines below index the first event. It leaves only this helper, not the
  // calling test.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, level);
  EXPECT_EQ(events[0].target, "vireo::server::watch");
  EXPECT_EQ(events[0].message, message);
  Fields seen;
  // Names and texts are compared in order, so swapping two fields of the event fails as well.
  for (const auto& field : events[0].fields) seen.emplace_back(field.name, field.text);
  EXPECT_EQ(seen, fields);
}

WatchConfig short_config() {
  WatchConfig config;
  // Shorter than the 500 ms that the start message reports by default, to keep the tests quick.
  config.debounce_ms = 100;
  return config;
}

TEST(WatchStart, Table) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  const int threads = thread_count();
  {
    log::testing::ScopedCapture capture;
    // Without a path the call succeeds but holds no handle: the outer layer tells of failure, the
    // inner one of whether anything is watched.
    const auto none = runtime::maybe_watch(std::nullopt, [](std::span<const fs::path>) {});
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_TRUE(capture.events().empty());
  }
  for (const auto& path : {dir.path() / "file", dir.path() / "missing"}) {
    SCOPED_TRACE(path.string());
    const auto failed = runtime::maybe_watch(path, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().display(), "failed to start file watcher: --watch path is not a directory: " + path.string());
    // The chain holds the context and its cause, which display() joins with a colon.
    EXPECT_EQ(failed.error().chain().size(), 2u);
    // A failed start must not leave a thread running.
    EXPECT_EQ(thread_count(), threads);
  }
  // Opened only now, so the failed starts above cannot add to the single event expected.
  log::testing::ScopedCapture capture;
  const auto started = runtime::maybe_watch(dir.path(), {});
  ASSERT_TRUE(started.has_value()) << started.error().display();
  ASSERT_TRUE(started->has_value());
  expect_only_event(capture, Level::kInfo, "watch: active", {{"root", dir.path().string()}, {"debounce_ms", "500"}});
}

TEST(WatchStart, UnwatchableRoot) {
  TempDir dir;
  const fs::path closed = dir.path() / "closed";
  fs::create_directory(closed);
  // Leaves the owner as the only one with access, so the child below is shut out after changing
  // its user.
  fs::permissions(closed, fs::perms::owner_all);
  const std::string wanted = "failed to start file watcher: failed to watch " + closed.string() + ": Permission denied";
  // The kernel refuses the watch only to a user who cannot read the folder, which root always can.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    // Counted in the child, since fork carries over only the calling thread.
    const int threads = thread_count();
    const auto failed = watch_with_config(closed, short_config(), {});
    // Test failures recorded in a child never reach the parent, so everything is folded into the
    // exit status: 0 for right, 1 for wrong, 3 for privileges that could not be given up.
    const bool right = !failed.has_value() && failed.error().display() == wanted && thread_count() == threads;
    ::_exit(right ? 0 : 1);
  }
  const std::optional<int> waited = common::testing::wait_for_child(child, "the unprivileged watcher child process");
  ASSERT_TRUE(waited.has_value());
  const int status = *waited;
  ASSERT_TRUE(WIFEXITED(status));
  // Only status 3 is a reason to skip; any other nonzero status fails below.
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "needs root to become an unprivileged user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "wanted: " << wanted;
}

std::vector<std::string> debounced_counts(const log::testing::ScopedCapture& capture) {
  std::vector<std::string> counts;
  for (const auto& event : capture.events()) {
    if (event.message != "watch: file change debounced") continue;
    EXPECT_EQ(event.fields.size(), 2u);
    // Repeats the check because EXPECT does not stop the function, and index 1 needs two fields.
    if (event.fields.size() == 2) counts.push_back(event.fields[1].text);
  }
  return counts;
}

// One burst of 50 writes to a, b and c. False when the last writes of the three lay further apart
// than 20 ms: a writer stalled for the interval there makes two bursts.
bool burst_of_writes_is_one_batch(bool& within) {
  TempDir dir;
  const fs::path root = dir.path();
  Calls calls;
  log::testing::ScopedCapture capture;
  auto handle = watch_with_config(root, short_config(), calls.handler());
  // EXPECT, since this function returns a value. The error is read only on failure, as the
  // streamed message is not evaluated otherwise.
  EXPECT_TRUE(handle.has_value()) << handle.error().display();
  std::chrono::steady_clock::time_point last_round_start;
  for (int i = 0; i < 50; ++i) {
    // Rounds 47, 48 and 49 write c, a and b, the last write of each file.
    if (i == 47) last_round_start = std::chrono::steady_clock::now();
    // The temporary stream closes its file at once, so each round is a complete write.
    std::ofstream(root / std::string(1, "abc"[i % 3])) << i;
  }
  within = std::chrono::steady_clock::now() - last_round_start <= 20ms;
  // Leaves before any expectation on the batches, so a slow machine does not turn into a failure.
  if (!within) return false;
  EXPECT_TRUE(calls.wait_for(1));
  // Waits five intervals for a batch that must not come. Index 1 exists whenever the message is
  // built, because that happens only if a second call was made.
  EXPECT_FALSE(calls.wait_for(2, 500ms)) << "a second batch for one burst: " << calls.calls()[1].size() << " paths";
  // First-seen order: rounds 0, 1 and 2 create a, b and c. Using at() throws if no call came.
  EXPECT_EQ(calls.calls().at(0), (std::vector<fs::path>{root / "a", root / "b", root / "c"}));
  EXPECT_EQ(debounced_counts(capture), std::vector<std::string>{"3"});
  return true;
}

TEST(WatchBatches, BurstOfWritesIsOneBatch) {
  bool within = false;
  // A try that was too slow counts as an attempt, up to five. A true result comes only with within
  // set, which ends the loop.
  for (int attempt = 0; attempt < 5 && !within;) {
    if (!burst_of_writes_is_one_batch(within)) ++attempt;
  }
  if (!within) GTEST_SKIP() << "every burst's last three writes were more than 20 ms apart on this machine";
}

TEST(WatchBatches, Table) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> act;
    // New folders are changes too: "build" and ".git" are delivered themselves, while the files in
    // them are not.
    std::set<std::string> delivered;  // relative to the root, over every call
  };
  const Case cases[] = {
      {"ignored fragments",
       [](const fs::path& r) {
         write_file(r / "build/x.o", "o");
         write_file(r / ".git/HEAD", "ref");
         write_file(r / "sub/.DS_Store", "");
         write_file(r / ".DS_Store_old", "");
         write_file(r / "kept.txt", "k");
       },
       {"build", ".git", "sub", "kept.txt"}},
      {"ignored extensions",
       [](const fs::path& r) {
         for (const char* name : {"x.pyc", "y.tmp", "X.PYC", ".pyc"}) write_file(r / name, "p");
       },
       {"X.PYC", ".pyc"}},
      {"a directory made after start",
       [](const fs::path& r) {
         fs::create_directory(r / "new");
         // Written straight after the folder is made, perhaps before the watcher has noticed it,
         // and the file must be delivered all the same.
         write_file(r / "new/deeper/f.txt", "f");
       },
       {"new", "new/deeper", "new/deeper/f.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir.path();
    Calls calls;
    auto handle = watch_with_config(root, short_config(), calls.handler());
    ASSERT_TRUE(handle.has_value()) << handle.error().display();
    c.act(root);
    std::set<fs::path> wanted;
    for (const auto& name : c.delivered) wanted.insert(root / name);
    // Equality, so an unwanted path that has arrived by then fails the case too.
    EXPECT_EQ(calls.wait_for_all(wanted), wanted);
    // A batch with nothing left after filtering must not reach the handler as an empty call.
    for (const auto& call : calls.calls()) EXPECT_FALSE(call.empty());
  }
}

TEST(WatchBatches, WithoutAHandlerChangesAreLogged) {
  TempDir dir;
  log::testing::ScopedCapture capture;
  // An empty handler is allowed; the batch is then only logged.
  auto handle = watch_with_config(dir.path(), short_config(), {});
  ASSERT_TRUE(handle.has_value()) << handle.error().display();
  write_file(dir.path() / "a", "x");
  // Polled, as the event is written from another thread.
  EXPECT_TRUE(eventually([&] { return capture.count(Level::kInfo, "watch: file change debounced") == 1; }));
}

TEST(WatchBatches, HandlingABatch) {
  const fs::path root = "/r";
  int called = 0;
  const ChangeHandler handler = [&](std::span<const fs::path>) { ++called; };
  {
    log::testing::ScopedCapture capture;
    // Called directly, without a watcher or files. Every path is ignored, so there is neither a
    // log line nor a call.
    handle_batch(std::vector<fs::path>{"/r/x.pyc", "/r/build/o", "/r/.DS_Store"}, root, WatchConfig{}, handler);
    EXPECT_TRUE(capture.events().empty());
    EXPECT_EQ(called, 0);
  }
  log::testing::ScopedCapture capture;
  // A batch carries either paths or a failure, and a failure is logged without calling the
  // handler.
  handle_batch(WatchFailure{"queue overflowed"}, root, WatchConfig{}, handler);
  EXPECT_EQ(called, 0);
  expect_only_event(capture, Level::kWarn, "watch: file watcher reported an error", {{"error", "queue overflowed"}});
}

TEST(WatchBatches, RootUnderBuild) {
  TempDir dir;
  const fs::path root = dir.path() / "build" / "proj";
  // src exists before the watch starts, so only main.cpp is expected as a change.
  fs::create_directories(root / "src");
  Calls calls;
  auto handle = watch_with_config(root, short_config(), calls.handler());
  ASSERT_TRUE(handle.has_value()) << handle.error().display();
  write_file(root / "src/main.cpp", "int main() {}");
  EXPECT_EQ(calls.wait_for_all({root / "src/main.cpp"}), std::set<fs::path>{root / "src/main.cpp"});
}

TEST(WatchStop, DroppedHandleDeliversNothing) {
  TempDir dir;
  const int threads = thread_count();
  // Shared with the handler, so a delivery that came too late would still find a living object and
  // be counted.
  auto calls = std::make_shared<Calls>();
  {
    auto handle = watch_with_config(dir.path(), short_config(), [calls](std::span<const fs::path> paths) {
      calls->handler()(paths);
    });
    ASSERT_TRUE(handle.has_value()) << handle.error().display();
    // A running watch costs two threads.
    EXPECT_EQ(thread_count(), threads + 2);
  }
  // The count is back as soon as the scope ends, so the handle's destructor does not return before
  // both threads are gone.
  EXPECT_EQ(thread_count(), threads);
  write_file(dir.path() / "after", "x");
  // Ten intervals of silence, ample for a watch that was still alive to deliver.
  EXPECT_FALSE(calls->wait_for(1, 1000ms));
}

// The handler destroys the handle while it is itself being called from the watch. A thread cannot
// join itself, so the destructor has to cope with that and return, or the wait below runs out.
TEST(WatchStop, HandlerDropsItsOwnHandle) {
  TempDir dir;
  std::optional<WatchHandle> handle;
  std::mutex mutex;
  std::condition_variable dropped;
  bool done = false;
  auto started = watch_with_config(dir.path(), short_config(), [&](std::span<const fs::path>) {
    // Makes the handler wait until the test has moved the handle into place, so that reset() finds
    // something to drop.
    std::lock_guard lock(mutex);
    handle.reset();
    done = true;
    dropped.notify_all();
  });
  ASSERT_TRUE(started.has_value()) << started.error().display();
  {
    std::lock_guard lock(mutex);
    // The watch has to go on working after its handle is moved.
    handle.emplace(std::move(*started));
  }
  write_file(dir.path() / "a", "x");
  std::unique_lock lock(mutex);
  // Waiting releases the mutex, without which the handler could not get in.
  EXPECT_TRUE(dropped.wait_for(lock, kPatience, [&] { return done; }));
  EXPECT_FALSE(handle.has_value());
}

}  // namespace
}  // namespace vireo::server::watch
