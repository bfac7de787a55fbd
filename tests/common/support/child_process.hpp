#pragma once
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "common/support/deadline.hpp"

// Checks that run in a forked child process: one that may change its own limits, and one that
// runs as an unprivileged user, for tests whose point is a refused permission.
namespace common::testing {

// The exit status of a child whose body threw: the exception must not reach the test runner,
// which would go on running the rest of the tests in the child.
inline constexpr int kChildThrew = 124;

// The user and group an unprivileged check runs as ("nobody").
inline constexpr uid_t kUnprivilegedUser = 65534;
inline constexpr gid_t kUnprivilegedGroup = 65534;
// The exit status of a child that could not give up its privileges.
inline constexpr int kPrivilegesKept = 125;

// The status waitpid gives for `child` once it ended, or nothing when it had not ended by
// `within` (the test then fails with a message naming `what`, and the child is killed) or
// cannot be waited for.
inline std::optional<int> wait_for_child(pid_t child, const char* what, std::chrono::seconds within = kWaitDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ended == 0) {
    ADD_FAILURE() << what << " did not end within " << within.count() << " s; killed";
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return std::nullopt;
  }
  if (ended != child) return std::nullopt;
  return status;
}

// Whether every thread of this process but the calling one sleeps (state S in its stat file).
inline bool other_threads_sleep() {
  const std::string own = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == own) continue;
    std::ifstream stat(task.path() / "stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name_end = line.rfind(')');  // the name may hold spaces and parentheses
    if (name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] != 'S') return false;
  }
  return true;
}

// Waits, up to `within`, until the other threads of this process have slept at two looks a few
// milliseconds apart. The sanitizers' allocator, unlike glibc's, takes no lock around fork: a
// child forked while another thread is inside it (a query worker freeing what a statement handed
// it just after the statement returned) inherits that lock held, and its first allocation of
// that size waits for ever. A thread asleep holds none.
inline void await_quiet_threads(std::chrono::milliseconds within = std::chrono::milliseconds(2000)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  int quiet_looks = 0;
  while (quiet_looks < 2 && std::chrono::steady_clock::now() < deadline) {
    quiet_looks = other_threads_sleep() ? quiet_looks + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs `body` in a forked child and gives the status it exits with, or -1 when the child did
// not exit normally (it crashed or could not be started) or had not exited by the wait's
// deadline. The child ends with _exit, so nothing of the parent is torn down twice; test
// assertions made in the child are lost, so `body` reports through its result.
inline int exit_status_in_child(const std::function<int()>& body) {
#if defined(__SANITIZE_ADDRESS__)
  await_quiet_threads();
#endif
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      ::_exit(body());
    } catch (...) {
      ::_exit(kChildThrew);
    }
  }
  if (child < 0) return -1;
  const std::optional<int> status = wait_for_child(child, "the checking child process");
  if (!status || !WIFEXITED(*status)) return -1;
  return WEXITSTATUS(*status);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceCanBeLimited = false;  // the sanitizers reserve terabytes of shadow memory
#else
inline constexpr bool kAddressSpaceCanBeLimited = true;
#endif

// The address space this process maps now, in bytes (0 when the system does not tell).
inline std::uint64_t mapped_address_space_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(statm, "%llu", &pages);
  std::fclose(statm);
  return read == 1 ? pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Limits this process's address space to what it maps now and `room` bytes more. A process
// that has run many tests maps far more than a fresh one (thread stacks, allocator arenas), so a
// check under a limit gets the same room whatever ran before it. False when the limit is refused.
inline bool limit_address_space_to_room(std::uint64_t room) {
  const rlimit limit{mapped_address_space_bytes() + room, RLIM_INFINITY};
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// exit_status_in_child for a check of permissions: when the tests run as root, the child first
// drops its supplementary groups and takes group and user 65534, so that permissions bind it as
// they bind a user. Root may write anywhere, so a refusal test run as root would pass whatever
// the code under test does. The child exits with kPrivilegesKept when it cannot drop them.
inline int exit_status_unprivileged(const std::function<int()>& check) {
  return exit_status_in_child([&] {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGroup) != 0 || ::setuid(kUnprivilegedUser) != 0)) {
      return kPrivilegesKept;
    }
    return check();
  });
}

// Lets every user read `tree` and search its folders, adding to the permissions each entry has
// (write permissions stay as they are), so that an unprivileged check can read it.
inline void open_for_reading(const std::filesystem::path& tree) {
  namespace fs = std::filesystem;
  const auto open = [](const fs::path& path) {
    const fs::file_status status = fs::symlink_status(path);
    if (fs::is_symlink(status)) return;
    const fs::perms read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms search = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(path, fs::is_directory(status) ? read | search : read, fs::perm_options::add);
  };
  open(tree);
  for (const auto& entry : fs::recursive_directory_iterator(tree)) open(entry.path());
}

}  // namespace common::testing
