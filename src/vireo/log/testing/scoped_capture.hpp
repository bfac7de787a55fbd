#pragma once
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "vireo/log/emit.hpp"

namespace vireo::log::testing {

// For tests: collects every event emitted, from any thread, while it lives. One capture at a
// time per process; thread-safe.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  // A copy of the events collected so far, in the order they were emitted.
  std::vector<Event> events() const;
  // How many collected events have `level` and exactly `message`.
  std::size_t count(Level level, std::string_view message) const;

 private:
  struct Store;
  std::shared_ptr<Store> store_;
};

}  // namespace vireo::log::testing
