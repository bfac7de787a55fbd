#pragma once
// Where a path named by an agent lies under the source roots, without ever leaving them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vireo::server::source {

// `path` with links, "." and ".." resolved, made absolute; nothing when it does not exist.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The canonical form of each root that has one, in order; missing or unreadable roots drop out.
// Relative roots resolve against the working directory.
std::vector<std::filesystem::path> canonical_roots(const std::vector<std::string>& roots);

// Whether the canonical path `path` lies inside one of `canonical` (component-wise).
bool inside_any(const std::filesystem::path& path, const std::vector<std::filesystem::path>& canonical);

// `path` as shown to an agent: relative to `base` when `base` is a component-wise prefix of it,
// else whole; invalid UTF-8 replaced.
std::string display_under(const std::filesystem::path& path, const std::filesystem::path& base);

// The canonical path of an existing entry inside a root that `file_path` names: joined to each
// root in turn (an absolute path replaces the root), then on its own against the working
// directory. Links and ".." are resolved before the containment test, so neither leads out.
std::optional<std::filesystem::path> resolve_under_roots(const std::string& file_path,
                                                         const std::vector<std::string>& roots);
// As resolve_under_roots(), against roots given by their canonical paths.
std::optional<std::filesystem::path> resolve_under_canonical(const std::string& file_path,
                                                             const std::vector<std::filesystem::path>& canonical);

}  // namespace vireo::server::source
