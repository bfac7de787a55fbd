#include "ombrel_mcp/tools/save_tools.hpp"

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/write_refusals.hpp"

namespace ombrel_mcp::tools {
namespace {

// Publishes `active` to its bound path `path` (shown as `shown`) and words the outcome.
ToolText publish(ActiveGraph& active, const std::string& shown) {
  auto& graph = active.graph.graph;
  const bool data_changes = graph->generation != active.write_ownership->published_version;
  const bool config_only = !data_changes && active.unpersisted_config;
  if (auto published = active.write_ownership->publish(graph); !published) {
    return std::unexpected(refused_save("save_graph", published.error(), data_changes));
  }
  active.lease_held_since.reset();
  active.unpersisted_config = false;
  active.arm_freshness_for(*active.bound_path);
  if (config_only) {
    return fmt::format("Saved {}: wrote manifest ontology ({} classes, {} managed labels); no data changes.", shown,
                       graph->ontology->classes.size(), graph->managed_labels.size());
  }
  const SchemaCounts counts = schema_counts(*graph);
  return fmt::format("Saved {} ({} nodes, {} edges).", shown, counts.node_count, counts.edge_count);
}

}  // namespace

ToolText handle_save_graph(const GraphState& state, bool writable, const SaveGraphArgs& args) {
  ensure_graph_fresh(state);
  const bool force = args.force.value_or(false);
  return state.active().update([&](std::optional<ActiveGraph>& slot) -> ToolText {
    if (!slot) return std::unexpected(std::string(kNoActiveGraph));
    ActiveGraph& active = *slot;
    if (!active.bound_path) return std::unexpected(std::string("save_graph requires --graph mode (no source path bound)."));
    const std::string shown = common::text::display_path(*active.bound_path);
    if (!active.write_ownership) {
      return std::unexpected(fmt::format("save_graph refused: this server serves {} read-only and never writes it "
                                         "back. Use save_graph_as to write the active graph somewhere else.",
                                         shown));
    }
    if (force && !writable) {
      return std::unexpected(fmt::format(
          "save_graph refused: force=true re-encodes {} and moves its identity, so every other server serving this "
          "graph pays a full re-read for it. This server is not write-enabled, and force is only offered where "
          "mutations are. Nothing was changed here. A plain save_graph still writes unsaved changes and unpersisted "
          "boot configuration; set extensions.writable: true (or pass --writable) to enable force.",
          shown));
    }
    if (!force && !active.has_unsaved_changes() && !active.unpersisted_config) {
      return fmt::format("Nothing to save: {} is clean and carries no unpersisted configuration, so the file was not "
                         "touched.{}",
                         shown, writable ? " Pass force=true to rewrite it anyway." : "");
    }
    return publish(active, shown);
  });
}

}  // namespace ombrel_mcp::tools
