/*
 * Sorts the manifest's declared roots into usable directories and explained failures, going on
 * after a bad entry. Each entry must first canonicalise and then prove to be a directory, and it
 * lands in exactly one of the two lists.
 */
#include "vireo/server/runtime/source_roots.hpp"

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "common/text/utf8.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace vireo::server::runtime {
namespace {

namespace fs = std::filesystem;
using common::text::debug_quoted;
using common::text::debug_quoted_bytes;

UnresolvedSourceRoot unresolved(const manifest::Manifest& manifest, const std::string& declared, fs::path joined,
                                std::string message) {
  return {declared, std::move(joined), manifest::ManifestError::at(manifest.path, std::move(message))};
}

}  // namespace

SourceRoots resolve_source_roots_lenient(const manifest::Manifest& manifest) {
  const fs::path base = manifest::manifest_dir(manifest);
  SourceRoots roots;
  for (const auto& declared : manifest.source_roots) {
    // An absolute `declared` replaces the base altogether, as path joining does.
    fs::path joined = base / declared;
    std::error_code ec;
    // canonical also demands existence, so a missing path sets `ec` here.
    const fs::path canonical = fs::canonical(joined, ec);
    if (ec) {
      // The message is built before the next call because that call moves `joined` away.
      auto message = fmt::format("source root {} resolves to {} which is not an existing directory",
                                 debug_quoted(declared), debug_quoted_bytes(joined.native()));
      roots.unresolved.push_back(unresolved(manifest, declared, std::move(joined), std::move(message)));
      continue;
    }
    if (fs::is_directory(canonical, ec)) {
      roots.resolved.push_back(common::text::lossy_utf8(canonical.native()));
      continue;
    }
    // Reached when the path exists but is, say, a plain file; the message names the canonical path
    // while the record keeps the joined one.
    auto message = fmt::format("source root {} resolves to {} which is not a directory", debug_quoted(declared),
                               debug_quoted_bytes(canonical.native()));
    roots.unresolved.push_back(unresolved(manifest, declared, std::move(joined), std::move(message)));
  }
  return roots;
}

}  // namespace vireo::server::runtime
