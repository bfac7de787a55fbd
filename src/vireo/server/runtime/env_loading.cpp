/*
 * Chooses a single environment file and applies it to the process. A manifest that names an
 * env_file settles the choice: a failure there is returned and no walk follows. Otherwise the walk
 * climbs from the start directory and ends at the first acceptable ".env", so files further up are
 * not merged in.
 */
#include "vireo/server/runtime/env_loading.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/env/env_file.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace vireo::server::runtime {
namespace {

namespace fs = std::filesystem;

// Requires `manifest.env_file` to be set, which load_env_for_mode tests before calling.
std::expected<std::optional<fs::path>, std::string> apply_manifest_env_file(const manifest::Manifest& manifest) {
  const fs::path base = manifest::manifest_dir(manifest);
  const fs::path joined = base / *manifest.env_file;
  std::error_code ec;
  // The error_code overload does not throw, so a missing file, a directory and a failed lookup all
  // end in the same message.
  if (!fs::is_regular_file(joined, ec)) {
    return std::unexpected(fmt::format("env_file does not exist: {}", common::text::display_path(joined)));
  }
  auto text = env::read_env_text(joined);
  if (!text) {
    return std::unexpected(
        fmt::format("env_file could not be read: {}: {}", common::text::display_path(joined), text.error()));
  }
  env::apply_env_text(*text);
  return joined;
}

enum class Found { kNone, kTrusted, kForeign };

// A ".env" above the start that another user can write could set variables such as
// GIT_SSH_COMMAND or LD_PRELOAD for the processes the server spawns.
Found look_at(const fs::path& candidate) {
  struct stat info{};
  // A directory named ".env" counts as not found, so it is passed over without a warning.
  if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Found::kNone;
  const bool owned = info.st_uid == ::geteuid() || info.st_uid == 0;
  return owned && (info.st_mode & S_IWOTH) == 0 ? Found::kTrusted : Found::kForeign;
}

// A relative start has to become absolute, or the climb would end when its components run out:
// "a/b" would try only "a/b" and "a". That shorter climb is what remains when canonical fails.
fs::path walk_start(fs::path start) {
  if (start.is_absolute()) return start;
  std::error_code ec;
  auto canonical = fs::canonical(start, ec);
  return ec ? start : canonical;
}

std::optional<fs::path> walk_up(fs::path dir) {
  while (true) {
    const fs::path candidate = dir / ".env";
    switch (look_at(candidate)) {
      case Found::kTrusted:
        env::apply_env_file(candidate);
        return candidate;
      case Found::kForeign:
        log::warn("vireo::server::env",
                  fmt::format("ignoring {} while walking up: not owned by the current user or writable by anyone",
                              common::text::display_path(candidate)));
        break;
      case Found::kNone:
        break;
    }
    fs::path parent = dir.parent_path();
    // The parent of "/" is "/" itself, so the equality test ends an absolute walk; the empty test
    // ends a relative one.
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> load_env_for_mode(const manifest::Manifest* manifest,
                                                                      fs::path start) {
  if (manifest != nullptr && manifest->env_file) return apply_manifest_env_file(*manifest);
  return walk_up(walk_start(std::move(start)));
}

}  // namespace vireo::server::runtime
