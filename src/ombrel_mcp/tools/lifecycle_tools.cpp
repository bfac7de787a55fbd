#include "ombrel_mcp/tools/lifecycle_tools.hpp"

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "vireo/server/server/typed_tool.hpp"

namespace ombrel_mcp::tools {
namespace {

bool has_unsaved(const GraphState& state) {
  return state.active().read([](const std::optional<ActiveGraph>& active) {
    return active && active->has_unsaved_changes();
  });
}

// Gives up the active graph's unsaved changes and its writer lease.
void discard_unsaved(const GraphState& state) {
  state.active().update([](std::optional<ActiveGraph>& active) {
    if (!active || !active->write_ownership) return;
    active->write_ownership->discard(active->graph.graph);
    active->lease_held_since.reset();
  });
}

// " Load {n} on this server." for the graph now active; empty without one.
std::string load_note(const GraphState& state) {
  return state.active().read([](const std::optional<ActiveGraph>& active) {
    return active ? fmt::format(" Load {} on this server.", active->load_generation) : std::string();
  });
}

}  // namespace

ToolText handle_reload_graph(const GraphState& state, const ReloadGraphArgs& args) {
  const auto bound = state.active().read([](const std::optional<ActiveGraph>& active) {
    return active ? active->bound_path : std::nullopt;
  });
  if (!bound) return std::unexpected(fmt::format("reload_graph error: {}", kNoActiveGraph));
  if (has_unsaved(state)) {
    if (!args.discard_unsaved) {
      return std::unexpected(std::string(
          "reload_graph refused: this server has unsaved changes that re-reading the file would discard. Call "
          "save_graph to write them to disk, or reload_graph(discard_unsaved=true) to drop them and serve the file "
          "as it is on disk."));
    }
    discard_unsaved(state);
  }
  if (auto opened = open_or_create(state, *bound, std::nullopt); !opened) {
    return std::unexpected(fmt::format("reload_graph error: {}", opened.error()));
  }
  const std::string note = load_note(state);
  const std::string shown = common::text::display_path(*bound);
  if (const auto counts = state.schema()) {
    return fmt::format("Reloaded {} ({} nodes, {} edges).{}", shown, counts->node_count, counts->edge_count, note);
  }
  return fmt::format("Reloaded {}.{}", shown, note);
}

void register_graph_mode_tools(vireo::server::server::McpServer& server, const GraphState& state) {
  server.register_typed_route<ReloadGraphArgs>(
      "reload_graph", kReloadGraphDescription,
      [state](const ReloadGraphArgs& args) { return handle_reload_graph(state, args); });
}

}  // namespace ombrel_mcp::tools
