/*
 * Turns the command line into a serving mode, finds the manifest that goes with it and derives the
 * directories that depend on both. The boot calls pick_mode, then load_manifest, then the
 * workspace refusal if the host serves only its given graph, then promote_local_workspace. The
 * environment search must start from the promoted mode, because promotion replaces the directory
 * it begins at. No state is shared: each step gets the earlier results as arguments. Filesystem
 * queries use the error_code forms, so a missing path becomes a fallback or a returned error, not
 * an exception.
 */
#include "ombrel_mcp/boot/modes.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "common/text/debug_text.hpp"
#include "common/text/utf8.hpp"
#include "vireo/server/manifest/discovery.hpp"

namespace ombrel_mcp::boot {
namespace {

namespace fs = std::filesystem;
using vireo::server::manifest::Manifest;
using vireo::server::manifest::ManifestError;
using ManifestOutcome = std::expected<std::optional<Manifest>, ManifestError>;

constexpr std::string_view kManifestSuffix = "_mcp.yaml";

fs::path current_dir_or_dot() {
  std::error_code error;
  auto dir = fs::current_path(error);
  return error ? fs::path(".") : dir;
}

// A path that cannot be examined counts as no file; a symlink is followed, and a directory of that
// name does not match.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Wraps the manifest in an optional, so that "no manifest" stays a success distinct from a failed
// load.
ManifestOutcome load_file(const fs::path& path) {
  auto manifest = vireo::server::manifest::load(path);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return std::move(*manifest);
}

// "<stem>_mcp.yaml" beside `graph`, the stem read lossily; nothing when the path ends in no
// normal component ("/", ".."). "." steps and trailing separators are no components.
std::optional<fs::path> manifest_beside(const fs::path& graph) {
  // The last part gives the stem, the ones before it the parent: "/data/./g.db/" leaves "/",
  // "data", "g.db" and yields "/data/g_mcp.yaml". Only the last extension goes, so "a.b.db" yields
  // "a.b_mcp.yaml".
  std::vector<fs::path> parts;
  for (const auto& part : graph) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  if (parts.empty() || parts.back() == ".." || parts.back().has_root_directory()) return std::nullopt;
  fs::path parent;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  return parent / (common::text::lossy_utf8(parts.back().stem().string()) + std::string(kManifestSuffix));
}

ManifestOutcome discover(const fs::path& dir) {
  const auto found = vireo::server::manifest::find_workspace_manifest(dir);
  if (!found) return std::nullopt;
  return load_file(*found);
}

}  // namespace

// Options after the first match are ignored here without an error: --graph with --watch gives
// GraphMode.
Mode pick_mode(const Cli& cli) {
  if (cli.graph) return GraphMode{*cli.graph};
  if (cli.source_root) return SourceRootMode{*cli.source_root};
  if (cli.workspace) return WorkspaceMode{*cli.workspace};
  if (cli.watch) return WatchMode{*cli.watch};
  return BareMode{};
}

std::string_view mode_word(const Mode& mode) {
  // Indexed by the variant's alternative, so the words must keep the order of Mode's alternatives
  // and grow with them; the table below has the same tie.
  static constexpr std::string_view kWords[] = {"graph", "source-root", "workspace", "local-workspace", "watch", "bare"};
  return kWords[mode.index()];
}

std::string_view selftest_mode_word(const Mode& mode) {
  static constexpr std::string_view kWords[] = {"single-graph",    "source-root", "github-workspace",
                                                "local-workspace", "watch",       "bare"};
  return kWords[mode.index()];
}

ManifestOutcome load_manifest(const Cli& cli, const Mode& mode) {
  // An explicit file wins over discovery, and a missing one is an error, with no fallback to the
  // search below.
  if (cli.mcp_config) {
    if (!is_file(*cli.mcp_config)) {
      return std::unexpected(
          ManifestError("<manifest>", fmt::format("--mcp-config path does not exist: {}", cli.mcp_config->string())));
    }
    return load_file(*cli.mcp_config);
  }
  // The generic last handler takes the modes without a search, source-root and bare; the others
  // match their own type first. It spells out its return type because nullopt alone would deduce a
  // different one.
  return std::visit(common::Overloaded{
                        [](const GraphMode& graph) -> ManifestOutcome {
                          const auto candidate = manifest_beside(graph.path);
                          if (!candidate || !is_file(*candidate)) return std::nullopt;
                          return load_file(*candidate);
                        },
                        [](const WorkspaceMode& workspace) { return discover(workspace.dir); },
                        [](const WatchMode& watch) { return discover(watch.dir); },
                        [](const LocalWorkspaceMode& local) { return discover(local.root); },
                        [](const auto&) -> ManifestOutcome { return std::nullopt; },
                    },
                    mode);
}

std::expected<Mode, BootError> promote_local_workspace(Mode mode, const Manifest* manifest) {
  if (manifest == nullptr || !manifest->workspace ||
      manifest->workspace->kind != vireo::server::manifest::WorkspaceKind::kLocal) {
    return mode;
  }
  const auto& root = manifest->workspace->root;
  if (!root) return std::unexpected(BootError::msg("manifest.workspace.kind=local is missing required `root`"));
  std::error_code error;
  // A relative root starts at the manifest's directory, an absolute one replaces it: "../repo" in
  // a manifest under /srv/conf gives /srv/repo. Canonicalising needs the path to exist.
  auto canonical = fs::canonical(vireo::server::manifest::manifest_dir(*manifest) / *root, error);
  if (error) {
    return std::unexpected(
        BootError::msg(fmt::format("workspace.root {} resolves to a path that does not exist",
                                   common::text::debug_quoted(*root)))
            .caused_by(error));
  }
  return LocalWorkspaceMode{std::move(canonical), manifest->workspace->watch};
}

namespace {

BootError workspace_refusal(const fs::path& manifest) {
  return BootError::msg(fmt::format(
      "manifest key `workspace` is not accepted: this server serves exactly the one graph given by --graph — remove "
      "the `workspace:` section from {}",
      common::text::lossy_utf8(manifest.lexically_normal().string())));
}

}  // namespace

std::expected<void, BootError> refuse_workspace_section(const Manifest* manifest) {
  if (manifest == nullptr || !manifest->workspace) return {};
  return std::unexpected(workspace_refusal(manifest->path));
}

std::expected<void, BootError> refuse_declared_workspace(const ManifestOutcome& loaded) {
  if (loaded) return refuse_workspace_section(*loaded ? &**loaded : nullptr);
  // A load error without a workspace section passes here; the caller still holds `loaded` and has
  // to report that error itself.
  if (!vireo::server::manifest::declares_workspace(loaded.error().path())) return {};
  return std::unexpected(workspace_refusal(loaded.error().path()));
}

fs::path resolve_env_start_dir(const Mode& mode) {
  return std::visit(common::Overloaded{
                        [](const GraphMode& graph) {
                          std::error_code error;
                          const auto canonical = fs::canonical(graph.path, error);
                          // A graph that does not resolve, or is the root itself, has no usable
                          // parent. Resolving first means a symlinked graph starts the search
                          // beside its target.
                          if (error || canonical == canonical.root_path()) return current_dir_or_dot();
                          return canonical.parent_path();
                        },
                        [](const SourceRootMode& source_root) { return source_root.dir; },
                        [](const WorkspaceMode& workspace) { return workspace.dir; },
                        [](const LocalWorkspaceMode& local) { return local.root; },
                        [](const WatchMode& watch) { return watch.dir; },
                        [](const BareMode&) { return current_dir_or_dot(); },
                    },
                    mode);
}

fs::path manifest_base_dir(const Manifest* manifest) {
  // A bare file name such as "m.yaml" has an empty parent path, hence the fallback.
  if (manifest == nullptr || !manifest->path.has_parent_path()) return current_dir_or_dot();
  return manifest->path.parent_path();
}

}  // namespace ombrel_mcp::boot
