#pragma once
// Failures that only an unprivileged user meets, seen from a forked child.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/support/child_process.hpp"

namespace cadentia::playlist::testing {

// `path`, made a folder that everyone may read and search but no one but root may change.
inline std::filesystem::path read_only_folder(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::create_directories(path);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return path;
}

// The error message `attempt` gives when it runs as user and group 65534 in a forked child
// ("succeeded" when it gives none), passed back through a pipe; a note when the child could not
// run or drop its privileges.
inline std::string message_as_unprivileged(const std::function<std::optional<std::string>()>& attempt) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const int status = common::testing::exit_status_unprivileged([&] {
    ::close(ends[0]);
    const std::string message = attempt().value_or("succeeded");
    const bool sent = ::write(ends[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    return sent ? 0 : 1;
  });
  ::close(ends[1]);
  std::string message;
  char buffer[512];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(got));
  ::close(ends[0]);
  if (status == common::testing::kPrivilegesKept) return "privileges kept";
  return status == 0 ? message : "the child failed";
}

}  // namespace cadentia::playlist::testing
