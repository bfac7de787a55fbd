// The spatial join: the containers' geometries indexed once in an R-tree, each probe's point
// looked up in it, and only the envelope hits given the exact containment test.
#include <cstdint>
#include <optional>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/features/spatial/centroid.hpp"
#include "ombrel/graph/features/spatial/predicates.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/spatial_data.hpp"
#include "ombrel/graph/languages/cypher/executor/spatial_join/envelope_tree.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

namespace spatial = features::spatial;

constexpr std::string_view kJoinLabel = "spatial join";
constexpr std::uint64_t kProbeStride = 2048;

// A container node with a geometry, held by its shared handle while the probes are tested.
struct IndexedContainer {
  SharedGeometry geometry;
  spatial::BoundingBox box;
  std::uint32_t node = 0;
};

// The node's cached spatial data, computed first when the query has not read it yet; null
// when it has none. The shard's read lock is held only while the entry is copied out.
NodeSpatialCache::Entry spatial_entry(const CypherExecutor& executor, std::uint32_t node) {
  executor.ensure_node_spatial_cached(node);
  return executor.spatial_cache.find(node).value_or(nullptr);
}

std::vector<IndexedContainer> indexed_containers(const CypherExecutor& executor,
                                                 const storage::TypeNodesRef& nodes) {
  std::vector<IndexedContainer> containers;
  for (const std::uint32_t node : nodes) {
    const NodeSpatialCache::Entry entry = spatial_entry(executor, node);
    if (entry == nullptr || !entry->geometry || !entry->geometry->box) continue;
    containers.push_back({entry->geometry->geometry, *entry->geometry->box, node});
  }
  return containers;
}

// The probe's point (latitude, longitude) as the join asks for it; none without the data.
std::optional<spatial::LatLon> probe_point(const CypherExecutor& executor, std::uint32_t node,
                                           ast::SpatialProbeKind kind) {
  const NodeSpatialCache::Entry entry = spatial_entry(executor, node);
  if (entry == nullptr) return std::nullopt;
  if (kind == ast::SpatialProbeKind::Location) return entry->location;
  if (!entry->geometry) return std::nullopt;
  auto centroid = spatial::geometry_centroid(*entry->geometry->geometry);
  if (!centroid) return std::nullopt;
  return *centroid;
}

ResultRow joined_row(const ast::SpatialJoin& join, std::uint32_t container, std::uint32_t probe) {
  ResultRow row;
  row.nodes.insert(join.container_var, container);
  row.nodes.insert(join.probe_var, probe);
  return row;
}

Outcome<void> keep_remainder_rows(const CypherExecutor& executor, const ast::Predicate& remainder,
                                  std::vector<ResultRow>& rows) {
  const ast::Predicate folded = executor.fold_constants_pred(remainder);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto truth = executor.evaluate_predicate_tristate(folded, rows[i]);
    if (!truth) return std::unexpected(std::move(truth.error()));
    if (*truth != datatypes::Truth::True) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
  return {};
}

}  // namespace

Outcome<ResultSet> CypherExecutor::execute_spatial_join(const ast::SpatialJoin& join) const {
  const auto container_nodes = graph.type_indices.get(join.container_type);
  const auto probe_nodes = graph.type_indices.get(join.probe_type);
  if (!container_nodes || container_nodes->empty() || !probe_nodes || probe_nodes->empty()) return ResultSet{};
  const std::vector<IndexedContainer> containers = indexed_containers(*this, *container_nodes);
  if (containers.empty()) return ResultSet{};
  std::vector<spatial::BoundingBox> boxes;
  boxes.reserve(containers.size());
  for (const IndexedContainer& container : containers) boxes.push_back(container.box);
  const spatial_join::EnvelopeTree tree(boxes);

  std::vector<ResultRow> rows;
  std::vector<std::size_t> hits;
  std::uint64_t probes = 0;
  for (const std::uint32_t probe : *probe_nodes) {
    if (const auto point = probe_point(*this, probe, join.probe_kind)) {
      tree.boxes_holding(point->lon, point->lat, hits);
      for (const std::size_t hit : hits) {
        const IndexedContainer& container = containers[hit];
        if (!spatial::geometry_contains_point(*container.geometry, point->lon, point->lat)) continue;
        if (auto room = budget->reserve_rows(rows.size(), 1, kJoinLabel); !room) {
          return std::unexpected(std::move(room.error()));
        }
        rows.push_back(joined_row(join, container.node, probe));
      }
    }
    if (++probes % kProbeStride == 0) {
      if (auto passed = check_interrupt(interrupt_context()); !passed) return std::unexpected(std::move(passed.error()));
    }
  }
  if (join.remainder) {
    if (auto kept = keep_remainder_rows(*this, *join.remainder, rows); !kept) {
      return std::unexpected(std::move(kept.error()));
    }
  }
  return ResultSet{std::move(rows), {}, std::nullopt};
}

}  // namespace ombrel::graph::languages::cypher::executor
