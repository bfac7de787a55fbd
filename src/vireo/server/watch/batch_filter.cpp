/*
 * Drops changed paths by two independent tests from the config: a fragment anywhere in the path's
 * text below the root, or the extension of its last component. Both compare text alone and never
 * touch the disk, so a path that has just been deleted is judged like one that exists.
 */
#include "vireo/server/watch/batch_filter.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/text/utf8.hpp"

namespace vireo::server::watch {
namespace {

namespace fs = std::filesystem;

// "/" and the path below the root; the whole path for one outside it.
std::string rooted_text(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  // The relative path is empty when none can be formed, as between an absolute and a relative
  // path.
  if (relative.empty() || relative.native().starts_with("..")) return path.native();
  if (relative == ".") return "/";
  return "/" + relative.native();
}

bool holds_fragment(const std::string& text, const WatchConfig& config) {
  if (!common::text::is_valid_utf8(text)) return false;
  return std::any_of(config.ignore_fragments.begin(), config.ignore_fragments.end(),
                     [&](const std::string& fragment) { return text.find(fragment) != std::string::npos; });
}

bool has_ignored_extension(const fs::path& path, const WatchConfig& config) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // A leading dot alone starts no extension: ".env" has none, while "a.tar.gz" gives "gz" and "a."
  // gives an empty one.
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!common::text::is_valid_utf8(extension)) return false;
  return std::find(config.ignore_extensions.begin(), config.ignore_extensions.end(), extension) !=
         config.ignore_extensions.end();
}

}  // namespace

bool is_ignored(const fs::path& path, const fs::path& root, const WatchConfig& config) {
  return holds_fragment(rooted_text(path, root), config) || has_ignored_extension(path, config);
}

std::vector<fs::path> kept_paths(std::span<const fs::path> paths, const fs::path& root, const WatchConfig& config) {
  std::vector<fs::path> kept;
  for (const auto& path : paths) {
    if (!is_ignored(path, root, config)) kept.push_back(path);
  }
  return kept;
}

bool is_ignored_directory(const fs::path& dir, const fs::path& root, const WatchConfig& config) {
  const std::string text = rooted_text(dir, root);
  // The closing slash lets a fragment such as "/build/" match the directory itself, not just paths
  // below it; the root's own text is already "/".
  return holds_fragment(text.ends_with('/') ? text : text + "/", config);
}

}  // namespace vireo::server::watch
