/*
 * Clusters coordinates by giving the pairwise neighbour search a geodesic distance and passing its
 * lists to the same expand_dbscan that Euclidean lists use.
 */
#include "ombrel/graph/algorithms/clustering.hpp"
#include "ombrel/graph/algorithms/detail/pairwise_neighbors.hpp"
#include "ombrel/graph/features/spatial/geodesic_measures.hpp"

namespace ombrel::graph::algorithms {

std::vector<ClusterAssignment> geographic_dbscan(const FeatureList& points, std::size_t min_points, double eps,
                                                 const StopConditions& stop) {
  // Each point needs two values, latitude first; any further ones are ignored.
  const NeighborLists lists = detail::neighbors_within(points.size(), eps, stop, [&](std::uint32_t i, std::uint32_t j) {
    return features::spatial::geodesic_distance(points[i][0], points[i][1], points[j][0], points[j][1]);
  });
  return expand_dbscan(lists, min_points, stop);
}

}  // namespace ombrel::graph::algorithms
