/*
 * Hands log events to up to two process-wide receivers, a sink and a capture. Setting either takes
 * the lock exclusively and refreshes an atomic flag, which emit reads first to drop unwanted
 * events early.
 */
#include "vireo/log/emit.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "vireo/log/detail/capture_hook.hpp"

namespace vireo::log {
namespace {

struct Receivers {
  std::shared_mutex mutex;
  // Guarded by mutex:
  std::shared_ptr<const Sink> sink;
  std::shared_ptr<const Sink> capture;
  // Whether either is set, so that an event nobody receives costs no lock.
  std::atomic<bool> any{false};
};

Receivers& receivers() {
  static Receivers instance;
  return instance;
}

// Call with the mutex held exclusively, after changing either pointer.
void update_any(Receivers& r) { r.any.store(r.sink != nullptr || r.capture != nullptr); }

}  // namespace

bool install_sink(Sink sink) {
  auto& r = receivers();
  std::unique_lock lock(r.mutex);
  if (r.sink) return false;
  r.sink = std::make_shared<const Sink>(std::move(sink));
  update_any(r);
  return true;
}

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  auto& r = receivers();
  if (!r.any.load()) return;
  // Copies keep both receivers alive after the lock is released, so a receiver runs unlocked and
  // may itself emit, or be replaced while running.
  std::shared_ptr<const Sink> sink;
  std::shared_ptr<const Sink> capture;
  {
    std::shared_lock lock(r.mutex);
    sink = r.sink;
    capture = r.capture;
  }
  const Event event{level, std::string(target), std::string(message), std::move(fields)};
  // An empty function can be installed as the sink, and calling it would throw.
  if (sink && *sink) (*sink)(event);
  if (capture && *capture) (*capture)(event);
}

namespace detail {

void set_capture(Sink capture) {
  auto& r = receivers();
  std::unique_lock lock(r.mutex);
  r.capture = capture ? std::make_shared<const Sink>(std::move(capture)) : nullptr;
  update_any(r);
}

}  // namespace detail
}  // namespace vireo::log
