#include "vireo/log/testing/scoped_capture.hpp"

#include <algorithm>
#include <mutex>

#include "vireo/log/detail/capture_hook.hpp"

namespace vireo::log::testing {

struct ScopedCapture::Store {
  mutable std::mutex mutex;
  std::vector<Event> events;  // guarded by mutex
};

ScopedCapture::ScopedCapture() : store_(std::make_shared<Store>()) {
  // The hook holds the store by shared pointer: an event in flight while the capture ends
  // still lands in live memory.
  detail::set_capture([store = store_](const Event& event) {
    std::lock_guard lock(store->mutex);
    store->events.push_back(event);
  });
}

ScopedCapture::~ScopedCapture() { detail::set_capture({}); }

std::vector<Event> ScopedCapture::events() const {
  std::lock_guard lock(store_->mutex);
  return store_->events;
}

std::size_t ScopedCapture::count(Level level, std::string_view message) const {
  std::lock_guard lock(store_->mutex);
  return static_cast<std::size_t>(std::count_if(store_->events.begin(), store_->events.end(), [&](const Event& e) {
    return e.level == level && e.message == message;
  }));
}

}  // namespace vireo::log::testing
