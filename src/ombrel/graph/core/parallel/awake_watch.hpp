#pragma once
#include <chrono>
#include <thread>

namespace ombrel::graph::core::parallel {

// How long a thread that waits for work to end or to come stays awake, watching for it,
// before it sleeps. Waking a sleeping processor takes tens of microseconds (more on a virtual
// machine), while a region's last chunks end, and a query's next region comes, within a few
// milliseconds.
inline constexpr auto kAwakeWatch = std::chrono::milliseconds(10);
// A yield that returns this late gave the processor to another thread that was waiting for it:
// the machine has more work than processors.
inline constexpr auto kLostProcessor = std::chrono::microseconds(50);

// Returns true once `seen()` holds, false when the watch ends first: after kAwakeWatch, or at
// the first `yield()` that gave the processor away. The thread yields between looks, so that a
// busy processor's other threads run. On a machine with more work than processors, watching
// only takes time from those threads, and a thread that yielded notices its work no sooner
// than its next turn (it is not woken, so it does not take its turn ahead of them), while a
// thread asleep runs as soon as it is woken.
template <class Seen, class Yield>
bool watch_awake(Seen seen, Yield yield) {
  const auto give_up = std::chrono::steady_clock::now() + kAwakeWatch;
  while (!seen()) {
    const auto yielded = std::chrono::steady_clock::now();
    if (yielded > give_up) return false;
    yield();
    if (std::chrono::steady_clock::now() - yielded > kLostProcessor) return seen();
  }
  return true;
}

template <class Seen>
bool watch_awake(Seen seen) {
  return watch_awake(seen, [] { std::this_thread::yield(); });
}

}  // namespace ombrel::graph::core::parallel
