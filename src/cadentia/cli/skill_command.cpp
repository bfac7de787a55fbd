/*
 * Handles two subcommands: one prints the skill template, the other parses its options, settles
 * the target folder and hands both to install_skill. Every failure travels back to the caller as a
 * CadentiaError, and the install report is printed only once the install has succeeded. Nothing is
 * kept between calls.
 */
#include "cadentia/cli/skill_command.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "cadentia/cli/output.hpp"
#include "cadentia/skill/install.hpp"
#include "cadentia/skill/skill_template.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::cli {
namespace {

using error::CadentiaError;

struct InstallOptions {
  std::optional<std::filesystem::path> skills_root;
  bool force = false;
};

std::expected<InstallOptions, CadentiaError> parse_install(Args args) {
  InstallOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--force") {
      options.force = true;
    } else if (args[i] == "--dir") {
      if (i + 1 == args.size()) return playlist_error("--dir requires a value");
      // Steps over the value, so the loop does not judge it as an argument of its own; a later
      // --dir replaces an earlier one.
      options.skills_root = args[++i];
    } else {
      return config_error("skill install: unexpected argument '" + args[i] +
                          "' — try [--dir <skills_root>] [--force]");
    }
  }
  return options;
}

void print_report(const skill::InstallReport& report) {
  // The path's native bytes need not be valid UTF-8, so the text shown can differ from the name on
  // disk.
  const std::string file = common::text::lossy_utf8(report.skill_file.native());
  std::string out = "installed the cadentia-playlist skill → " + file + "\n";
  if (report.library_root) out += "  library root: " + *report.library_root + "\n";
  if (report.cli_path) out += "  cli path:     " + *report.cli_path + "\n";
  out += "NEXT: READ AND FOLLOW " + file +
         " NOW, in this session — a skill loads at session start, so this newly written one is not yet active; "
         "open it and follow its steps to serve the user's request.\n";
  print_out(out);
}

std::expected<void, CadentiaError> install(Args args) {
  const auto options = parse_install(args);
  if (!options) return std::unexpected(options.error());
  // The default is asked for only without --dir, so a failure to find it cannot stop an install
  // into a named folder.
  const auto root = options->skills_root ? *options->skills_root : skill::default_skills_root();
  if (!root) return std::unexpected(root.error());
  const auto report = skill::install_skill(*root, options->force);
  if (!report) return std::unexpected(report.error());
  print_report(*report);
  return {};
}

}  // namespace

std::expected<void, CadentiaError> cmd_skill(Args args) {
  if (args.empty()) return config_error("skill: pass `show` or `install [--dir <skills_root>] [--force]`");
  if (args[0] == "show") {
    print_out(skill::skill_template());
    return {};
  }
  // Drops the word `install`, which parse_install would reject as unexpected.
  if (args[0] == "install") return install(args.subspan(1));
  return config_error("skill: unknown subcommand '" + args[0] + "' — try `show` or `install`");
}

}  // namespace cadentia::cli
