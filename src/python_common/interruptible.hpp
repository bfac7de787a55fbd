#pragma once
// How a Python extension module runs engine work: off the interpreter lock, and stoppable by
// Ctrl-C. Shared by the application's module and the graph database's, which know nothing of
// each other.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <chrono>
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

}  // namespace python_common
