/*
 * Assembles the options a server is created with, from a manifest and then from chained steps that
 * each consume the record and hand it back. The steps may overwrite each other: the source-roots
 * provider set last wins, while notes on unresolved roots accumulate.
 */
#include "vireo/server/server/server_options.hpp"

#include <fmt/format.h>

#include <memory>

#include "common/text/debug_text.hpp"
#include "common/text/utf8.hpp"
#include "vireo/server/source/confined_root.hpp"

namespace vireo::server::server {

ServerOptions ServerOptions::from_manifest(const manifest::Manifest* manifest, std::string default_name) {
  ServerOptions options;
  // Set before the manifest is looked at, so it stays both when there is no manifest and when the
  // manifest gives no name.
  options.name = std::move(default_name);
  if (manifest == nullptr) return options;
  if (manifest->name) options.name = manifest->name;
  options.instructions = manifest->instructions;
  options.extensions = manifest->extensions;
  options.builtins = manifest->builtins;
  return options;
}

ServerOptions ServerOptions::with_workspace(workspace::Workspace bound) && {
  // The lambda keeps its own copy of the workspace and asks for the active path on each call, so a
  // later root swap is seen. Without an active path the list is empty.
  source_roots = [bound]() -> std::vector<std::string> {
    const auto path = bound.active_repo_path();
    if (!path) return {};
    return {common::text::lossy_utf8(path->native())};
  };
  default_repo = [bound] { return bound.default_github_repo(); };
  // The move comes last because both lambdas above copy `bound`.
  workspace = std::move(bound);
  return std::move(*this);
}

ServerOptions ServerOptions::with_static_source_roots(std::vector<std::string> roots) && {
  // Copies of the provider share this one constant list; each call returns a fresh copy of it.
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(roots));
  // Held from the start, so a root's path swapped for a link before the first call is not taken.
  for (const auto& root : *shared) static_cast<void>(source::hold_root(root));
  source_roots = [shared] { return *shared; };
  return std::move(*this);
}

ServerOptions ServerOptions::with_unresolved_source_roots(
    const std::vector<std::pair<std::string, std::string>>& roots) && {
  for (const auto& [declared, resolved] : roots) {
    source_root_notes.push_back(fmt::format("declared source root {} did not resolve: {} is not an existing directory",
                                            common::text::debug_quoted(declared),
                                            common::text::debug_quoted_bytes(resolved)));
  }
  return std::move(*this);
}

}  // namespace vireo::server::server
