#include "vireo/server/source/list_source.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <system_error>

#include "common/text/utf8.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/source/confined_root.hpp"
#include "vireo/server/source/roots.hpp"

namespace vireo::server::source {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "vireo::server::source";

// The canonical first root and the canonical directory to list under it.
struct Target {
  fs::path base;
  fs::path directory;
};

// The target of `path` under the held roots, the first of them the base, or nothing when it
// cannot be resolved inside one.
std::optional<Target> resolve_target(const std::vector<HeldRoot>& roots, const HeldRoot& first,
                                     const std::string& path) {
  if (!first) return std::nullopt;
  fs::path base = first->canonical;
  auto directory = path == "." ? std::optional(base) : canonical_path(base / path);
  if (!directory || !inside_any(*directory, canonical_paths_of(roots))) return std::nullopt;
  return Target{std::move(base), std::move(*directory)};
}

// One entry of a listed folder: its name and whether it is itself a folder (a link never is).
struct Entry {
  std::string name;
  bool is_dir = false;
};

// The entries of the open folder `folder` sorted by name in byte order; unreadable entries
// left out.
std::vector<Entry> sorted_entries(int folder) {
  std::vector<Entry> entries;
  DIR* listing = ::fdopendir(::dup(folder));
  if (listing == nullptr) return entries;
  while (const struct dirent* record = ::readdir(listing)) {
    const std::string_view name(record->d_name);
    if (name == "." || name == "..") continue;
    bool is_dir = record->d_type == DT_DIR;
    if (record->d_type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(folder, record->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(info.st_mode);
    }
    entries.push_back({std::string(name), is_dir});
  }
  ::closedir(listing);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Appends the entries of `folder` (open, at `directory`) in byte order, indented two spaces per
// `level`, paths shown relative to `base`, "/" after folders; goes down into a folder from its
// parent's descriptor with links refused, while level + 1 < `max_depth`. `pattern` filters the
// names of what is not a folder.
void walk_listing(int folder, const fs::path& directory, const fs::path& base, const ListOpts& options,
                  const RE2* pattern, std::uint64_t level, std::vector<std::string>& output) {
  for (const Entry& entry : sorted_entries(folder)) {
    if (options.dirs_only && !entry.is_dir) continue;
    if (pattern && !entry.is_dir && !RE2::PartialMatch(common::text::lossy_utf8(entry.name), *pattern)) continue;
    const fs::path path = directory / entry.name;
    output.push_back(std::string(2 * level, ' ') + display_under(path, base) + (entry.is_dir ? "/" : ""));
    if (!entry.is_dir || level + 1 >= std::max<std::uint64_t>(options.depth, 1)) continue;
    if (const auto inner = open_beneath(folder, entry.name, O_RDONLY | O_DIRECTORY)) {
      walk_listing(inner->get(), path, base, options, pattern, level + 1, output);
    }
  }
}

// The compiled glob, or nothing (with a warning) when its expression does not compile.
std::unique_ptr<RE2> compiled_glob(const std::string& glob) {
  RE2::Options settings;
  settings.set_log_errors(false);
  auto pattern = std::make_unique<RE2>(glob_to_regex(glob), settings);
  if (pattern->ok()) return pattern;
  log::warn(kLogTarget, "ignoring invalid glob: " + pattern->error());
  return nullptr;
}

std::string listing_text(const Beneath& target, const fs::path& directory, const fs::path& base,
                         const ListOpts& options) {
  const auto folder = open_beneath(target.root->folder.get(), target.relative, O_RDONLY | O_DIRECTORY);
  if (!folder) {
    if (open_beneath(target.root->folder.get(), target.relative, O_PATH)) {
      return fmt::format("Error: path '{}' is not a directory.", directory.native());
    }
    return fmt::format("Error: path '{}' does not exist.", directory.native());
  }
  const auto pattern = options.glob ? compiled_glob(*options.glob) : nullptr;
  std::vector<std::string> lines;
  walk_listing(folder->get(), directory, base, options, pattern.get(), 0, lines);
  if (lines.empty()) return fmt::format("No entries in '{}'.", directory.native());
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

std::string glob_to_regex(std::string_view glob) {
  std::string expression = "^";
  for (const char c : glob) {
    if (c == '*') {
      expression += ".*";
    } else if (c == '?') {
      expression += '.';
    } else {
      if (std::string_view("$()+.\\^|").find(c) != std::string_view::npos) expression += '\\';
      expression += c;
    }
  }
  return expression + "$";
}

Listing list_source(const std::vector<std::string>& roots, const ListOpts& options) {
  const std::vector<HeldRoot> opened = held_roots(roots);
  const auto target = resolve_target(opened, held_root(roots.front()), options.path);
  const auto beneath = target ? beneath_any(target->directory, opened) : std::nullopt;
  if (!beneath) {
    return {fmt::format("Error: path '{}' resolves outside the configured source roots.", options.path), false};
  }
  return {listing_text(*beneath, target->directory, target->base, options), true};
}

}  // namespace vireo::server::source
