#pragma once
#include <chrono>
#include <thread>

namespace ombrel::graph::core::parallel {

// How long a thread that waits for work to end or to come stays awake, watching for it,
// before it sleeps. Waking a sleeping processor takes tens of microseconds (more on a virtual
// machine), while a region's last chunks end, and the next region of a statement comes, within
// a millisecond or so. Between statements there is more time: every worker watching for 10 ms
// after each region spent a fifth of an open's processor time on yielding.
inline constexpr auto kAwakeWatch = std::chrono::milliseconds(1);
// A yield that returns this late gave the processor to another thread that was waiting for it:
// the machine has more work than processors.
inline constexpr auto kLostProcessor = std::chrono::microseconds(50);

// What a watch does after a yield that gave its processor away: a worker waiting for a job
// sleeps, while a thread waiting for the last chunks of its own region, which are running and
// end soon, and which holds up its statement until they have, watches on.
enum class LostProcessor { Sleep, WatchOn };

// Returns true once `seen()` holds, false when the watch ends first: after kAwakeWatch by
// `now()`, or, with LostProcessor::Sleep, at the first `yield()` that gave the processor away.
// The thread yields between looks, so that a busy processor's other threads run. On a machine
// with more work than processors, watching only takes time from those threads, and a thread
// that yielded notices its work no sooner than its next turn (it is not woken, so it does not
// take its turn ahead of them), while a thread asleep runs as soon as it is woken.
template <class Seen, class Yield, class Now>
bool watch_awake(Seen seen, LostProcessor lost, Yield yield, Now now) {
  const auto give_up = now() + kAwakeWatch;
  while (!seen()) {
    const auto yielded = now();
    if (yielded > give_up) return false;
    yield();
    if (lost == LostProcessor::Sleep && now() - yielded > kLostProcessor) return seen();
  }
  return true;
}

template <class Seen>
bool watch_awake(Seen seen, LostProcessor lost) {
  return watch_awake(seen, lost, [] { std::this_thread::yield(); }, [] { return std::chrono::steady_clock::now(); });
}

}  // namespace ombrel::graph::core::parallel
