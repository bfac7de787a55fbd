#include "vireo/protocol/detail/task_pool.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "common/support/child_process.hpp"

namespace vireo::protocol::detail {
namespace {

TEST(TaskPool, RunsEveryPostedTaskBeforeJoining) {
  std::atomic<int> ran{0};
  auto pool = TaskPool::start(4);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  for (int i = 0; i < 1000; ++i) (*pool)->post([&] { ran.fetch_add(1); });
  (*pool)->join();
  EXPECT_EQ(ran.load(), 1000);
  (*pool)->post([&] { ran.fetch_add(1); });  // taken no more
  EXPECT_EQ(ran.load(), 1000);
}

// The address space of this process now, in bytes.
std::uint64_t mapped_now() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  EXPECT_EQ(std::fscanf(statm, "%llu", &pages), 1);
  std::fclose(statm);
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Under an address-space limit that holds a few threads' stacks, a pool of many fails with the
// system's text, after ending the threads it started: none is left waiting for work for ever.
TEST(TaskPool, ThreadsThatCannotStartFailThePoolWithoutAHang) {
  const std::uint64_t limit = mapped_now() + (std::uint64_t{40} << 20);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit cap{limit, limit};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(2);
    const auto pool = TaskPool::start(64);
    const bool refused = !pool && pool.error() == "cannot start the task pool: Resource temporarily unavailable";
    ::_exit(refused ? 0 : 1);
  }
  const std::optional<int> status = common::testing::wait_for_child(child, "the pool's child process");
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace vireo::protocol::detail
