/*
 * Writes the active graph to disk, either back to its bound path or to a new one that then becomes
 * the bound path. Both handlers bring the graph up to date first, then check and publish inside
 * one update of the slot. The write itself goes through the graph's write ownership, which knows
 * the target and the last published version. The flags, lease time and freshness state that
 * describe the saved file change only after a successful publish, except where a refused save to a
 * new target gives up the old lease.
 */
#include "ombrel_mcp/tools/save_tools.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/write_refusals.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;
namespace io = ombrel::graph::io;

// Publishes `active` to its bound path `path` (shown as `shown`) and words the outcome.
ToolText publish(ActiveGraph& active, const std::string& shown) {
  auto& graph = active.graph.graph;
  // Both flags are taken before the write, so the wording describes what the call found. With
  // generation 7 and published version 5 there are data changes; with 7 and 7 plus unpersisted
  // configuration, only the manifest text applies. A forced save of a clean graph has neither and
  // reports nodes and edges.
  const bool data_changes = graph->generation != active.write_ownership->published_version;
  const bool config_only = !data_changes && active.unpersisted_config;
  // A refusal returns before the flags below are cleared, so the unpersisted configuration is
  // still pending for the next save.
  if (auto published = active.write_ownership->publish(graph); !published) {
    return std::unexpected(refused_save("save_graph", published.error(), data_changes));
  }
  active.lease_held_since.reset();
  active.unpersisted_config = false;
  // Armed after the publish, because the file on disk has just changed.
  active.arm_freshness_for(*active.bound_path);
  if (config_only) {
    return fmt::format("Saved {}: wrote manifest ontology ({} classes, {} managed labels); no data changes.", shown,
                       graph->ontology->classes.size(), graph->managed_labels.size());
  }
  const SchemaCounts counts = schema_counts(*graph);
  return fmt::format("Saved {} ({} nodes, {} edges).", shown, counts.node_count, counts.edge_count);
}

// The ownership that writes `active`'s graph to `target`, whose identity is `identity`: the
// present one moved there, without its lease or the wish to keep one, or a new one that takes
// the graph's version as saved.
io::WriteOwnership ownership_for_target(const GraphState& state, const ActiveGraph& active, const fs::path& target,
                                        io::GraphFileIdentity identity) {
  io::WriteOwnership next;
  next.path = target;
  next.identity = std::move(identity);
  // Keeping the published version keeps unsaved work visible: generation 9 over published 7 still
  // differs after the move. Without an ownership, generation 4 gives published and highest version
  // 4.
  if (const auto& present = active.write_ownership) {
    next.label = present->label;
    next.published_version = present->published_version;
    next.highest_version = present->highest_version;
    next.snapshot = present->snapshot;
    next.snapshot_on_write = present->snapshot_on_write;
  } else {
    next.label = state.lease_label();
    next.published_version = next.highest_version = active.graph.graph->generation;
  }
  return next;
}

// Publishes `active` to `target` and, on success, binds it there.
ToolText save_active_as(const GraphState& state, ActiveGraph& active, const fs::path& target) {
  // Paths are compared as written, without looking at the disk, so another spelling of the same
  // file counts as a new target.
  const bool retarget = !active.bound_path || *active.bound_path != target;
  // Read before the ownership is swapped, since a new ownership would take the current generation
  // as already published.
  const bool unsaved = active.has_unsaved_changes();
  const std::string shown = common::text::display_path(target);
  // Captured before anything in `active` is touched, so an unreadable target leaves the graph as
  // it was. This also runs when the target is the bound path, although the identity is then not
  // used.
  auto identity = io::GraphFileIdentity::capture(target);
  if (!identity) {
    return std::unexpected(fmt::format("save_graph_as error: cannot read {}: {}", shown, identity.error().message()));
  }
  // The ownership replaced for the target is kept aside, its lease given up, so that a refused
  // write leaves the graph owned and bound as before: otherwise a later save_graph would write
  // the target while naming the old path.
  const bool replace = retarget || !active.write_ownership;
  std::optional<io::WriteOwnership> previous;
  if (replace) {
    io::WriteOwnership next = ownership_for_target(state, active, target, std::move(*identity));
    previous = std::exchange(active.write_ownership, std::move(next));
    if (previous) previous->lease.reset();
  }
  if (auto published = active.write_ownership->publish(active.graph.graph); !published) {
    // Puts back the former ownership, or none if there was none. The lease time is cleared with it
    // because the former lease was given up above. Without a replacement the ownership stays in
    // place and nothing needs undoing.
    if (replace) {
      active.write_ownership = std::move(previous);
      active.lease_held_since.reset();
    }
    return std::unexpected(refused_save("save_graph_as", published.error(), unsaved));
  }
  active.lease_held_since.reset();
  active.unpersisted_config = false;
  // Rebound only now that the file is written; from here a plain save_graph goes to `target`, even
  // for a graph that was served read-only before.
  active.bound_path = target;
  active.display_path = target;
  active.arm_freshness_for(target);
  const SchemaCounts counts = schema_counts(*active.graph.graph);
  return fmt::format("Saved {} ({} nodes, {} edges); save target rebound here.", shown, counts.node_count,
                     counts.edge_count);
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
    // Tested before force, so a graph without write ownership gets this answer whatever the
    // arguments are. It also guarantees the ownership that publish dereferences.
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
    // Unpersisted configuration alone is enough to write; force skips this test and rewrites a
    // clean file.
    if (!force && !active.has_unsaved_changes() && !active.unpersisted_config) {
      return fmt::format("Nothing to save: {} is clean and carries no unpersisted configuration, so the file was not "
                         "touched.{}",
                         shown, writable ? " Pass force=true to rewrite it anyway." : "");
    }
    return publish(active, shown);
  });
}

// Needs neither a bound path nor a write ownership, as both are set up by the save. It has no test
// for a writable server, because the tool is registered only on one.
ToolText handle_save_graph_as(const GraphState& state, const SaveGraphAsArgs& args) {
  ensure_graph_fresh(state);
  const fs::path target = args.path;
  return state.active().update([&](std::optional<ActiveGraph>& slot) -> ToolText {
    if (!slot) return std::unexpected(std::string(kNoActiveGraph));
    return save_active_as(state, *slot, target);
  });
}

}  // namespace ombrel_mcp::tools
