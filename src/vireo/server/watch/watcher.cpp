/*
 * Watches a directory tree with two threads that share one State. The reader thread polls the
 * inotify descriptor and records changed paths and failures under the mutex; the delivery thread
 * sleeps until a failure arrives or a path has settled, then calls handle_batch with the mutex
 * released. watch_with_config adds the watches before it starts either thread, and destroying
 * Running sets the stop flag, wakes both threads and waits for them, except when the delivery
 * thread itself does the destroying.
 */
#include "vireo/server/watch/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/watch/batch_filter.hpp"
#include "vireo/server/watch/detail/debouncer.hpp"
#include "vireo/server/watch/detail/inotify_tree.hpp"

namespace vireo::server::watch {
namespace {

namespace fs = std::filesystem;
using Clock = detail::Debouncer::Clock;
constexpr const char* kStartFailed = "failed to start file watcher";

// What the two threads share; it lives until the last of them and the handle let go of it.
struct State {
  // The debounce interval is read from the member config, since the parameter has been moved from
  // by then; config must stay declared before debouncer.
  State(fs::path root_path, WatchConfig watch_config, ChangeHandler change, detail::InotifyTree inotify, int stop)
      : root(std::move(root_path)), config(std::move(watch_config)), handler(std::move(change)),
        tree(std::move(inotify)), stop_fd(stop), debouncer(std::chrono::milliseconds(config.debounce_ms)) {}
  ~State() { ::close(stop_fd); }

  const fs::path root;
  const WatchConfig config;
  const ChangeHandler handler;
  detail::InotifyTree tree;  // used by the reader thread only
  const int stop_fd;         // an eventfd, readable once the watcher stops

  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by mutex:
  detail::Debouncer debouncer;
  std::vector<std::string> failures;
  bool stopping = false;
};

void record(State& state, detail::Reading reading) {
  const auto now = Clock::now();
  std::lock_guard lock(state.mutex);
  for (const auto& path : reading.changed) state.debouncer.note(path, now);
  for (auto& failure : reading.failures) state.failures.push_back(std::move(failure));
  state.wake.notify_one();
}

void read_loop(State& state) {
  pollfd watched[2] = {{state.tree.fd(), POLLIN, 0}, {state.stop_fd, POLLIN, 0}};
  while (true) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // The reader ends on this failure, but the delivery thread stays up and passes the error
      // text to handle_batch.
      record(state, {{}, {std::strerror(errno)}});
      return;
    }
    // Stop is tested before the tree, so pending notifications are left unread once stopping.
    // Nothing drains the eventfd, so it stays readable.
    if (watched[1].revents != 0) return;
    if (watched[0].revents != 0) record(state, state.tree.read_pending());
  }
}

void deliver(State& state, std::vector<std::string> failures, std::vector<fs::path> settled) {
  for (auto& failure : failures) handle_batch(WatchFailure{std::move(failure)}, state.root, state.config, state.handler);
  if (!settled.empty()) handle_batch(std::move(settled), state.root, state.config, state.handler);
}

void delivery_loop(State& state) {
  std::unique_lock lock(state.mutex);
  while (!state.stopping) {
    // A failure skips the debounce wait, so the settled list taken below can be empty, which
    // deliver allows for.
    if (state.failures.empty()) {
      if (state.debouncer.empty()) {
        state.wake.wait(lock);
        continue;
      }
      const auto due = state.debouncer.next_due();
      if (Clock::now() < due) {
        // A new reading wakes this early; the loop then starts over and asks for the due time
        // afresh.
        state.wake.wait_until(lock, due);
        continue;
      }
    }
    auto failures = std::exchange(state.failures, {});
    auto settled = state.debouncer.take_settled(Clock::now());
    // The handler runs unlocked so that the reader can keep recording, and so that a handler
    // dropping its own handle can take the mutex in ~Running.
    lock.unlock();
    deliver(state, std::move(failures), std::move(settled));
    lock.lock();
  }
}

WatchError start_error(std::vector<std::string> chain) {
  chain.insert(chain.begin(), kStartFailed);
  return WatchError(std::move(chain));
}

}  // namespace

struct WatchHandle::Running {
  std::shared_ptr<State> state;
  std::thread reader;
  std::thread delivery;

  ~Running() {
    {
      // Set under the mutex so that delivery_loop cannot miss the wake-up between testing the flag
      // and starting to wait.
      std::lock_guard lock(state->mutex);
      state->stopping = true;
      state->wake.notify_all();
    }
    const std::uint64_t one = 1;
    // The condition variable does not reach the reader, which blocks in poll; this write makes
    // stop_fd readable.
    [[maybe_unused]] const auto written = ::write(state->stop_fd, &one, sizeof one);
    reader.join();
    // A handler that drops its own handle runs on the delivery thread, which ends when it returns.
    if (delivery.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself. Its lambda holds its own reference to State, which stays
      // alive until the loop sees the stop flag.
      delivery.detach();
    } else {
      delivery.join();
    }
  }
};

WatchHandle::WatchHandle(std::unique_ptr<Running> running) : running_(std::move(running)) {}
WatchHandle::WatchHandle(WatchHandle&&) noexcept = default;
// Assigning over a running watcher destroys its Running, which stops it.
WatchHandle& WatchHandle::operator=(WatchHandle&&) noexcept = default;
WatchHandle::~WatchHandle() = default;

std::expected<WatchHandle, WatchError> watch_with_config(const fs::path& root, WatchConfig config,
                                                         ChangeHandler handler) {
  std::error_code ec;
  // With the error_code overload a path that cannot be examined counts as no directory instead of
  // throwing.
  if (!fs::is_directory(root, ec)) {
    return std::unexpected(
        start_error({fmt::format("--watch path is not a directory: {}", common::text::display_path(root))}));
  }
  // The filter copies root and config, as config is moved into State below while the filter lives
  // on in the tree.
  auto tree = detail::InotifyTree::open(
      [root, config](const fs::path& dir) { return is_ignored_directory(dir, root, config); });
  const int stop_fd = tree ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (!tree || stop_fd < 0) {
    return std::unexpected(
        start_error({"failed to construct file-system debouncer", tree ? std::strerror(errno) : tree.error()}));
  }
  auto state = std::make_shared<State>(root, std::move(config), std::move(handler), std::move(*tree), stop_fd);
  // Passing null means that entries already present are not reported as changes. On failure no
  // thread exists yet, and releasing State closes the eventfd.
  if (auto watched = state->tree.add_tree(root, nullptr); !watched) {
    return std::unexpected(
        start_error({fmt::format("failed to watch {}", common::text::display_path(root)), watched.error().text}));
  }
  auto running = std::make_unique<WatchHandle::Running>();
  running->state = state;
  running->reader = std::thread([state] { read_loop(*state); });
  running->delivery = std::thread([state] { delivery_loop(*state); });
  log::info("vireo::server::watch", "watch: active",
            {{"root", common::text::display_path(root)}, {"debounce_ms", std::to_string(state->config.debounce_ms)}});
  return WatchHandle(std::move(running));
}

}  // namespace vireo::server::watch
