/*
 * Dispatches a command line to its handler and turns the outcome into an exit status. Help is
 * checked first, then version, then `status`, and only then the table of subcommands. Table
 * handlers return a success or an error, which finish() prints and maps to 0 or 1, unless an
 * interrupt overrides it. A new table subcommand needs an entry in kSubcommands.
 */
#include "cadentia/cli/run.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/cli/build_command.hpp"
#include "cadentia/cli/config_command.hpp"
#include "cadentia/cli/curate_commands.hpp"
#include "cadentia/cli/enrich_command.hpp"
#include "cadentia/cli/help_text.hpp"
#include "cadentia/cli/interrupts.hpp"
#include "cadentia/cli/mcp_command.hpp"
#include "cadentia/cli/output.hpp"
#include "cadentia/cli/playlist_command.hpp"
#include "cadentia/cli/playlists_command.hpp"
#include "cadentia/cli/profile_commands.hpp"
#include "cadentia/cli/progress_command.hpp"
#include "cadentia/cli/scan_command.hpp"
#include "cadentia/cli/skill_command.hpp"
#include "cadentia/cli/sources_command.hpp"
#include "cadentia/cli/status_command.hpp"

namespace cadentia::cli {
namespace {

constexpr std::string_view kVersion = "0.2.17";
// The status of a command stopped by SIGINT or SIGTERM, as a shell reports Ctrl-C.
constexpr int kInterruptedStatus = 130;

using Handler = std::expected<void, error::CadentiaError> (*)(Args);

struct Subcommand {
  std::string_view word;
  Handler handler;
};

// The subcommands, each with its handler.
constexpr std::array kSubcommands{
    Subcommand{"scan", &cmd_scan},
    Subcommand{"progress", &cmd_progress},
    Subcommand{"enrich", &cmd_enrich},
    Subcommand{"build", &cmd_build},
    Subcommand{"sources", &cmd_sources},
    Subcommand{"config", &cmd_config},
    Subcommand{"profile", &cmd_profile},
    Subcommand{"policy", &cmd_policy},
    Subcommand{"curate", &cmd_curate},
    Subcommand{"audit", &cmd_audit},
    Subcommand{"explain", &cmd_explain},
    Subcommand{"playlist", &cmd_playlist},
    Subcommand{"playlists", &cmd_playlists},
    Subcommand{"skill", &cmd_skill},
    Subcommand{"mcp", &cmd_mcp},
};

// Matches the exact word, case included, and gives null for an unknown one. The pointer refers to
// the constant table, so it stays valid.
const Subcommand* find_subcommand(std::string_view word) {
  const auto found = std::ranges::find(kSubcommands, word, &Subcommand::word);
  return found == kSubcommands.end() ? nullptr : &*found;
}

// Looks at every argument, so `scan /music --help` prints help and scans nothing.
bool asks_for_help(Args args) {
  return std::ranges::any_of(args, [](const std::string& a) { return a == "-h" || a == "--help"; });
}

}  // namespace

int finish(const std::expected<void, error::CadentiaError>& result) {
  if (result) return 0;
  // Line feeds are kept so that a message of several lines stays readable.
  print_err("error: " + escape_controls_but_line_feeds(result.error().message()) + "\n");
  return 1;
}

int run(std::span<const std::string> args) {
  // The empty test must come first, because front() on an empty span is undefined.
  if (args.empty() || asks_for_help(args) || args.front() == "help") {
    // `scan --help` looks up the text for `scan`; a lone `--help`, anything starting with `help`,
    // or a word without its own text gets the general help.
    const auto own = args.size() > 1 && args.front() != "help" ? subcommand_help(args.front()) : std::nullopt;
    print_out(own ? *own : std::string(help_text()));
    return 0;
  }
  const std::string& word = args.front();
  if (word == "-V" || word == "--version" || word == "version") {
    print_out("cadentia " + std::string(kVersion) + "\n");
    return 0;
  }
  // The probe writes nothing, so it needs no interrupt guard, and it prints its own errors.
  if (word == "status") return cmd_status(args.subspan(1));
  if (const Subcommand* subcommand = find_subcommand(word)) {
    // Created before the handler starts and destroyed on leaving this block, so it covers the
    // handler's whole run and the check that follows.
    const InterruptGuard guard;
    const auto result = subcommand->handler(args.subspan(1));
    // Asked before the result is looked at: a handler may return success after stopping early, as
    // scan_sources() does, and its status must still be 130. An error it returned is then not
    // printed.
    if (!interrupted()) return finish(result);
    print_err(std::string(word) + " cancelled — what was finished is saved; run the command again to go on\n");
    return kInterruptedStatus;
  }
  print_err("error: unknown subcommand '" + word + "' — try `cadentia --help`\n");
  return 1;
}

}  // namespace cadentia::cli
