/*
 * Builds the command line for the child server and shortens text for the self-test's messages.
 * resolve_child_command picks a base command, from the environment when it gives one and from the
 * host otherwise, then appends this process's own arguments. The self-test options are left out of
 * those, so the child serves with the same settings instead of running a self-test of its own.
 */
#include "ombrel_mcp/selftest/child.hpp"

#include <cstdlib>
#include <utility>

#include "common/json/decode.hpp"
#include "common/text/utf8.hpp"

namespace ombrel_mcp::selftest {
namespace {

using boot::BootError;

constexpr std::string_view kSelftest = "--selftest";
constexpr std::string_view kSelftestPath = "--selftest-path";
constexpr std::string_view kSelftestPathPrefix = "--selftest-path=";
constexpr const char* kRespawnVariable = "OMBREL_MCP_RESPAWN";

// The server's arguments after its program name without the self-test's own options, compared
// through their lossy UTF-8 text and kept with their bytes.
std::vector<std::string> kept_arguments(std::span<const std::string> argv) {
  // Starting at 1 skips the program name: {"srv", "--selftest", "--selftest-path", "sub", "--x"}
  // gives {"--x"}.
  std::vector<std::string> kept;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string text = common::text::lossy_utf8(argv[i]);
    if (text == kSelftest || text.starts_with(kSelftestPathPrefix)) continue;
    // As the last argument it has no value; the extra step then only moves i past the end and the
    // loop stops.
    if (text == kSelftestPath) {
      ++i;  // its value goes with it
      continue;
    }
    kept.push_back(argv[i]);
  }
  return kept;
}

// The command OMBREL_MCP_RESPAWN names, or nothing when it is unset or not UTF-8.
std::expected<std::optional<std::vector<std::string>>, BootError> respawn_command() {
  const char* value = std::getenv(kRespawnVariable);
  if (value == nullptr || !common::text::is_valid_utf8(value)) return std::nullopt;
  auto words = common::json::decode<std::vector<std::string>>(value);
  if (!words) {
    return std::unexpected(
        BootError::msg(words.error().message()).context("OMBREL_MCP_RESPAWN is not a JSON array of strings"));
  }
  if (words->empty()) {
    return std::unexpected(BootError::msg("OMBREL_MCP_RESPAWN is an empty array (need at least the program)"));
  }
  return std::move(*words);
}

}  // namespace

std::expected<ChildCommand, BootError> resolve_child_command(std::span<const std::string> argv,
                                                             const SelftestChild& host) {
  auto respawn = respawn_command();
  if (!respawn) return std::unexpected(std::move(respawn.error()));
  ChildCommand command;
  if (*respawn) {
    auto& words = **respawn;
    // front() is valid because respawn_command turns an empty array into an error.
    command.program = std::move(words.front());
    command.args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
  } else {
    // Checked only on this branch, so a host without a program still works when the variable
    // supplies one.
    if (host.program.empty()) return std::unexpected(BootError::msg("cannot resolve current executable for --selftest"));
    command.program = host.program;
    command.args = host.leading;
  }
  auto kept = kept_arguments(argv);
  command.args.insert(command.args.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  return command;
}

std::string truncate(std::string_view text, std::size_t max) {
  // Counting code points rather than bytes keeps the cut from splitting a character: "añb" with
  // max 2 becomes "añ…".
  const std::u32string scalars = common::text::to_code_points(text);
  if (scalars.size() <= max) return std::string(text);
  std::string cut;
  for (std::size_t i = 0; i < max; ++i) common::text::append_utf8(cut, scalars[i]);
  return cut + "…";
}

}  // namespace ombrel_mcp::selftest
