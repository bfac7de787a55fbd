#include "ombrel_mcp/boot/bind_mode.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "ombrel_mcp/activation/workspace_activation_transaction.hpp"
#include "ombrel_mcp/boot/boundaries.hpp"
#include "ombrel_mcp/boot/path_text.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace ombrel_mcp::boot {
namespace {

namespace fs = std::filesystem;
using vireo::server::manifest::Manifest;
using vireo::server::server::ServerOptions;
using vireo::server::workspace::Workspace;
using Bound = std::expected<ServerOptions, BootError>;

constexpr std::string_view kOpenFailed = "ombrel graph open/create failed";
constexpr std::string_view kWorkspaceInitFailed = "workspace init failed";
constexpr std::string_view kLocalInitFailed = "local-workspace init failed";


// The open failure under "ombrel graph open/create failed", unless its text already says so.
BootError open_failure(std::string cause) {
  auto error = BootError::msg(std::move(cause));
  if (error.levels().front().starts_with(kOpenFailed)) return error;
  return error.context(std::string(kOpenFailed));
}

// The declared source roots of `manifest` (may be null) as the options' static roots, when any
// resolve; nothing is installed otherwise, so the source tools answer that they have no root.
ServerOptions serve_declared_roots(const Manifest* manifest, ServerOptions options,
                                   std::optional<SourceRootStatus>& status) {
  if (manifest == nullptr || manifest->source_roots.empty()) return options;
  auto roots = resolve_declared_source_roots(*manifest, status);
  if (roots.empty()) return options;
  return std::move(options).with_static_source_roots(std::move(roots));
}

Bound bind_graph(const GraphMode& graph, const Cli& cli, const Manifest* manifest, tools::GraphState& state,
                 ServerOptions options, std::optional<SourceRootStatus>& status) {
  auto storage = cli_storage_mode(cli);
  if (!storage) return std::unexpected(std::move(storage.error()));
  auto created = tools::open_or_create(state, graph.path, *storage);
  if (!created) return std::unexpected(open_failure(std::move(created.error())));
  vireo::log::info("ombrel_mcp::modes", "graph ready",
                   {{"path", path_text(graph.path)},
                    {"disposition", *created ? "created" : "opened"}});
  return serve_declared_roots(manifest, std::move(options), status);
}

// `dir` canonical; fails with the platform's error alone.
std::expected<fs::path, BootError> canonical_dir(const fs::path& dir) {
  std::error_code error;
  auto canonical = fs::canonical(dir, error);
  if (error) return std::unexpected(BootError::msg(error.message()));
  return canonical;
}

// `dir` canonical as the single source root. Fails with the platform's error alone.
Bound serve_canonical_dir(const fs::path& dir, ServerOptions options) {
  auto canonical = canonical_dir(dir);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  return std::move(options).with_static_source_roots({path_text(*canonical)});
}

// The watched directory served like a source root, and its first workspace graph built and
// installed; a failed build fails with "initial workspace graph build failed" over its cause.
Bound bind_watch(const WatchMode& watch, tools::GraphState& state, ServerOptions options) {
  auto root = canonical_dir(watch.dir);
  if (!root) return std::unexpected(std::move(root.error()));
  options = std::move(options).with_static_source_roots({path_text(*root)});
  auto prepared = tools::prepare_workspace_graph(state, *root, std::nullopt, std::nullopt);
  if (!prepared) {
    return std::unexpected(BootError::msg(std::move(prepared.error())).context("initial workspace graph build failed"));
  }
  (void)tools::commit_workspace_graph(state, std::move(*prepared));  // the summary is not shown at boot
  return options;
}

// Creates `dir` and its missing parents unless it is a directory already; `what` names it in
// the failure "failed to create {what} {dir}: {cause}". Created directories stay on any failure.
std::expected<void, BootError> ensure_directory(const fs::path& dir, std::string_view what) {
  std::error_code error;
  if (fs::is_directory(dir, error)) return {};
  fs::create_directories(dir, error);
  if (error) {
    return std::unexpected(BootError::msg(fmt::format("failed to create {} {}", what, path_text(dir))).caused_by(error));
  }
  return {};
}

// The workspace of clones under the canonical `given` (as given when it does not resolve yet),
// with its folders made and its inventory brought in line with the clones on disk.
std::expected<Workspace, BootError> open_github_workspace(const fs::path& given, std::uint32_t stale_after_days) {
  std::error_code error;
  fs::path root = fs::canonical(given, error);
  if (error) root = given;
  if (auto made = ensure_directory(root, "workspace dir"); !made) return std::unexpected(std::move(made.error()));
  if (auto made = ensure_directory(root / "repos", "repos dir"); !made) return std::unexpected(std::move(made.error()));
  auto workspace = Workspace::github(root, stale_after_days);
  if (auto reconciled = workspace.reconcile_inventory(); !reconciled) {
    return std::unexpected(BootError::msg(std::move(reconciled.error())));
  }
  return workspace;
}

// The workspace bound to the local directory `given`, active at its canonical form, with its
// ".mcp-workspace" folder made.
std::expected<Workspace, BootError> open_local_workspace(const fs::path& given) {
  std::error_code error;
  if (!fs::is_directory(given, error)) {
    return std::unexpected(
        BootError::msg(fmt::format("local workspace root does not exist or is not a directory: {}", path_text(given))));
  }
  const fs::path root = fs::canonical(given, error);
  if (error) {
    return std::unexpected(
        BootError::msg(fmt::format("failed to canonicalize local root {}", path_text(given))).caused_by(error));
  }
  if (auto made = ensure_directory(root / ".mcp-workspace", "local-workspace dir"); !made) {
    return std::unexpected(std::move(made.error()));
  }
  return Workspace::local(root);
}

// `opened` with the activation transaction over `state`, under the manifest's boundaries, as the
// options' workspace; `init_failed` wraps a failure to open it, a boundary failure passes
// unwrapped.
Bound serve_workspace(std::expected<Workspace, BootError> opened, std::string_view init_failed,
                      const Manifest* manifest, const tools::GraphState& state, ServerOptions options) {
  if (!opened) return std::unexpected(opened.error().context(std::string(init_failed)));
  auto transaction = activation::workspace_activation_transaction(state);
  Workspace attached = std::move(*opened).with_activation_transaction(
      [transaction](const vireo::server::workspace::ActivationRequest& request) { return (*transaction)(request); });
  auto fenced = apply_workspace_boundaries(std::move(attached), manifest);
  if (!fenced) return std::unexpected(std::move(fenced.error()));
  return std::move(options).with_workspace(std::move(*fenced));
}

// The options of `mode` bound, the status filled when declared roots do not resolve.
Bound bind_options(const Mode& mode, const Cli& cli, const Manifest* manifest, tools::GraphState& state,
                   ServerOptions options, std::optional<SourceRootStatus>& status) {
  return std::visit(
      common::Overloaded{
          [&](const GraphMode& graph) { return bind_graph(graph, cli, manifest, state, std::move(options), status); },
          [&](const SourceRootMode& source) { return serve_canonical_dir(source.dir, std::move(options)); },
          [&](const WatchMode& watch) { return bind_watch(watch, state, std::move(options)); },
          [&](const WorkspaceMode& workspace) {
            return serve_workspace(open_github_workspace(workspace.dir, cli.stale_after_days), kWorkspaceInitFailed,
                                   manifest, state, std::move(options));
          },
          [&](const LocalWorkspaceMode& local) {
            return serve_workspace(open_local_workspace(local.root), kLocalInitFailed, manifest, state,
                                   std::move(options));
          },
          [&](const BareMode&) -> Bound { return serve_declared_roots(manifest, std::move(options), status); },
      },
      mode);
}

}  // namespace

std::expected<std::optional<ombrel::graph::storage::StorageMode>, BootError> cli_storage_mode(const Cli& cli) {
  if (!cli.storage) return std::nullopt;
  auto parsed = ombrel::graph::storage::parse_storage_mode(*cli.storage);
  if (!parsed) return std::unexpected(BootError::msg(std::move(parsed.error())));
  return *parsed;
}

std::expected<BoundMode, BootError> bind_mode(const Mode& mode, const Cli& cli, const Manifest* manifest,
                                              tools::GraphState& state, ServerOptions options) {
  std::optional<SourceRootStatus> status;
  auto bound = bind_options(mode, cli, manifest, state, std::move(options), status);
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (status) bound = std::move(*bound).with_unresolved_source_roots(status->unresolved);
  return BoundMode{std::move(*bound), std::move(status)};
}

}  // namespace ombrel_mcp::boot
