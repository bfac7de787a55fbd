#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/value.hpp"
#include "vireo/server/manifest/manifest_error.hpp"

namespace vireo::server::manifest {

class YamlNode;

// A tool that runs a Cypher query.
struct CypherTool {
  std::string name;
  std::string cypher;  // as written, untrimmed
  std::optional<std::string> description;
  std::optional<common::json::Value> parameters;  // an object
};

// A tool that calls a function of a Python file or module.
struct PythonTool {
  std::string name;
  std::string python;    // a path, as written
  std::string function;  // a valid identifier
  std::optional<std::string> description;
  std::optional<common::json::Value> parameters;  // an object
};

// Changes to one of the host's bundled tools.
struct BundledOverride {
  std::string bundled;
  std::optional<std::string> description;
  std::optional<std::string> rename;
  bool hidden = false;
};

using ToolSpec = std::variant<CypherTool, PythonTool, BundledOverride>;

struct EmbedderConfig {
  std::string module;      // a path or a dotted module name
  std::string class_name;  // the key `class`
  common::json::Value kwargs = common::json::Value::object();
};

enum class TempCleanup { kNever, kOnOverview };

struct BuiltinsConfig {
  bool save_graph = false;
  TempCleanup temp_cleanup = TempCleanup::kNever;
  bool github = false;
  bool screen_stargazers = true;
};

enum class WorkspaceKind { kGithub, kLocal };

// One pattern, or a list of one or more; a one-element list stays a list.
using AppliesTo = std::variant<std::string, std::vector<std::string>>;

struct WorkspaceConfig {
  std::optional<AppliesTo> applies_to;
  std::optional<std::string> root;
  std::optional<std::string> sandbox_root;
  WorkspaceKind kind = WorkspaceKind::kGithub;
  bool watch = false;
  bool adopt_client_roots = false;
};

// The skills that come with the host.
struct BundledMarker {};
using SkillsEntry = std::variant<BundledMarker, std::string>;  // the marker or a path, as written
using SkillsSource = std::vector<SkillsEntry>;

// The section readers. Each takes the section's value (null pointer when its key is absent)
// and the manifest's path for its errors, and returns the section or the first fault.

// The tool entry `entry` at 0-based position `index` of `tools`.
[[nodiscard]] std::expected<ToolSpec, ManifestError> build_tool(const YamlNode& entry, std::size_t index,
                                                              const std::filesystem::path& path);
// `tools`, entries in file order; names must not repeat.
[[nodiscard]] std::expected<std::vector<ToolSpec>, ManifestError> build_tools(const YamlNode* value,
                                                                            const std::filesystem::path& path);
[[nodiscard]] std::expected<std::optional<EmbedderConfig>, ManifestError> build_embedder(
    const YamlNode* value, const std::filesystem::path& path);
[[nodiscard]] std::expected<BuiltinsConfig, ManifestError> build_builtins(const YamlNode* value,
                                                                        const std::filesystem::path& path);
[[nodiscard]] std::expected<std::optional<WorkspaceConfig>, ManifestError> build_workspace(
    const YamlNode* value, const std::filesystem::path& path);
// One applies-to pattern, trimmed and without a leading "./".
[[nodiscard]] std::expected<std::string, ManifestError> parse_applies_to_pattern(std::string_view pattern,
                                                                               const std::filesystem::path& path);
// An object, empty when the key is absent or null.
[[nodiscard]] std::expected<common::json::Value, ManifestError> build_extensions(const YamlNode* value,
                                                                               const std::filesystem::path& path);
[[nodiscard]] std::expected<std::optional<SkillsSource>, ManifestError> build_skills(
    const YamlNode* value, const std::filesystem::path& path);

}  // namespace vireo::server::manifest
