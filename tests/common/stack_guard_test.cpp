/*
 * Recursion that needs about 6 MiB of frames runs on a thread with a 256 KiB stack, so it can
 * finish just when call_with_stack carries the deeper levels onto other stack memory. The second
 * test covers the opposite case: with ample stack left, the callable runs on the calling thread.
 */
#include "common/stack_guard.hpp"

#include <pthread.h>

#include <cstring>

#include <gtest/gtest.h>

namespace {

// Recurses `depth` times with about 2 KiB of frame each, through the guard.
std::size_t deep_sum(std::size_t depth) {
  volatile char frame[2048];
  std::memset(const_cast<char*>(frame), static_cast<int>(depth & 0x7f), sizeof frame);
  if (depth == 0) return 0;
  std::size_t below = 0;
  EXPECT_TRUE(common::call_with_stack([&] { below = deep_sum(depth - 1); }));
  // Reading the frame after the nested call shows that it survived the deeper levels.
  return below + static_cast<unsigned char>(frame[depth % sizeof frame]);
}

void* run_small(void* out) {
  *static_cast<std::size_t*>(out) = deep_sum(3000);  // about 6 MiB of frames
  return nullptr;
}

TEST(StackGuard, DeepRecursionOnASmallStackContinuesOnFreshSegments) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  std::size_t result = 0;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run_small, &result), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);

  std::size_t expected = 0;
  // Level 0 adds nothing. 3000 is 23 * 128 + 56, so the sum is 23 * 8128 + 1596 = 188540.
  for (std::size_t d = 1; d <= 3000; ++d) expected += d & 0x7f;
  EXPECT_EQ(result, expected);
}

TEST(StackGuard, AmpleStackRunsDirectlyOnThisThread) {
  ASSERT_TRUE(common::stack_is_ample());
  const pthread_t caller = pthread_self();
  bool same_thread = false;
  EXPECT_TRUE(common::call_with_stack([&] { same_thread = pthread_equal(caller, pthread_self()); }));
  EXPECT_TRUE(same_thread);
}

}  // namespace
