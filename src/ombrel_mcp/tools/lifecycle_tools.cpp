/*
 * Handles the tools that replace the active graph by loading, creating or reloading one. Each
 * handler checks for unsaved changes first, then passes the path to open_or_create, which does the
 * opening, and finally words the outcome. Load and create always refuse while changes are unsaved,
 * whereas reload can drop them when asked to. Registration comes in two groups, one with reload
 * alone and one that joins load and create with the save-as tool.
 */
#include "ombrel_mcp/tools/lifecycle_tools.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/save_tools.hpp"
#include "vireo/tooling/typed_tool.hpp"

namespace ombrel_mcp::tools {
namespace {

using ombrel::graph::storage::StorageMode;

// Without an active graph this is false, so a server that serves nothing yet may load or create
// one.
bool has_unsaved(const GraphState& state) {
  return state.active().read([](const std::optional<ActiveGraph>& active) {
    return active && active->has_unsaved_changes();
  });
}

// The refusal of `tool`, which would replace the active graph, while it has unsaved changes.
std::string replacing_refused(std::string_view tool) {
  return fmt::format("{} refused: this server has unsaved changes that replacing the active graph would discard. "
                     "Call save_graph to write them to disk, or reload_graph(discard_unsaved=true) to drop them first.",
                     tool);
}

// The switch has no default case, so a compiler that warns about unhandled enumerators points out
// a new one. The return after it serves kMemory and any value outside the enumeration.
StorageMode storage_mode_of_arg(StorageArg storage) {
  switch (storage) {
    case StorageArg::kMapped: return StorageMode::Mapped;
    case StorageArg::kDisk: return StorageMode::Disk;
    case StorageArg::kMemory: break;
  }
  return StorageMode::Memory;
}

// Whether anything stands at `path` whose metadata can be read, links followed.
bool path_has_metadata(const std::string& path) {
  struct stat info {};
  // stat also fails on a link whose target is missing, so such a path counts as free, just like
  // one where nothing stands.
  return ::stat(path.c_str(), &info) == 0;
}

// Gives up the active graph's unsaved changes and its writer lease.
void discard_unsaved(const GraphState& state) {
  // The changes and the lease time go in one update, so no reader sees the changes dropped while
  // the lease still appears held. A graph without write ownership has nothing to give up and is
  // left alone.
  state.active().update([](std::optional<ActiveGraph>& active) {
    if (!active || !active->write_ownership) return;
    active->write_ownership->discard(active->graph.graph);
    active->lease_held_since.reset();
  });
}

// " Load {n} on this server." for the graph now active; empty without one.
std::string load_note(const GraphState& state) {
  // Begins with a space so that it can be appended straight after a sentence, and is empty when
  // there is nothing to add.
  return state.active().read([](const std::optional<ActiveGraph>& active) {
    return active ? fmt::format(" Load {} on this server.", active->load_generation) : std::string();
  });
}

}  // namespace

ToolText handle_load_graph(const GraphState& state, const LoadGraphArgs& args) {
  if (has_unsaved(state)) return std::unexpected(replacing_refused("load_graph"));
  // No storage mode is passed, unlike in create_graph, because the caller names an existing graph
  // and asks for no particular mode.
  if (auto opened = open_or_create(state, args.path, std::nullopt); !opened) {
    return std::unexpected(fmt::format("load_graph error: {}", opened.error()));
  }
  // The graph is already active here. Missing counts only shorten the message and do not make the
  // load a failure.
  if (const auto counts = state.schema()) {
    return fmt::format("Loaded {} ({} nodes, {} edges).", args.path, counts->node_count, counts->edge_count);
  }
  return fmt::format("Loaded {}.", args.path);
}

ToolText handle_create_graph(const GraphState& state, const CreateGraphArgs& args) {
  if (has_unsaved(state)) return std::unexpected(replacing_refused("create_graph"));
  // Opening would serve (and convert) a graph already there, which is not what was asked for.
  if (path_has_metadata(args.path)) {
    return std::unexpected(fmt::format(
        "create_graph refused: {} already exists. Nothing was changed here. Call load_graph to serve it.", args.path));
  }
  // An omitted `storage` means an in-memory graph.
  const StorageMode mode = storage_mode_of_arg(args.storage.value_or(StorageArg::kMemory));
  if (auto opened = open_or_create(state, args.path, mode); !opened) {
    return std::unexpected(fmt::format("create_graph error: {}", opened.error()));
  }
  return fmt::format("Created empty graph at {} (active).", args.path);
}

ToolText handle_reload_graph(const GraphState& state, const ReloadGraphArgs& args) {
  // Copies the path out under the read lock, so the open below runs without it. An active graph
  // that has no bound path gives the same error as no graph at all.
  const auto bound = state.active().read([](const std::optional<ActiveGraph>& active) {
    return active ? active->bound_path : std::nullopt;
  });
  if (!bound) return std::unexpected(fmt::format("reload_graph error: {}", kNoActiveGraph));
  if (has_unsaved(state)) {
    // The flag matters only when there are unsaved changes; on an unchanged graph
    // `discard_unsaved=true` is a plain reload.
    if (!args.discard_unsaved) {
      return std::unexpected(std::string(
          "reload_graph refused: this server has unsaved changes that re-reading the file would discard. Call "
          "save_graph to write them to disk, or reload_graph(discard_unsaved=true) to drop them and serve the file "
          "as it is on disk."));
    }
    // Has to happen before the open, while the slot still holds the graph that owns these changes
    // and the lease.
    discard_unsaved(state);
  }
  if (auto opened = open_or_create(state, *bound, std::nullopt); !opened) {
    return std::unexpected(fmt::format("reload_graph error: {}", opened.error()));
  }
  // Read after the open, so it names the new load: the answer may end "(10 nodes, 4 edges). Load 3
  // on this server."
  const std::string note = load_note(state);
  const std::string shown = common::text::display_path(*bound);
  if (const auto counts = state.schema()) {
    return fmt::format("Reloaded {} ({} nodes, {} edges).{}", shown, counts->node_count, counts->edge_count, note);
  }
  return fmt::format("Reloaded {}.{}", shown, note);
}

void register_graph_mode_tools(vireo::server::server::McpServer& server, const GraphState& state) {
  // The handler captures `state` by value because it is called long after this function has
  // returned.
  server.register_typed_route<ReloadGraphArgs>(
      "reload_graph", kReloadGraphDescription,
      [state](const ReloadGraphArgs& args) { return handle_reload_graph(state, args); });
}

void register_graph_lifecycle_tools(vireo::server::server::McpServer& server, const GraphState& state) {
  server.register_typed_route<LoadGraphArgs>("load_graph", kLoadGraphDescription,
                                             [state](const LoadGraphArgs& args) { return handle_load_graph(state, args); });
  server.register_typed_route<CreateGraphArgs>(
      "create_graph", kCreateGraphDescription,
      [state](const CreateGraphArgs& args) { return handle_create_graph(state, args); });
  // Only the registration of this tool is here; its handler belongs to the save tools and is bound
  // to the state in the same way as the two above.
  server.register_typed_route<SaveGraphAsArgs>(
      "save_graph_as", kSaveGraphAsDescription,
      [state](const SaveGraphAsArgs& args) { return handle_save_graph_as(state, args); });
}

}  // namespace ombrel_mcp::tools
