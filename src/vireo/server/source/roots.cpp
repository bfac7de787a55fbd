/*
 * Resolves names to canonical paths and accepts them only when they end up inside a root.
 * Resolving comes first and the comparison after it, and a path that cannot be resolved counts as
 * nothing found instead of throwing. canonical_roots() prepares the list that the look-up compares
 * against.
 */
#include "vireo/server/source/roots.hpp"

#include <system_error>

#include "common/text/utf8.hpp"

#include "vireo/server/workspace/is_within.hpp"

namespace vireo::server::source {
namespace {

namespace fs = std::filesystem;

// The entry's metadata, links followed, can be read.
bool readable_entry(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

}  // namespace

std::optional<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

std::vector<fs::path> canonical_roots(const std::vector<std::string>& roots) {
  std::vector<fs::path> canonical;
  for (const auto& root : roots) {
    // Dropped roots leave no gap, so positions here need not match those in `roots`.
    if (auto resolved = canonical_path(root)) canonical.push_back(std::move(*resolved));
  }
  return canonical;
}

bool inside_any(const fs::path& path, const std::vector<fs::path>& canonical) {
  for (const auto& root : canonical) {
    if (workspace::is_within(path, root)) return true;
  }
  return false;
}

std::string display_under(const fs::path& path, const fs::path& base) {
  const fs::path shown = workspace::is_within(path, base) ? path.lexically_relative(base) : path;
  return common::text::lossy_utf8(shown.native());
}

std::optional<fs::path> resolve_under_roots(const std::string& file_path, const std::vector<std::string>& roots) {
  return resolve_under_canonical(file_path, canonical_roots(roots));
}

std::optional<fs::path> resolve_under_canonical(const std::string& file_path, const std::vector<fs::path>& canonical) {
  for (const auto& root : canonical) {
    // A name that leaves this root may still succeed: with roots /a and /b, "../b/x" fails under
    // /a but resolves inside /b on the next turn.
    auto candidate = canonical_path(root / file_path);
    if (candidate && workspace::is_within(*candidate, root) && readable_entry(*candidate)) return candidate;
  }
  // Serves names given from the working directory: in /w with root /w/src, "src/a" is missing as
  // /w/src/src/a but found as /w/src/a.
  auto direct = canonical_path(file_path);
  if (direct && inside_any(*direct, canonical) && readable_entry(*direct)) return direct;
  return std::nullopt;
}

}  // namespace vireo::server::source
