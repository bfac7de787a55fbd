#include "vireo/server/manifest/discovery.hpp"

#include <string>
#include <variant>
#include <vector>

#include "common/text/display_path.hpp"
#include "common/text/utf8.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/manifest/glob.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace vireo::server::manifest {
namespace {

namespace fs = std::filesystem;
using common::text::display_path;

constexpr const char* kTarget = "vireo::server::manifest";
constexpr const char* kFileName = "workspace_mcp.yaml";

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// `dir` without its last component; none for a root or an empty path. A bare name's parent
// is ".", so that "repo-a" and "./repo-a" find the same manifest.
std::optional<fs::path> parent_of(const fs::path& dir) {
  std::string text = dir.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  const fs::path trimmed(text);
  if (!trimmed.has_filename()) return std::nullopt;
  fs::path parent = trimmed.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::vector<std::string> patterns_of(const AppliesTo& applies_to) {
  if (const auto* one = std::get_if<std::string>(&applies_to)) return {*one};
  return std::get<std::vector<std::string>>(applies_to);
}

bool any_matches(const std::vector<std::string>& patterns, const std::string& name) {
  for (const auto& pattern : patterns) {
    const auto glob = Glob::compile(pattern);
    if (glob && glob->matches(name)) return true;
  }
  return false;
}

// The parent's manifest at `candidate`, when it loads and its applies_to names the directory.
std::optional<fs::path> try_parent(const fs::path& dir, const fs::path& canonical_dir, const fs::path& candidate) {
  const std::string shown = display_path(candidate);
  auto loaded = load(candidate);
  if (!loaded) {
    log::warn(kTarget, "parent-walk manifest exists but failed to parse; ignoring",
              {{"manifest", shown}, {"error", loaded.error().display()}});
    return std::nullopt;
  }
  if (!loaded->workspace || !loaded->workspace->applies_to) {
    log::info(kTarget,
              "parent-walk manifest does not declare workspace.applies_to; ignoring (set workspace.applies_to: "
              "<pattern> to opt in)",
              {{"manifest", shown}});
    return std::nullopt;
  }
  const std::string name = canonical_dir.filename().native();
  if (name.empty() || !common::text::is_valid_utf8(name)) return std::nullopt;
  const auto patterns = patterns_of(*loaded->workspace->applies_to);
  if (any_matches(patterns, name)) {
    log::info(kTarget, "manifest discovered via parent-walk fallback (workspace.applies_to matched)",
              {{"workspace_dir", display_path(dir)}, {"manifest", shown}});
    return candidate;
  }
  log::info(kTarget, "parent-walk manifest's workspace.applies_to does not match this workspace_dir's basename; ignoring",
            {{"workspace_dir", display_path(canonical_dir)},
             {"manifest", shown},
             {"basename", name},
             {"patterns", quoted_list(patterns)}});
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_workspace_manifest(const fs::path& dir) {
  const fs::path own = dir / kFileName;
  if (regular_file_at(own)) return own;
  const auto parent = parent_of(dir);
  if (!parent) return std::nullopt;
  std::error_code ec;
  const fs::path canonical_dir = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  const fs::path canonical_parent = fs::canonical(*parent, ec);
  if (ec || canonical_dir == canonical_parent) return std::nullopt;
  const fs::path candidate = *parent / kFileName;
  if (!regular_file_at(candidate)) return std::nullopt;
  return try_parent(dir, canonical_dir, candidate);
}

}  // namespace vireo::server::manifest
