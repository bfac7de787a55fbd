#pragma once
// `--selftest`: start the configured server as a child, talk to it as an agent would, and print
// one line per check and a verdict.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel_mcp/boot/boot_error.hpp"
#include "ombrel_mcp/boot/cli.hpp"

namespace common::json {
class Value;
}

namespace ombrel_mcp::selftest {

struct SelftestChild;

// The outcome of one check with its detail (may be empty). Only kFail counts against the
// verdict; kWarn marks a check that does not apply here or a partial result.
struct Check {
  enum class Outcome : std::uint8_t { kPass, kFail, kWarn };
  Outcome outcome = Outcome::kPass;
  std::string detail;

  static Check pass(std::string detail) { return {Outcome::kPass, std::move(detail)}; }
  static Check fail(std::string detail) { return {Outcome::kFail, std::move(detail)}; }
  static Check warn(std::string detail) { return {Outcome::kWarn, std::move(detail)}; }
  friend bool operator==(const Check&, const Check&) = default;
};

// The checks made, by name, in the order made.
using CheckList = std::vector<std::pair<std::string, Check>>;

// Where the self-test writes its report; borrowed, open while it runs.
struct SelftestIo {
  int output = 1;
};

// Checks the configuration `cli` describes: prints a header, starts the server of `argv` (the
// program name first) through `host` or OMBREL_MCP_RESPAWN, makes the checks and prints the
// report. The child is killed and reaped before returning. Fails with the verdict of `report`,
// or early, without a report, with an error of the child's start, of the initialized
// notification, of tools/list or of a tools/call.
[[nodiscard]] std::expected<void, boot::BootError> run_selftest(const boot::Cli& cli,
                                                                std::span<const std::string> argv,
                                                                const SelftestChild& host, SelftestIo io = {});

// Prints one line per check ("  {mark} {name}: {detail}", without ": " for an empty detail),
// a blank line and, without a failed check, "Selftest PASSED — the server is configured
// correctly.". Fails with "Selftest FAILED — {n} check(s) did not pass (see above).", unprinted,
// which ends in "; not listed by the server: {names}." instead when graph tools in `unlisted` are
// what the checks could not reach.
[[nodiscard]] std::expected<void, boot::BootError> report(const CheckList& checks, SelftestIo io = {},
                                                          const std::vector<std::string>& unlisted = {});

// The text of a tools/call result: its text items joined with "\n". Fails with the failure text:
// the snippet of the text when "isError" is true ("tool returned isError without diagnostic
// text" without one), or "tool returned no text".
[[nodiscard]] std::expected<std::string, std::string> successful_call_text(const common::json::Value& result);

// The first non-blank line of `text`, trimmed and cut to 100 characters; empty when none.
std::string snippet(std::string_view text);

}  // namespace ombrel_mcp::selftest
