#pragma once
// The self-test's child server: its command line, the client that speaks MCP to it over three
// pipes, and the text cut its messages use.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json/value.hpp"
#include "ombrel_mcp/boot/boot_error.hpp"

namespace ombrel_mcp::selftest {

// How the host starts its own server: the program and the arguments that come before the
// server's own. A host embedded in an interpreter names the interpreter and the module.
struct SelftestChild {
  std::string program;  // empty when the host could not tell
  std::vector<std::string> leading;
};

// The child server's program and its whole argument list (the program name not included).
struct ChildCommand {
  std::string program;
  std::vector<std::string> args;
  friend bool operator==(const ChildCommand&, const ChildCommand&) = default;
};

// The child command for the server's own `argv` (program name first): the arguments without
// "--selftest", "--selftest-path" with its value and "--selftest-path=…", after the leading
// arguments of OMBREL_MCP_RESPAWN (a JSON array of strings, program first) when that variable
// is set to UTF-8, else of `host`. Fails with "OMBREL_MCP_RESPAWN is not a JSON array of
// strings" (the reader's error as cause), "OMBREL_MCP_RESPAWN is an empty array (need at least
// the program)" or "cannot resolve current executable for --selftest" (no host program).
[[nodiscard]] std::expected<ChildCommand, boot::BootError> resolve_child_command(std::span<const std::string> argv,
                                                                                 const SelftestChild& host);

// `text` cut to its first `max` Unicode scalar values followed by "…" when it holds more;
// unchanged otherwise.
std::string truncate(std::string_view text, std::size_t max);

// How long the client waits: for any message from the child while a request is pending, and
// for a child whose output ended to exit before it is killed.
struct RpcLimits {
  std::chrono::seconds silence{120};
  std::chrono::seconds exit_wait{5};
};

namespace detail {
class Inbox;
class StderrTail;
}  // namespace detail

// The client of one child server: requests go to its standard input as JSON lines; a reader
// thread turns its standard output into messages, another echoes its standard error to ours and
// keeps the last two telling lines. Destruction kills and reaps the child. One thread uses it.
class Rpc {
 public:
  // Starts `command` with three pipes, inheriting environment and working directory. Fails with
  // "failed to spawn child server: {program}" (the system error as cause) or "failed to spawn
  // thread".
  [[nodiscard]] static std::expected<Rpc, boot::BootError> spawn(const ChildCommand& command, RpcLimits limits = {});

  Rpc(Rpc&& other) noexcept;
  Rpc& operator=(Rpc&&) = delete;
  Rpc(const Rpc&) = delete;
  Rpc& operator=(const Rpc&) = delete;
  ~Rpc();

  // Writes `message` as one compact line, members sorted. Fails with "write to child stdin
  // failed (child exited?)" (the system error as cause).
  [[nodiscard]] std::expected<void, boot::BootError> send(const common::json::Value& message);

  // Sends request `method` with `params` under the next id (from 1) and waits for the answer
  // carrying that id; any other message restarts the silence limit. The answer's "result" (null
  // when absent), or "`{method}` returned an error: {error}", "no `{method}` response — child
  // server exited{cause}", "no `{method}` response — child server unresponsive after {n}s{cause}"
  // or a send error.
  [[nodiscard]] std::expected<common::json::Value, boot::BootError> request(std::string_view method,
                                                                            common::json::Value params);

  // The child's process id; it is reaped by the time the destructor returns.
  pid_t pid() const { return pid_; }

 private:
  Rpc(pid_t pid, int input, RpcLimits limits);
  // Text appended to a failed wait: the last stderr lines, or that there were none. With
  // `child_exited`, first lets the child end (killing it after the exit wait) and joins the
  // stderr reader, so nothing it wrote is missed.
  std::string stderr_cause(bool child_exited);
  void reap_within(std::chrono::seconds limit);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int input_ = -1;  // write end of the child's standard input
  RpcLimits limits_;
  std::shared_ptr<detail::Inbox> inbox_;
  std::shared_ptr<detail::StderrTail> tail_;
  std::optional<std::thread> stderr_reader_;
  std::uint64_t next_id_ = 0;
};

}  // namespace ombrel_mcp::selftest
