#include "vireo/server/source/list_source.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <system_error>

#include "common/text/utf8.hpp"
#include "vireo/log/emit.hpp"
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

// The target of `path`, or nothing when it cannot be resolved inside a root.
std::optional<Target> resolve_target(const std::vector<std::string>& roots, const std::string& path) {
  auto base = canonical_path(roots.front());
  if (!base) return std::nullopt;
  auto directory = path == "." ? base : canonical_path(fs::path(roots.front()) / path);
  if (!directory || !inside_any(*directory, canonical_roots(roots))) return std::nullopt;
  return Target{std::move(*base), std::move(*directory)};
}

// The entries of `directory` sorted by name in byte order; unreadable entries left out.
std::vector<fs::directory_entry> sorted_entries(const fs::path& directory) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return entries;
}

// The entry's own type is a directory: a symbolic link never counts.
bool is_plain_directory(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory && !ec;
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

std::string listing_text(const fs::path& target, const fs::path& base, const ListOpts& options) {
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  if (ec) return fmt::format("Error: path '{}' does not exist.", target.native());
  if (!fs::is_directory(status)) return fmt::format("Error: path '{}' is not a directory.", target.native());
  const auto pattern = options.glob ? compiled_glob(*options.glob) : nullptr;
  std::vector<std::string> lines;
  walk_listing(target, base, options.dirs_only, pattern.get(), 0, std::max<std::uint64_t>(options.depth, 1), lines);
  if (lines.empty()) return fmt::format("No entries in '{}'.", target.native());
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

void walk_listing(const fs::path& directory, const fs::path& base, bool dirs_only, const RE2* pattern,
                  std::uint64_t level, std::uint64_t max_depth, std::vector<std::string>& output) {
  for (const auto& entry : sorted_entries(directory)) {
    const bool is_dir = is_plain_directory(entry);
    if (dirs_only && !is_dir) continue;
    if (pattern && !is_dir &&
        !RE2::PartialMatch(common::text::lossy_utf8(entry.path().filename().native()), *pattern)) {
      continue;
    }
    output.push_back(std::string(2 * level, ' ') + display_under(entry.path(), base) + (is_dir ? "/" : ""));
    if (is_dir && level + 1 < max_depth) {
      walk_listing(entry.path(), base, dirs_only, pattern, level + 1, max_depth, output);
    }
  }
}

Listing list_source(const std::vector<std::string>& roots, const ListOpts& options) {
  const auto target = resolve_target(roots, options.path);
  if (!target) {
    return {fmt::format("Error: path '{}' resolves outside the configured source roots.", options.path), false};
  }
  return {listing_text(target->directory, target->base, options), true};
}

}  // namespace vireo::server::source
