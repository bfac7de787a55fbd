#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::mcp {

// What one `mcp install` found and wrote.
struct InstallReport {
  std::filesystem::path graph;  // canonical
  std::filesystem::path manifest;
  std::filesystem::path skills;
  std::filesystem::path sandbox;
  std::filesystem::path env_file;
  bool env_created = false;
  std::optional<std::filesystem::path> server;  // canonical, when one was found
  std::size_t changed = 0;  // built-in assets written by this run
  std::size_t unchanged = 0;  // built-in assets that already held their text
};

// Installs the music MCP server's manifest, skills, sandbox and environment file beside the
// graph at `graph`. An asset holding other bytes is replaced only with `force`; the environment
// file is created once, recording `home` (made absolute) as CADENTIA_HOME, and never touched
// again. Every refusal happens before anything is written.
[[nodiscard]] std::expected<InstallReport, error::CadentiaError> install_for_graph(const std::filesystem::path& graph,
                                                                                   const std::filesystem::path& home,
                                                                                   bool force);

// Fails when `path` itself is a symbolic link; a missing or uninspectable path passes.
[[nodiscard]] std::expected<void, error::CadentiaError> reject_symlink(const std::filesystem::path& path);

// The canonical path of the first executable "cadentia-mcp-server" among CADENTIA_MCP_SERVER,
// the running program's folder and the PATH folders, in that order.
std::optional<std::filesystem::path> resolve_server_binary();

}  // namespace cadentia::mcp
