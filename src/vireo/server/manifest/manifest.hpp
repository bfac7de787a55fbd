#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"
#include "vireo/server/manifest/manifest_error.hpp"
#include "vireo/server/manifest/sections.hpp"

namespace vireo::server::manifest {

class YamlNode;

// Recorded for the hosts, which decide whether to run Python tools or build the embedder.
struct TrustConfig {
  bool allow_python_tools = false;
  bool allow_embedder = false;
};

// A validated manifest. Paths stay as written; their users resolve them.
struct Manifest {
  std::optional<std::string> name;
  std::optional<std::string> instructions;
  std::optional<std::string> overview_prefix;
  std::vector<std::string> source_roots;
  TrustConfig trust;
  std::vector<ToolSpec> tools;
  std::optional<EmbedderConfig> embedder;
  BuiltinsConfig builtins;
  std::optional<std::string> env_file;
  std::optional<WorkspaceConfig> workspace;
  common::json::Value extensions = common::json::Value::object();  // keys in byte order
  std::optional<SkillsSource> skills;
  std::filesystem::path path;  // as given to load
};

// The directory that holds the manifest's file: its path without the last component, "." when
// that leaves nothing.
std::filesystem::path manifest_dir(const Manifest& manifest);

// Reads and validates the manifest at `path`; the first fault ends the load.
[[nodiscard]] std::expected<Manifest, ManifestError> load(const std::filesystem::path& path);

// True when the file at `path` is YAML whose top-level mapping has a `workspace` key that is
// not null, whatever the section holds; false when it cannot be read or parsed.
bool declares_workspace(const std::filesystem::path& path);

// Validates the top-level `mapping` of the manifest at `path`.
[[nodiscard]] std::expected<Manifest, ManifestError> build(const YamlNode& mapping, const std::filesystem::path& path);

// Fails with "unknown {label}: [...]. Allowed: [...]" when a key of `mapping` (a non-string one
// as "<non-string-key>") is not among `allowed`.
[[nodiscard]] std::expected<void, ManifestError> check_keys(const YamlNode& mapping,
                                                          std::span<const std::string_view> allowed,
                                                          std::string_view label, const std::filesystem::path& path);

// Whether `text` matches ^[a-zA-Z_][a-zA-Z0-9_]*$.
bool valid_identifier(std::string_view text);

// The string under `key` of `mapping`: none when absent or null; fails with "{key} must be a
// string" for any other value, a tagged one included.
[[nodiscard]] std::expected<std::optional<std::string>, ManifestError> optional_str(
    const YamlNode& mapping, std::string_view key, const std::filesystem::path& path);

}  // namespace vireo::server::manifest
