/*
 * Prepares the files an MCP server needs beside a built graph and reports what changed.
 * install_for_graph resolves the graph, then checks the sandbox, the links and the bytes of
 * existing assets. Only after these checks does it create folders, sort the assets into those
 * already right and those to write, and hand the latter to write_transaction as one batch. The
 * environment file joins that batch only when it does not exist yet. The server binary is looked
 * up last, and finding none is no error.
 */
#include "cadentia/mcp/install.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "cadentia/mcp/assets.hpp"
#include "cadentia/mcp/detail/install_support.hpp"
#include "cadentia/mcp/transaction.hpp"
#include "common/fs/read_file.hpp"
#include "common/fs/running_executable.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::mcp {
namespace {

namespace fs = std::filesystem;
using mcp::detail::config_error;
using mcp::detail::exists_following_links;
using mcp::detail::path_text;
using error::CadentiaError;

constexpr std::string_view kServerName = "cadentia-mcp-server";

struct Located {
  fs::path graph;
  fs::path dir;
  std::string stem;
};

std::expected<Located, CadentiaError> locate_graph(const fs::path& configured) {
  std::error_code error;
  if (!fs::is_regular_file(configured, error)) {
    return config_error("configured graph " + path_text(configured) + " does not exist — run `cadentia build` first");
  }
  // A link to a graph passes the test above and is resolved here, so the assets go beside the real
  // file: a link to /data/music.bin gives the folder /data and the stem "music".
  const fs::path graph = fs::canonical(configured, error);
  if (error) return config_error("canonicalize configured graph " + path_text(configured) + ": " + error.message());
  if (graph.relative_path().empty()) return config_error("configured graph " + path_text(graph) + " has no parent");
  const std::string stem = graph.stem().string();
  if (stem.empty() || !common::text::is_valid_utf8(stem)) {
    return config_error("configured graph " + path_text(graph) + " has no UTF-8 file stem");
  }
  return Located{graph, graph.parent_path(), stem};
}

std::expected<void, CadentiaError> check_sandbox(const fs::path& sandbox) {
  std::error_code error;
  // symlink_status does not follow a link, so even a link to an empty folder is refused. A missing
  // sandbox passes, and install_for_graph creates it later.
  const fs::file_status status = fs::symlink_status(sandbox, error);
  if (!fs::exists(status)) return {};
  if (!fs::is_directory(status)) {
    return config_error("MCP source sandbox " + path_text(sandbox) + " must be a real directory, not a file or symlink");
  }
  const fs::directory_iterator listing(sandbox, error);
  if (error) return config_error("read MCP source sandbox " + path_text(sandbox) + ": " + error.message());
  // A default directory_iterator marks the end, so being unequal to it means at least one entry;
  // hidden files count too.
  if (listing != fs::directory_iterator()) {
    return config_error("MCP source sandbox " + path_text(sandbox) + " is not empty; refusing to expose operator files");
  }
  return {};
}

std::vector<Asset> built_in_assets(const fs::path& manifest, const fs::path& skills) {
  std::vector<Asset> assets{{manifest, manifest_template()}};
  for (const SkillText& skill : music_skills()) assets.push_back({skills / skill.file_name, skill.text});
  return assets;
}

// Refuses a link at any asset, and an asset of other bytes unless `force`.
std::expected<void, CadentiaError> check_conflicts(const std::vector<Asset>& assets, bool force) {
  for (const Asset& asset : assets) {
    if (auto plain = reject_symlink(asset.target); !plain) return plain;
    // A target that does not exist cannot conflict, and equal bytes pass below with or without
    // `force`.
    if (!exists_following_links(asset.target)) continue;
    const auto held = common::fs::read_file(asset.target);
    if (!held) return config_error("read " + path_text(asset.target) + ": " + held.error().message());
    if (*held != asset.bytes && !force) {
      return config_error(path_text(asset.target) + " differs from Cadentia's bundled MCP asset — pass --force to replace it");
    }
  }
  return {};
}

std::expected<void, CadentiaError> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return config_error("create " + path_text(folder) + ": " + error.message());
  return {};
}

// A file that is missing or cannot be read counts as not holding the text, so install_for_graph
// queues it for writing.
bool holds_exactly(const Asset& asset) {
  const auto held = common::fs::read_file(asset.target);
  return held && *held == asset.bytes;
}

bool executable_file(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // One execute bit for owner, group or others is enough: mode 0755 passes, 0644 does not. A path
  // whose status cannot be read is not a regular file and fails.
  constexpr auto kAnyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return fs::is_regular_file(status) && (status.permissions() & kAnyExec) != fs::perms::none;
}

std::vector<fs::path> server_candidates() {
  std::vector<fs::path> candidates;
  // This variable names the program file itself, while the folders added below get kServerName
  // appended.
  if (const char* chosen = std::getenv("CADENTIA_MCP_SERVER")) candidates.emplace_back(chosen);
  if (const auto running = common::fs::running_executable(); running && running->has_parent_path()) {
    candidates.push_back(running->parent_path() / kServerName);
  }
  const std::string search = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Running while start <= size yields an entry for empty text and after a trailing colon.
  // "/bin::/opt" gives /bin, the current folder and /opt; an unset PATH gives the current folder
  // alone.
  for (std::size_t start = 0; start <= search.size();) {
    const std::size_t end = std::min(search.find(':', start), search.size());
    const std::string entry = search.substr(start, end - start);
    candidates.push_back((entry.empty() ? fs::path(".") : fs::path(entry)) / kServerName);
    start = end + 1;
  }
  return candidates;
}

// The new environment file: the comments of its template, then the home this command runs with,
// so that a server a client starts without CADENTIA_HOME stores and lists playlists where this
// command line does. The environment file holds one variable a line, so a line break cannot be kept.
std::expected<std::string, CadentiaError> environment_text(const fs::path& home) {
  std::error_code error;
  // A relative home is tied to the current folder, then "." and ".." are resolved as text below:
  // "data/../cad" used in /srv is recorded as /srv/cad.
  const fs::path absolute = fs::absolute(home, error);
  if (error) return config_error("resolve the cadentia home " + path_text(home) + ": " + error.message());
  const std::string text = path_text(absolute.lexically_normal());
  if (text.find_first_of("\r\n") != std::string::npos) {
    return config_error("cannot record the cadentia home " + text + " in cadentia_mcp.env: it holds a line break");
  }
  return std::string(environment_template()) + "CADENTIA_HOME=\"" + text + "\"\n";
}

}  // namespace

std::expected<void, CadentiaError> reject_symlink(const fs::path& path) {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(path, error))) {
    return config_error("refusing symlinked MCP asset path " + path_text(path));
  }
  return {};
}

std::optional<fs::path> resolve_server_binary() {
  for (const fs::path& candidate : server_candidates()) {
    if (!executable_file(candidate)) continue;
    std::error_code error;
    fs::path canonical = fs::canonical(candidate, error);
    if (error) return std::nullopt;
    return canonical;
  }
  return std::nullopt;
}

std::expected<InstallReport, CadentiaError> install_for_graph(const fs::path& configured, const fs::path& home,
                                                              bool force) {
  const auto located = locate_graph(configured);
  if (!located) return std::unexpected(located.error());
  InstallReport report{.graph = located->graph,
                       .manifest = located->dir / (located->stem + "_mcp.yaml"),
                       .skills = located->dir / (located->stem + "_mcp.skills"),
                       .sandbox = located->dir / ".cadentia-mcp-public",
                       .env_file = located->dir / "cadentia_mcp.env",
                       .env_created = false,
                       .server = std::nullopt,
                       .changed = 0,
                       .unchanged = 0};
  if (auto sandbox = check_sandbox(report.sandbox); !sandbox) return std::unexpected(sandbox.error());
  // The sandbox is not in this list because check_sandbox has already refused a link there.
  for (const fs::path* path : {&report.manifest, &report.skills, &report.env_file}) {
    if (auto plain = reject_symlink(*path); !plain) return std::unexpected(plain.error());
  }
  const std::vector<Asset> assets = built_in_assets(report.manifest, report.skills);
  if (auto checked = check_conflicts(assets, force); !checked) return std::unexpected(checked.error());
  // The folders must exist before write_transaction runs, as it stages each file in the folder of
  // its target.
  for (const fs::path* folder : {&report.skills, &report.sandbox}) {
    if (auto created = create_folder(*folder); !created) return std::unexpected(created.error());
  }
  std::vector<Asset> writes;
  // If one of the six built-in assets differs and `force` is set, changed ends as 1 and unchanged
  // as 5.
  for (const Asset& asset : assets) {
    if (holds_exactly(asset)) ++report.unchanged;
    else writes.push_back(asset);
  }
  // Counted before the environment file is queued, which is reported through env_created instead.
  report.changed = writes.size();
  std::error_code error;
  std::string environment;  // the bytes of a new environment file, alive until the write
  if (!fs::exists(fs::symlink_status(report.env_file, error))) {
    auto text = environment_text(home);
    if (!text) return std::unexpected(text.error());
    environment = std::move(*text);
    // The true sets private_new, which gives the file owner-only permissions and means no backup
    // is made.
    writes.push_back({report.env_file, environment, true});
    report.env_created = true;
  }
  if (auto written = write_transaction(writes); !written) return std::unexpected(written.error());
  report.server = resolve_server_binary();
  return report;
}

}  // namespace cadentia::mcp
