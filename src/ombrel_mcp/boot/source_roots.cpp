/*
 * Turns the source roots a manifest declares into a list the server can use, and keeps a record of
 * the ones that fail to resolve instead of stopping the boot. resolve_declared_source_roots fills
 * the SourceRootStatus, and describe_unresolved later renders its pairs as one line of text.
 */
#include "ombrel_mcp/boot/source_roots.hpp"

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "ombrel_mcp/boot/path_text.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/runtime/source_roots.hpp"

namespace ombrel_mcp::boot {

std::string SourceRootStatus::describe_unresolved() const {
  std::vector<std::string> pieces;
  pieces.reserve(unresolved.size());
  for (const auto& [declared, path] : unresolved) {
    pieces.push_back(fmt::format("{} → {}", common::text::debug_quoted(declared), path));
  }
  return fmt::format("{}", fmt::join(pieces, ", "));
}

std::vector<std::string> resolve_declared_source_roots(const vireo::server::manifest::Manifest& manifest,
                                                       std::optional<SourceRootStatus>& status) {
  auto roots = vireo::server::runtime::resolve_source_roots_lenient(manifest);
  // With nothing unresolved, `status` is not touched, so an earlier record would survive this
  // call.
  if (roots.unresolved.empty()) return std::move(roots.resolved);
  // The count is read here because `roots.resolved` is moved out at the return.
  SourceRootStatus found{{}, roots.resolved.size()};
  const std::string manifest_path = path_text(manifest.path);
  for (auto& root : roots.unresolved) {
    std::string path = path_text(root.joined);
    vireo::log::warn("ombrel_mcp::modes",
                     "declared source_root does not resolve — continuing without it; graph tools are unaffected",
                     {{"manifest", manifest_path}, {"declared", root.declared}, {"path", path}});
    // The moves come after the warning, which still reads `root.declared` and `path`.
    found.unresolved.emplace_back(std::move(root.declared), std::move(path));
  }
  status = std::move(found);
  return std::move(roots.resolved);
}

}  // namespace ombrel_mcp::boot
