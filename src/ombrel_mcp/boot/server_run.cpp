#include "ombrel_mcp/boot/server_run.hpp"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/memory_size.hpp"
#include "ombrel_mcp/boot/bind_mode.hpp"
#include "ombrel_mcp/boot/boot_settings.hpp"
#include "ombrel_mcp/boot/bundled_overrides.hpp"
#include "ombrel_mcp/boot/decorations.hpp"
#include "ombrel_mcp/boot/extensions.hpp"
#include "ombrel_mcp/boot/graph_tools.hpp"
#include "ombrel_mcp/boot/modes.hpp"
#include "ombrel_mcp/boot/path_text.hpp"
#include "ombrel_mcp/boot/stop_signals.hpp"
#include "ombrel_mcp/boot/tools_allow.hpp"
#include "ombrel_mcp/boot/value_codecs.hpp"
#include "ombrel_mcp/csv_http/settings.hpp"
#include "ombrel_mcp/cypher_tools.hpp"
#include "ombrel_mcp/extensions/domain_tools.hpp"
#include "ombrel_mcp/recipe_queries/routes.hpp"
#include "ombrel_mcp/skills/install.hpp"
#include "ombrel_mcp/steer/discovery_steer.hpp"
#include "ombrel_mcp/tools/explore.hpp"
#include "ombrel_mcp/tools/lifecycle_tools.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "ombrel_mcp/transport/query_routes.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "ombrel_mcp/watch/mode_watcher.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/runtime/env_loading.hpp"
#include "vireo/server/runtime/tracing.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace ombrel_mcp::boot {
namespace {

namespace fs = std::filesystem;
using vireo::server::manifest::Manifest;
using vireo::server::server::McpServer;
using vireo::server::server::ServerOptions;
using Step = std::expected<void, BootError>;

constexpr std::string_view kServeFailed = "failed to start MCP service over stdio";

// The values one boot hands from step to step.
struct Boot {
  Cli cli;
  ServerExtensions extensions;
  Mode mode = BareMode{};
  std::optional<Manifest> manifest;
  ExtensionSettings settings;
  std::optional<fs::path> env_file;  // the environment file applied
  std::optional<ServerOptions> options;
  std::optional<tools::GraphState> state;
  std::optional<SourceRootStatus> status;
  csv_http::CsvHttpStateRef csv;
  std::optional<fs::path> csv_dir;  // the side server's directory, when configured
  std::unique_ptr<csv_http::CsvHttpServer> csv_server;  // serves until the boot's values are released
  std::shared_ptr<McpServer> server;
  std::optional<vireo::server::watch::WatchHandle> watcher;  // watches until the boot's values are released

  const Manifest* manifest_ptr() const { return manifest ? &*manifest : nullptr; }
};

std::string_view default_server_name(const Mode& mode) {
  static constexpr std::string_view kNames[] = {"Ombrel (single-graph)",    "Ombrel (source-root)", "Ombrel (workspace)",
                                                "Ombrel (local-workspace)", "Ombrel (watch)",       "Ombrel"};
  return kNames[mode.index()];
}

std::optional<tools::WorkspaceKind> workspace_kind_of(const Mode& mode) {
  if (std::holds_alternative<WorkspaceMode>(mode)) return tools::WorkspaceKind::kWorkspace;
  if (std::holds_alternative<LocalWorkspaceMode>(mode)) return tools::WorkspaceKind::kLocalWorkspace;
  if (std::holds_alternative<WatchMode>(mode)) return tools::WorkspaceKind::kWatch;
  return std::nullopt;
}

// The serving mode, with the checks of the storage word and of a served directory.
Step choose_mode(Boot& boot) {
  boot.mode = pick_mode(boot.cli);
  if (std::holds_alternative<GraphMode>(boot.mode)) {
    if (auto storage = cli_storage_mode(boot.cli); !storage) return std::unexpected(std::move(storage.error()));
  }
  const fs::path* dir = nullptr;
  if (const auto* source_root = std::get_if<SourceRootMode>(&boot.mode)) dir = &source_root->dir;
  if (const auto* watch = std::get_if<WatchMode>(&boot.mode)) dir = &watch->dir;
  std::error_code error;
  if (dir != nullptr && !fs::is_directory(*dir, error)) {
    return std::unexpected(BootError::msg(
        fmt::format("path does not exist or is not a directory: {}", path_text(*dir))));
  }
  return {};
}

// The manifest that goes with the mode, if any.
Step find_manifest(Boot& boot) {
  auto manifest = load_manifest(boot.cli, boot.mode);
  if (boot.extensions.given_graph_only) {
    if (auto refused = refuse_declared_workspace(manifest); !refused) return refused;
  }
  if (!manifest) return std::unexpected(BootError::msg(manifest.error().display()).context("manifest load failed"));
  boot.manifest = std::move(*manifest);
  return {};
}

// What the first group of the manifest's `extensions` keys decides.
Step read_extension_settings(Boot& boot) {
  auto settings = read_first_extensions(boot.manifest_ptr(), boot.cli, boot.extensions.force_read_only);
  if (!settings) return std::unexpected(std::move(settings.error()));
  boot.settings = std::move(*settings);
  return {};
}

// The local workspace a manifest declares (a host that serves only its given graph refused it
// with the manifest), then the environment file of the mode.
Step promote_and_load_env(Boot& boot) {
  auto promoted = promote_local_workspace(std::move(boot.mode), boot.manifest_ptr());
  if (!promoted) return std::unexpected(std::move(promoted.error()));
  boot.mode = std::move(*promoted);
  auto env_file = vireo::server::runtime::load_env_for_mode(boot.manifest_ptr(), resolve_env_start_dir(boot.mode));
  if (!env_file) return std::unexpected(BootError::msg(std::move(env_file.error())).context("manifest env_file load failed"));
  boot.env_file = std::move(*env_file);
  return {};
}

// The options named by the mode's default, the manifest or --name, with the discovery note of
// the workspace modes.
void build_server_options(Boot& boot) {
  auto options = ServerOptions::from_manifest(boot.manifest_ptr(), std::string(default_server_name(boot.mode)));
  if (boot.cli.name) options.name = *boot.cli.name;
  boot.options = steer::apply_discovery_steer(std::move(options), boot.mode);
}

// The graph state with the boot's settings: value codecs, parallel reads, the host's workspace
// graph hooks, the no-writes flag, the lease label and the manifest ontology.
Step build_graph_state(Boot& boot) {
  const Manifest* manifest = boot.manifest_ptr();
  const common::json::Value* extensions = manifest != nullptr ? &manifest->extensions : nullptr;
  auto codecs = boot_value_codecs(extensions);
  if (!codecs) return std::unexpected(std::move(codecs.error()));
  auto state = tools::GraphState::create(workspace_kind_of(boot.mode)).with_value_codecs(codecs->value_or(nullptr));
  state.set_parallel(boot.settings.parallel);
  state = state.with_workspace_graph(boot.extensions.workspace_hooks);
  const bool save_graph = manifest != nullptr && manifest->builtins.save_graph;
  state.set_read_only(!boot.settings.mutations_enabled && !save_graph);
  state = state.with_lease_label(boot_lease_label(boot.cli));
  auto ontology = boot_ontology(extensions, manifest_base_dir(manifest));
  if (!ontology) return std::unexpected(std::move(ontology.error()));
  if (*ontology) state.bind_ontology(std::move((*ontology)->store), (*ontology)->materialize);
  boot.state = std::move(state);
  return {};
}

Step bind(Boot& boot) {
  auto bound = bind_mode(boot.mode, boot.cli, boot.manifest_ptr(), *boot.state, std::move(*boot.options));
  if (!bound) return std::unexpected(std::move(bound.error()));
  boot.options = std::move(bound->options);
  boot.status = std::move(bound->status);
  return {};
}

// The CSV side server when the manifest asks for it; a start that fails only warns.
Step start_csv_side_server(Boot& boot) {
  const Manifest* manifest = boot.manifest_ptr();
  auto config = csv_http::read_csv_http_server(manifest != nullptr ? &manifest->extensions : nullptr,
                                               manifest_base_dir(manifest));
  if (!config) return std::unexpected(std::move(config.error()));
  if (!*config) {
    boot.csv = std::make_shared<const csv_http::CsvHttpState>(csv_http::NotConfigured{});
    return {};
  }
  boot.csv_dir = (*config)->dir;
  auto started = csv_http::start_csv_http(std::move(**config));
  boot.csv = std::move(started.state);
  boot.csv_server = std::move(started.server);
  return {};
}

// The server with its built-in tools; a built-in schema that is no object schema is fatal.
Step create_server(Boot& boot) {
  auto server = McpServer::create(std::move(*boot.options));
  boot.options.reset();
  if (!server) return std::unexpected(BootError::msg(std::move(server.error())));
  boot.server = std::move(*server);
  return {};
}

// The registration options: the CSV directory is the side server's configured one, else "temp"
// beside the manifest.
tools::Builtins builtins_of(const Boot& boot) {
  tools::Builtins builtins;
  builtins.pinned_write_scope = boot.settings.write_scope;
  builtins.temp_dir = boot.csv_dir.value_or(manifest_base_dir(boot.manifest_ptr()) / "temp");
  const Manifest* manifest = boot.manifest_ptr();
  builtins.save_graph = boot.settings.mutations_enabled || (manifest != nullptr && manifest->builtins.save_graph);
  builtins.writable = boot.settings.mutations_enabled;
  builtins.temp_cleanup =
      manifest != nullptr && manifest->builtins.temp_cleanup == vireo::server::manifest::TempCleanup::kOnOverview;
  return builtins;
}

// The graph tools, and in graph mode reload_graph.
void register_graph_tools_of_mode(Boot& boot) {
  register_ombrel_tools(*boot.server, *boot.state, boot.manifest_ptr(), builtins_of(boot), boot.settings.recipe_counts,
                        boot.csv, boot.server->options().source_roots);
  if (!std::holds_alternative<GraphMode>(boot.mode)) return;
  tools::register_graph_mode_tools(*boot.server, *boot.state);
  if (!boot.settings.mutations_enabled) tools::disable_code_tools_without_code(*boot.server, *boot.state);
}

// The host's own tools, its callback called once and dropped.
Step register_domain_tools(Boot& boot) {
  auto domain_tools = std::move(boot.extensions.domain_tools);
  if (!domain_tools) return {};
  extensions::DomainToolRegistry registry{*boot.server, *boot.state};
  if (auto registered = domain_tools(registry); !registered) {
    return std::unexpected(BootError::msg(std::move(registered.error())).context("downstream domain-tool registration failed"));
  }
  return {};
}

// The manifest's recipe catalog as its two tools; nothing for an empty catalog.
Step register_recipe_routes(Boot& boot) {
  auto added = recipe_queries::register_recipe_query_routes(*boot.server, *boot.state, boot.settings.catalog);
  if (!added) {
    return std::unexpected(BootError::msg(std::move(added.error())).context("Cypher recipe route registration failed"));
  }
  if (*added != 0) {
    vireo::log::info("ombrel_mcp::extensions", "Cypher recipe routes registered", {{"count", std::to_string(*added)}});
  }
  return {};
}

// The manifest's Cypher tools, before the host's own tools so that those cannot take their names.
void register_manifest_cypher_tools(Boot& boot) {
  if (boot.manifest) register_cypher_tools(*boot.server, boot.manifest->tools, *boot.state, boot.csv);
}

Step apply_overrides(Boot& boot) {
  if (!boot.manifest) return {};
  if (auto applied = apply_bundled_tool_overrides(*boot.server, *boot.manifest); !applied) {
    return std::unexpected(BootError::msg(std::move(applied.error())).context("manifest bundled-tool override failed"));
  }
  return {};
}

Step apply_allowlist(Boot& boot) {
  if (!boot.settings.tools_allow) return {};
  const bool recipes = boot.settings.recipe_counts.has_value();
  if (auto applied = apply_tool_allowlist(*boot.server, *boot.settings.tools_allow, recipes); !applied) {
    return std::unexpected(
        BootError::msg(std::move(applied.error())).context("extensions.tools_allow could not be applied"));
  }
  return {};
}

// The watcher of the mode's root, kept for the life of the server; none for an unwatched mode.
Step start_mode_watcher(Boot& boot) {
  auto watcher = watch::spawn_mode_watcher(boot.mode, *boot.state);
  if (!watcher) return std::unexpected(BootError::msg(std::move(watcher.error())));
  boot.watcher = std::move(*watcher);
  return {};
}

void print_summary(const Boot& boot, const BootIo& io) {
  print_boot_summary({boot.mode, boot.manifest_ptr(), *boot.state, boot.env_file, *boot.csv, boot.status}, io.error);
}

// The manifest's skills as prompts, judged against the tools registered so far; nothing without a
// manifest.
Step install_manifest_skills(Boot& boot) {
  if (!boot.manifest) return {};
  auto installed =
      skills::install_skills(*boot.server, *boot.manifest, *boot.state, boot.settings.recipe_counts.has_value());
  if (!installed) return std::unexpected(BootError::msg(std::move(installed.error())));
  return {};
}

// The running service SIGINT and SIGTERM end. One that comes before the service runs ends it as
// soon as it does, should that be within the grace below; past it, or at a second one before
// then, the process ends as the signal ends it by default, so a stop is honoured at any time.
class SignalledStop {
 public:
  void serving(const vireo::protocol::RunningService* running) {
    {
      std::lock_guard lock(mutex_);
      running_ = running;
      if (pending_) running_->cancel();
    }
    started_.notify_all();
  }
  // Runs on the signal thread, which may wait here.
  void stop(int number) {
    std::unique_lock lock(mutex_);
    if (running_ != nullptr) return running_->cancel();
    if (!pending_) {
      pending_ = true;
      if (started_.wait_for(lock, kStartGrace, [&] { return running_ != nullptr; })) return;
    }
    ::signal(number, SIG_DFL);
    ::raise(number);
  }

 private:
  static constexpr std::chrono::milliseconds kStartGrace{1500};
  std::mutex mutex_;
  std::condition_variable started_;
  // Guarded by mutex_:
  const vireo::protocol::RunningService* running_ = nullptr;  // may be null: not serving yet
  bool pending_ = false;  // a stop came before the service ran
};

// Serves until the client's input ends or a stop signal comes; statements still running when
// the answers' drain time is over are interrupted, so the process does not outlive it by them.
Step serve(Boot& boot, const BootIo& io) {
  auto routes = std::make_shared<const transport::RouteTable>(
      transport::route_pointers(boot.manifest_ptr(), boot.settings.recipe_counts.has_value()));
  auto stdio = transport::QueryAwareStdio::open(io.input, io.output, std::move(routes));
  if (!stdio) return std::unexpected(BootError::msg(std::move(stdio.error())).context(std::string(kServeFailed)));
  SignalledStop stop;
  auto signals = StopSignals::install([&stop](int number) { stop.stop(number); });
  if (!signals) return std::unexpected(BootError::msg(std::move(signals.error())).context(std::string(kServeFailed)));
  auto outcome = boot.server->serve(std::move(*stdio));
  if (!outcome) return std::unexpected(BootError::msg(std::move(outcome.error())).context(std::string(kServeFailed)));
  const auto* running = std::get_if<vireo::protocol::RunningService>(&*outcome);
  if (running == nullptr) return {};  // the input ended before any "initialize"
  stop.serving(running);
  auto ended = running->wait();
  boot.state->interrupt_statements();
  signals->reset();
  if (!ended) return std::unexpected(BootError::msg(std::move(ended.error())));
  return {};
}

Step boot_and_serve(Boot& boot, const BootIo& io) {
  vireo::server::runtime::init_tracing();
  if (auto step = choose_mode(boot); !step) return step;
  if (auto step = find_manifest(boot); !step) return step;
  if (auto step = read_extension_settings(boot); !step) return step;
  if (auto step = promote_and_load_env(boot); !step) return step;
  build_server_options(boot);
  if (auto step = build_graph_state(boot); !step) return step;
  if (auto step = bind(boot); !step) return step;
  boot.options = apply_result_decorations(std::move(*boot.options), *boot.state, boot.status);
  if (auto step = start_csv_side_server(boot); !step) return step;
  if (auto step = create_server(boot); !step) return step;
  register_graph_tools_of_mode(boot);
  if (auto step = build_embedder_from_manifest(boot.manifest_ptr(), boot.extensions.embedder_factory, *boot.state);
      !step) {
    return step;
  }
  register_manifest_cypher_tools(boot);
  if (auto step = register_domain_tools(boot); !step) return step;
  if (auto step = register_recipe_routes(boot); !step) return step;
  if (auto step = apply_overrides(boot); !step) return step;
  if (auto step = apply_allowlist(boot); !step) return step;
  if (auto step = start_mode_watcher(boot); !step) return step;
  if (auto step = install_manifest_skills(boot); !step) return step;
  print_summary(boot, io);
  return serve(boot, io);
}

}  // namespace

std::expected<void, BootError> run_async(Cli cli, ServerExtensions extensions, BootIo io) {
  common::fit_allocator_to_address_limit();
  Boot boot;
  boot.cli = std::move(cli);
  boot.extensions = std::move(extensions);
  return boot_and_serve(boot, io);
}

}  // namespace ombrel_mcp::boot
