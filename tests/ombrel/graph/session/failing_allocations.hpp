#pragma once
#include <cstdint>

// A counted heap for the tests of this binary: armed on one thread, the allocation that finds
// the count run out throws std::bad_alloc as a full memory would, and every other allocation,
// on that thread or any other, is served as usual.
namespace ombrel::graph::session::testing {

// Lets `count` more allocations on this thread succeed and fails the one after them, once.
void fail_allocation_after(std::int64_t count);
// Stops counting on this thread. True when the armed allocation was reached and failed.
bool disarm_failing_allocation();
// Counts the allocations `work` makes on this thread, failing none.
template <class Work>
std::int64_t allocations_of(Work&& work);

namespace detail {
std::int64_t& allocations_left();
}

template <class Work>
std::int64_t allocations_of(Work&& work) {
  constexpr std::int64_t kPlenty = std::int64_t{1} << 60;
  detail::allocations_left() = kPlenty;
  work();
  const std::int64_t made = kPlenty - detail::allocations_left();
  detail::allocations_left() = -1;
  return made;
}

}  // namespace ombrel::graph::session::testing
