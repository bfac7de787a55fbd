#include "ombrel_mcp/boot/bind_mode.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "vireo/log/emit.hpp"

namespace ombrel_mcp::boot {
namespace {

using vireo::server::manifest::Manifest;
using vireo::server::server::ServerOptions;

constexpr std::string_view kOpenFailed = "ombrel graph open/create failed";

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

std::expected<ServerOptions, BootError> bind_graph(const GraphMode& graph, const Cli& cli, const Manifest* manifest,
                                                   tools::GraphState& state, ServerOptions options,
                                                   std::optional<SourceRootStatus>& status) {
  auto storage = cli_storage_mode(cli);
  if (!storage) return std::unexpected(std::move(storage.error()));
  auto created = tools::open_or_create(state, graph.path, *storage);
  if (!created) return std::unexpected(open_failure(std::move(created.error())));
  vireo::log::info("ombrel_mcp::modes", "graph ready",
                   {{"path", common::text::lossy_utf8(graph.path.string())},
                    {"disposition", *created ? "created" : "opened"}});
  return serve_declared_roots(manifest, std::move(options), status);
}

// The options of `mode` bound, the status filled when declared roots do not resolve.
std::expected<ServerOptions, BootError> bind_options(const Mode& mode, const Cli& cli, const Manifest* manifest,
                                                     tools::GraphState& state, ServerOptions options,
                                                     std::optional<SourceRootStatus>& status) {
  if (const auto* graph = std::get_if<GraphMode>(&mode)) {
    return bind_graph(*graph, cli, manifest, state, std::move(options), status);
  }
  if (std::holds_alternative<BareMode>(mode)) return serve_declared_roots(manifest, std::move(options), status);
  return std::unexpected(BootError::msg(fmt::format("internal error: {} mode is not built yet", mode_word(mode))));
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
