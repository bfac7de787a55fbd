/*
 * Checks the log output of a process by running it as a child and reading its standard error, once
 * through run_child and once through a pseudo-terminal. The LogLineChild tests are the child
 * halves: they skip themselves in an ordinary run and emit events when started with the matching
 * role. LogLine.Format starts both and checks line layout, escaping, filtering, absence of colour
 * codes, and that lines written by several threads stay whole.
 */
#include "vireo/server/runtime/tracing.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vireo/support/child_process.hpp"
#include "vireo/log/emit.hpp"

namespace vireo::server::runtime {
namespace {

using vireo::test_support::is_child;
using vireo::test_support::run_child;

// The burst pattern in LogLine.Format accepts thread numbers 0 to 7, so raising this count means
// widening that pattern too.
constexpr int kThreads = 8;
constexpr int kEventsPerThread = 2000;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Emits the events LogLine.Format reads back: two of the format, a debug one after a second
// start-up under a filter that would let it through, then the threaded burst.
TEST(LogLineChild, Emit) {
  // The role keeps these events, and the change to the environment below, out of the main test
  // process.
  if (!is_child("log-line")) GTEST_SKIP() << "run by LogLine.Format";
  init_tracing();
  log::info("vireo::server::watch", "watch: active", {{"root", "/w"}, {"debounce_ms", "500"}});
  log::warn("vireo::server::roots", "forged?", {{"uri", "a\nb"}});
  log::debug("vireo::server::watch", "hidden before");
  ::setenv(kLogFilterVariable, "trace", 1);
  // The second start-up must not pick up the new "trace" value: the parent expects neither
  // "hidden" event in the output.
  init_tracing();
  log::debug("vireo::server::watch", "hidden after");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run.
    threads.emplace_back([t] {
      for (int i = 0; i < kEventsPerThread; ++i) log::error("burst", "event", {{"t", std::to_string(t)}});
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST(LogLineChild, OnTerminal) {
  if (!is_child("log-tty")) GTEST_SKIP() << "run by LogLine.Format";
  init_tracing();
  log::error("vireo::server", "coloured?", {{"level", "error"}});
}

// What the child that runs the test "OnTerminal" writes on its standard error, a pseudo-terminal.
std::string stderr_on_terminal() {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pseudo-terminal";
  // Copied into a string before the fork, since ptsname may return a pointer to a static buffer.
  const std::string slave_name = ::ptsname(master);
  const pid_t child = ::fork();
  if (child == 0) {
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    // Standard output is discarded so that the test framework's own report does not mix with what
    // is read from the terminal.
    const int null = ::open("/dev/null", O_WRONLY);
    if (slave < 0 || null < 0 || ::dup2(slave, STDERR_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0) std::_Exit(2);
    ::setenv(vireo::test_support::kChildVariable, "log-tty", 1);
    ::unsetenv("NO_COLOR");
    ::execl("/proc/self/exe", "vireo_tests", "--gtest_filter=LogLineChild.OnTerminal", nullptr);
    // Reached only if execl fails. _Exit ends the forked copy without running the exit handlers or
    // flushing the buffers it inherited from the parent.
    std::_Exit(2);
  }
  // The output is drained before waiting for the child; the other way round, a child blocked on a
  // full terminal buffer would never exit.
  std::string text;
  char buffer[4096];
  // The read fails with EIO once the child has exited and closed the terminal's last slave end.
  for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::waitpid(child, nullptr, 0);
  ::close(master);
  return text;
}

TEST(LogLine, Format) {
  const auto child = run_child("LogLineChild.Emit", "log-line", {{kLogFilterVariable, std::nullopt}, {"NO_COLOR", std::nullopt}});
  ASSERT_TRUE(child.passed) << child.out << child.err;
  // Log lines belong on standard error, so no target name may show up on standard output.
  EXPECT_EQ(child.out.find("vireo::server"), std::string::npos) << child.out;
  const std::regex stamp_level(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (INFO|WARN|ERROR) )");
  const auto lines = lines_of(child.err);
  ASSERT_GE(lines.size(), 2u) << child.err;
  EXPECT_TRUE(std::regex_search(lines[0], stamp_level)) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" INFO vireo::server::watch: watch: active root=/w debounce_ms=500")) << lines[0];
  // The newline inside the value comes out as a backslash and an n. Printed raw, it would let a
  // value start a line that looks like a separate event.
  EXPECT_TRUE(lines[1].ends_with(" WARN vireo::server::roots: forged? uri=a\\nb")) << lines[1];
  EXPECT_EQ(child.err.find("hidden"), std::string::npos);
  const std::regex burst_line(R"(^\S+Z ERROR burst: event t=[0-7]$)");
  int whole = 0;
  for (const auto& line : lines) whole += std::regex_match(line, burst_line) ? 1 : 0;
  // 8 threads times 2000 events makes 16000 whole lines. The anchored pattern rejects a line that
  // two threads have interleaved, so a torn write lowers this count.
  EXPECT_EQ(whole, kThreads * kEventsPerThread);
  // The two formatted events plus the burst, 16002 lines in total, which also rules out stray or
  // split lines.
  EXPECT_EQ(lines.size(), 2u + kThreads * kEventsPerThread);
  EXPECT_EQ(child.err.find('\x1b'), std::string::npos);

  const auto terminal = stderr_on_terminal();
  // A substring search, because the terminal also carries line-ending changes and possibly other
  // text.
  EXPECT_NE(terminal.find("ERROR vireo::server: coloured? level=error"), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find('\x1b'), std::string::npos) << terminal;
}

}  // namespace
}  // namespace vireo::server::runtime
