#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

// Deep recursion without stack overflow: a guarded call runs directly while enough of the
// thread's stack remains, and on a fresh, larger stack otherwise.
namespace common {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kFrameGrowth = 8;  // sanitized frames carry red zones and shadow slots
#else
inline constexpr std::size_t kFrameGrowth = 1;
#endif
inline constexpr std::size_t kStackRedZone = kFrameGrowth * 128 * 1024;          // bytes a direct call needs
inline constexpr std::size_t kStackSegmentSize = kFrameGrowth * 4 * 1024 * 1024;  // a fresh stack's size

namespace detail {
// The lowest address of the calling thread's stack, read once per thread; 0 when unknown.
std::uintptr_t read_stack_low();
inline thread_local std::uintptr_t t_stack_low = 1;  // 1: not read yet

// Runs fn(arg) on a new kStackSegmentSize stack and waits for it; false when no stack could
// be had (fn then did not run).
bool run_on_new_stack(void (*fn)(void*), void* arg);
}  // namespace detail

// Whether at least kStackRedZone bytes of this thread's stack remain below the caller. Costs a
// thread-local read and one comparison once the bounds are known.
inline bool stack_is_ample() {
  if (detail::t_stack_low == 1) detail::t_stack_low = detail::read_stack_low();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return detail::t_stack_low != 0 && here > detail::t_stack_low &&
         here - detail::t_stack_low >= kStackRedZone;
}

// Calls `f` directly when the stack is ample, else on a fresh stack segment; the effects are
// those of a direct call. False when no segment could be had and `f` did not run.
template <typename F>
bool call_with_stack(F&& f) {
  if (stack_is_ample()) {
    f();
    return true;
  }
  return detail::run_on_new_stack([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); },
                                  static_cast<void*>(&f));
}

// The result of `f()`, computed as call_with_stack computes it; in place when no segment can be
// had, for deep walks that have no way to fail.
template <typename F>
std::invoke_result_t<F&> with_stack(F&& f) {
  if (stack_is_ample()) return f();
  std::optional<std::invoke_result_t<F&>> result;
  if (!call_with_stack([&] { result.emplace(f()); })) return f();
  return std::move(*result);
}

}  // namespace common
