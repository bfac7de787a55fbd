/*
 * Installs the agent skill: fills a copy of the template from the configuration and the running
 * program, then writes it under a skills root. install_skill refuses an existing file first,
 * creates the folder, fills the text and puts the file in place with one rename. The report is
 * completed on the way, so an empty optional in it tells the caller that no value was found for
 * that entry.
 */
#include "cadentia/skill/install.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "cadentia/config/config.hpp"
#include "cadentia/mcp/command_quote.hpp"
#include "cadentia/mcp/detail/install_support.hpp"
#include "cadentia/playlist/detail/temp_file.hpp"
#include "cadentia/skill/paths.hpp"
#include "cadentia/skill/skill_template.hpp"
#include "common/fs/pending_file.hpp"
#include "common/fs/running_executable.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::skill {
namespace {

namespace fs = std::filesystem;
using mcp::detail::config_error;
using mcp::detail::exists_following_links;
using mcp::detail::path_text;
using error::CadentiaError;

// The search resumes behind the inserted value, so a value that itself contains the placeholder is
// not expanded again and the loop comes to an end.
void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

std::optional<std::string> first_source() {
  const auto config = config::Config::load();
  // A configuration that fails to load counts as one without sources: the installation goes on and
  // the library placeholder stays in the text.
  if (!config || config->sources.empty()) return std::nullopt;
  return config->sources.front();
}

// The template with its placeholders filled from this machine, each value quoted for the shell
// since the agent pastes them into commands; records what it filled in `report`.
std::string filled_template(InstallReport& report) {
  std::string text(skill_template());
  report.library_root = first_source();
  if (report.library_root) replace_all(text, kLibraryRootPlaceholder, mcp::command_quote(*report.library_root));
  const auto executable = common::fs::running_executable();
  if (executable) {
    report.cli_path = path_text(program_path(*executable));
    replace_all(text, kProgramPlaceholder, mcp::command_quote(*report.cli_path));
  }
  // With no known executable there is no folder to look in, so the bare name is left to the search
  // path.
  const std::string interpreter = executable ? interpreter_path(*executable) : "python3";
  replace_all(text, kInterpreterPlaceholder, mcp::command_quote(interpreter));
  // The home this installation ran with, so that an agent started without CADENTIA_HOME still
  // looks for the graph, the playlists and the key file where this command line keeps them.
  const auto home = config::cadentia_home();
  // The fallback goes in without command_quote, since a shell does not expand a tilde inside
  // quotes.
  replace_all(text, kHomePlaceholder, home ? mcp::command_quote(path_text(*home)) : std::string("~/.cadentia"));
  return text;
}

}  // namespace

std::expected<fs::path, CadentiaError> default_skills_root() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !common::text::is_valid_utf8(home)) {
    return config_error("cannot resolve ~/.claude/skills: HOME is not set — pass --dir <skills_root>");
  }
  return fs::path(home) / ".claude" / "skills";
}

std::expected<InstallReport, CadentiaError> install_skill(const fs::path& skills_root, bool force) {
  const fs::path folder = skills_root / "cadentia-playlist";
  InstallReport report{.skill_file = folder / "SKILL.md", .library_root = {}, .cli_path = {}};
  if (exists_following_links(report.skill_file) && !force) {
    return config_error(path_text(report.skill_file) + " already exists — pass --force to overwrite");
  }
  std::error_code error;
  fs::create_directories(folder, error);
  // A folder that exists already sets no error, so forced reinstallation passes here.
  if (error) return config_error("create " + path_text(folder) + ": " + error.message());
  const std::string text = filled_template(report);
  const auto written = common::fs::replace_file(report.skill_file, text, playlist::detail::temp_names(report.skill_file),
                                                common::fs::Durability::kBestEffort);
  // Only the error code reaches the message; the failed step and the temporary name are dropped.
  if (!written) return config_error("write " + path_text(report.skill_file) + ": " + written.error().code.message());
  return report;
}

}  // namespace cadentia::skill
