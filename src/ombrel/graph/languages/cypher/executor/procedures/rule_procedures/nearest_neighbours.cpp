/*
 * Finds the nodes of one type that lie closest to a point by measuring every one of them.
 * Parameters and YIELD names are checked first, then each node is given a position and a geodesic
 * distance, and those with a finite distance are collected. The collection is made into a heap
 * whose top is the nearest node, and rows are popped from it until k are out or it is empty. The
 * guard is asked during the scan and again for the rows, so either phase can end in its error.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/nearest_neighbours.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/features/spatial/centroid.hpp"
#include "ombrel/graph/features/spatial/geodesic_measures.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

using datatypes::Kind;
using datatypes::Value;
using storage::InternedKey;

namespace {

constexpr std::string_view kProcedure = "om_knn";

struct KnnParams {
  double lat;
  double lon;
  std::string target_type;
  std::uint64_t k;  // at least 1
};

// Stops at the first bad parameter, in the order lat, lon, target_type.
std::expected<KnnParams, std::string> read_knn_params(const CallParams& params) {
  const auto lat = call_param_f64_required(params, "lat", kProcedure);
  if (!lat) return std::unexpected(lat.error());
  const auto lon = call_param_f64_required(params, "lon", kProcedure);
  if (!lon) return std::unexpected(lon.error());
  auto target_type = require_string_param(params, "target_type", kProcedure);
  if (!target_type) return std::unexpected(std::move(target_type.error()));
  // Clamped while still signed: k = -4 becomes 1, whereas casting it first would give a huge
  // unsigned count.
  const std::int64_t k = std::max<std::int64_t>(call_param_i64(params, "k", 10), 1);
  return KnnParams{*lat, *lon, std::move(*target_type), static_cast<std::uint64_t>(k)};
}

// The node's position: its configured coordinate pair, else its WKT geometry's centroid; none
// without either.
std::optional<features::spatial::LatLon> position_of(const storage::NodeView& view,
                                                     const schema::SpatialConfig& config,
                                                     std::optional<InternedKey> geometry) {
  if (config.location) {
    const auto lat = stored_coordinate(view, config.location->first);
    const auto lon = stored_coordinate(view, config.location->second);
    // Both halves are needed. A node with only one coordinate falls through to its geometry.
    if (lat && lon) return features::spatial::LatLon{*lat, *lon};
  }
  if (!geometry) return std::nullopt;
  const auto wkt = view.get_value(*geometry);
  if (!wkt || !wkt->is(Kind::String)) return std::nullopt;
  const auto centroid = features::spatial::wkt_centroid(wkt->as_string());
  if (!centroid) return std::nullopt;
  return *centroid;
}

struct Candidate {
  double distance;
  std::uint32_t node;
};

// Heap order: the top is the nearest candidate, the higher node index among equal distances.
bool farther(const Candidate& a, const Candidate& b) {
  // NaN would break this ordering, which is why the caller admits finite distances only. For nodes
  // 3 and 9 at distance 5 and node 1 at 2, the pops give 1, 9, 3.
  if (a.distance != b.distance) return a.distance > b.distance;
  return a.node < b.node;
}

}  // namespace

RuleRows execute_om_knn(const dir_graph::DirGraph& graph, const CallParams& params,
                        std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  const auto read = read_knn_params(params);
  if (!read) return std::unexpected(read.error());
  const auto node_name = require_node_yield(yield_items, kProcedure, "node");
  if (!node_name) return std::unexpected(node_name.error());
  const auto distance_name = require_node_yield(yield_items, kProcedure, "distance_m");
  if (!distance_name) return std::unexpected(distance_name.error());
  const auto nodes = type_indices(graph, read->target_type);
  if (!nodes) return std::unexpected(nodes.error());
  const schema::SpatialConfig* config = graph.get_spatial_config(read->target_type);
  // Comes after the type lookup, so an unknown type is an error while a known type without spatial
  // settings gives an empty result.
  if (config == nullptr) return std::vector<ResultRow>{};
  std::optional<InternedKey> geometry;
  // The key is made once, before the loop, as it is the same for every node.
  if (config->geometry) geometry = InternedKey::from_name(*config->geometry);
  std::vector<Candidate> heap;
  heap.reserve(nodes->size());
  for (const std::uint32_t node : *nodes) {
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    const auto view = graph.backend.node_view(node);
    if (!view) continue;
    const auto position = position_of(*view, *config, geometry);
    if (!position) continue;
    const double distance = features::spatial::geodesic_distance(read->lat, read->lon, position->lat, position->lon);
    if (std::isfinite(distance)) heap.push_back({distance, node});
  }
  // Building the heap takes linear time and each pop logarithmic time, so a small k avoids sorting
  // all candidates.
  std::make_heap(heap.begin(), heap.end(), farther);
  std::vector<ResultRow> rows;
  // The smaller of the two, so an enormous k reserves no more than there are candidates.
  rows.reserve(std::min<std::uint64_t>(read->k, heap.size()));
  while (!heap.empty() && rows.size() < read->k) {
    // Moves the nearest candidate to the back, where it must be read before pop_back removes it.
    std::pop_heap(heap.begin(), heap.end(), farther);
    ResultRow row = make_node_row(*node_name, heap.back().node);
    row.projected.insert(*distance_name, Value::float64(heap.back().distance));
    heap.pop_back();
    if (auto kept = guard.append(rows, std::move(row)); !kept) return std::unexpected(kept.error());
  }
  // Checks the final row count, also when no row was produced.
  if (auto kept = guard.rows(rows.size()); !kept) return std::unexpected(kept.error());
  return rows;
}

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
