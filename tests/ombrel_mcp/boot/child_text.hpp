#pragma once
// For tests: a text worked out in a forked child process, so that what the child changes (its
// current directory, its parent) stays out of the test process.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace ombrel_mcp::boot::testing {

// What `produce` returns when called in a child of this process; "<no pipe>" when no pipe opens.
inline std::string text_from_a_child(const std::function<std::string()>& produce) {
  int fds[2];
  if (::pipe(fds) != 0) return "<no pipe>";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string text = produce();
    const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    std::_Exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

}  // namespace ombrel_mcp::boot::testing
