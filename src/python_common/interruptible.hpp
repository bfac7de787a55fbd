#pragma once
// How a Python extension module runs engine work: off the interpreter lock, and stoppable by
// Ctrl-C. Shared by the application's module and the graph database's, which know nothing of
// each other.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace python_common {

// Runs `work` with the interpreter lock released and returns its result. The
// work must not touch Python objects.
template <class Work>
auto without_gil(Work&& work) {
  PyThreadState* saved = PyEval_SaveThread();
  struct Restore {
    PyThreadState* state;
    ~Restore() { PyEval_RestoreThread(state); }
  } restore{saved};
  return std::forward<Work>(work)();
}

// Runs `work` on a thread of its own while this thread waits with the interpreter lock
// released, taking the lock back every 50 ms to run pending signal handlers (the interpreter
// runs them only on the main thread, which would otherwise wait inside C++ until the work
// ends). When a handler raises, KeyboardInterrupt for Ctrl-C, `cancel` is set, the work is
// waited for, and nothing is returned with that exception pending. The work must not touch
// Python objects; what it throws is thrown here.
template <class Work>
std::optional<std::invoke_result_t<Work&>> run_interruptible(std::atomic<bool>& cancel, Work& work) {
  using Result = std::invoke_result_t<Work&>;
  std::packaged_task<Result()> task([&work] { return work(); });
  std::future<Result> outcome = task.get_future();
  std::thread runner(std::move(task));
  bool signalled = false;
  for (;;) {
    const bool ready =
        without_gil([&] { return outcome.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready; });
    if (ready) break;
    if (!signalled && PyErr_CheckSignals() != 0) {
      signalled = true;
      cancel.store(true);
    }
  }
  runner.join();
  if (signalled) return std::nullopt;
  return outcome.get();
}

// The interpreter's pending signal handlers, run from inside work that the main thread runs with
// the interpreter lock released: each call, at most every 50 ms, takes the lock back, runs them
// and releases it again. When a handler raises, KeyboardInterrupt for Ctrl-C, `cancel` is set,
// the exception stays pending, and every later call answers true at once. Called on the thread
// that made it, only while that thread has released the lock into `released`.
class SignalHandlerPoll {
 public:
  SignalHandlerPoll(std::atomic<bool>& cancel, PyThreadState*& released)
      : cancel_(cancel), released_(released), next_poll_(coarse_now() + kPollInterval) {}

  // True when a handler has raised.
  bool operator()() {
    if (raised_) return true;
    const std::chrono::nanoseconds now = coarse_now();
    if (now < next_poll_) return false;
    next_poll_ = now + kPollInterval;
    PyEval_RestoreThread(released_);
    raised_ = PyErr_CheckSignals() != 0;
    released_ = PyEval_SaveThread();
    if (raised_) cancel_.store(true);
    return raised_;
  }
  bool raised() const { return raised_; }

 private:
  static constexpr std::chrono::nanoseconds kPollInterval = std::chrono::milliseconds(50);

  // The coarse monotonic clock: a few nanoseconds a reading, as the work may check on every row.
  static std::chrono::nanoseconds coarse_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }

  std::atomic<bool>& cancel_;
  PyThreadState*& released_;
  std::chrono::nanoseconds next_poll_;
  bool raised_ = false;
};

// Runs `work(stop_check)` on this thread with the interpreter lock released, so that a statement
// of microseconds waits for no other thread to be given a processor. On the main thread, the
// only one that runs signal handlers, `stop_check` is a SignalHandlerPoll that the work must call
// wherever it checks `cancel`; on any other thread it is empty. Nothing is returned when a handler
// raised, with its exception pending. The work must not touch Python objects.
template <class Work>
std::optional<std::invoke_result_t<Work&, std::function<bool()>>> run_with_signal_checks(std::atomic<bool>& cancel,
                                                                                       Work& work) {
  if (_PyOS_IsMainThread() == 0) return without_gil([&] { return work(std::function<bool()>()); });
  PyThreadState* released = PyEval_SaveThread();
  struct Restore {
    PyThreadState*& state;
    ~Restore() { PyEval_RestoreThread(state); }
  } restore{released};
  SignalHandlerPoll poll(cancel, released);
  auto result = work(std::function<bool()>(std::ref(poll)));
  if (poll.raised()) return std::nullopt;
  return result;
}

}  // namespace python_common
