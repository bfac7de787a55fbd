#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ombrel/graph/algorithms/graph_algorithms.hpp"

// Clustering of points given as feature vectors: density-based (DBSCAN, -1 marking noise)
// and k-means. Every vector of one run has the length of the first. A failed stop check gives
// an empty result, which the caller reports; nothing else fails.
namespace ombrel::graph::algorithms {

using FeatureList = std::vector<std::vector<double>>;
// For every point the other points within the radius, ascending.
using NeighborLists = std::vector<std::vector<std::uint32_t>>;

// A point's cluster: 0, 1, 2 ..., or -1 for DBSCAN noise.
struct ClusterAssignment {
  std::size_t index;
  std::int64_t cluster;
  friend bool operator==(const ClusterAssignment&, const ClusterAssignment&) = default;
};

// Rescales every dimension to [0, 1] by its minimum and maximum (NaN ignored); a dimension of
// one distinct value, or of NaN only, becomes 0.
void normalize_features(FeatureList& features);

// For every point the points at a Euclidean distance of at most `eps` (NaN never is), built
// pair by pair so that memory follows the answer, not the square of the points. Stop check
// after every 1024 distances.
NeighborLists euclidean_neighbor_lists(const FeatureList& features, double eps, const StopConditions& stop);

// DBSCAN labels from neighbour lists: a point with at least `min_points` others in its list is
// a core point; clusters are numbered in the order of their first core point.
std::vector<ClusterAssignment> expand_dbscan(const NeighborLists& lists, std::size_t min_points,
                                             const StopConditions& stop);

// Lloyd's k-means on min(k, n) centroids seeded farthest-first from the point nearest the
// mean; at most `max_iterations` assignment rounds, fewer when no label changes.
std::vector<ClusterAssignment> kmeans(const FeatureList& features, std::size_t k, std::size_t max_iterations,
                                      const StopConditions& stop);

// DBSCAN over (latitude, longitude) points in degrees with `eps` in metres on the WGS-84
// ellipsoid.
std::vector<ClusterAssignment> geographic_dbscan(const FeatureList& points, std::size_t min_points, double eps,
                                                 const StopConditions& stop);

}  // namespace ombrel::graph::algorithms
