/*
 * Publishes a shared in-memory graph to its file and rolls it back when its changes are dropped.
 * publish takes the writer lease, compares the file with the stored identity, saves, then records
 * the new identity and generation; discard reinstates the snapshot, if there is one, and releases
 * the lease.
 */
#include "ombrel/graph/io/write_ownership.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/portable_writer.hpp"

namespace ombrel::graph::io {
namespace {

constexpr std::chrono::milliseconds kLeaseWait{250};

}  // namespace

std::expected<void, WriteRefusal> WriteOwnership::publish(std::shared_ptr<dir_graph::DirGraph>& graph) {
  if (!lease) {
    auto taken = GraphWriterLease::acquire_labeled(path, kLeaseWait, label);
    if (!taken) {
      if (taken.error().holder) return std::unexpected(WriteRefusal(std::move(taken.error())));
      return std::unexpected(WriteRefusal(std::move(taken.error().error)));
    }
    lease.emplace(std::move(*taken));
  }
  auto before = GraphFileIdentity::capture(path);
  if (!before) return std::unexpected(WriteRefusal(std::move(before.error())));
  // Compared once the lease is held, so the check and the save fall under the same lease.
  if (*before != identity) {
    // With unpublished changes, where the two generations differ, the lease stays held.
    if (graph->generation == published_version && !keep_lease) lease.reset();
    return std::unexpected(WriteRefusal(ChangedOnDisk{path}));
  }
  if (auto saved = save_graph_with(graph, path, SaveOptions{.lease_held = true}); !saved) return std::unexpected(WriteRefusal(save_io_error(saved.error())));
  auto after = GraphFileIdentity::capture(path);
  if (!after) return std::unexpected(WriteRefusal(std::move(after.error())));
  // Without the new identity, the next publish would take this save for a foreign change.
  identity = std::move(*after);
  published_version = graph->generation;
  highest_version = std::max(highest_version, published_version);
  snapshot.reset();
  if (!keep_lease) lease.reset();
  return {};
}

void WriteOwnership::discard(std::shared_ptr<dir_graph::DirGraph>& graph) {
  highest_version = std::max(highest_version, graph->generation);
  if (auto restored = std::exchange(snapshot, nullptr)) {
    graph = std::move(restored);
    auto own = dir_graph::make_dir_graph_mut_preserving_lineage(graph);
    // A highest version of 7 gives 8; at the type's maximum it stays there instead of wrapping to
    // 0.
    const std::uint64_t next =
        highest_version == std::numeric_limits<std::uint64_t>::max() ? highest_version : highest_version + 1;
    if (own) (*own)->generation = next;
    published_version = highest_version = next;
  }
  lease.reset();
  keep_lease = false;
}

}  // namespace ombrel::graph::io
