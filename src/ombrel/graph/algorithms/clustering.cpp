/*
 * Groups feature vectors into numbered clusters in two separate ways. For DBSCAN, a neighbour list
 * is built per point and expand_dbscan spreads clusters through those lists, never looking at
 * coordinates, so lists made with another distance serve as well. For k-means, seed_centroids
 * picks the starting centres, then assignment and centroid moves alternate until the labels
 * settle. Rescaling rewrites the vectors in place, so it affects only distances measured after it.
 * Long loops poll the stop conditions, and a stop discards partial labels.
 */
#include "ombrel/graph/algorithms/clustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ombrel/graph/algorithms/detail/pairwise_neighbors.hpp"

namespace ombrel::graph::algorithms {
namespace {

// Internal to a DBSCAN run: the outer loop labels every point it passes, so a completed run
// returns no -2, while -1 does reach the caller.
constexpr std::int64_t kUnvisited = -2;
constexpr std::int64_t kNoise = -1;
constexpr std::size_t kStepsPerStopCheck = 1024;

// True when the work must end. The conditions are consulted only at steps 0, 1024, 2048 and so on,
// so a loop counting from 0 checks before its first item, however short it is.
bool stopped_at(std::size_t step, const StopConditions& stop) {
  return step % kStepsPerStopCheck == 0 && !stop_check(stop);
}

// Compares only the dimensions both vectors have. One NaN among them makes the distance NaN, which
// fails every `<` and `>` test in the callers.
double euclidean(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t d = std::min(a.size(), b.size());
  double sum = 0;
  for (std::size_t k = 0; k < d; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(sum);
}

std::vector<ClusterAssignment> assignments_of(const std::vector<std::int64_t>& labels) {
  std::vector<ClusterAssignment> assigned;
  assigned.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) assigned.push_back({i, labels[i]});
  return assigned;
}

// Grows cluster `cluster` from the core point whose list is `seeds`; false on a stop.
bool expand_cluster(const NeighborLists& lists, std::size_t min_points, std::int64_t cluster,
                    const std::vector<std::uint32_t>& seeds, std::vector<std::int64_t>& labels,
                    std::vector<bool>& queued, const StopConditions& stop) {
  // The queue grows while it is walked, hence the index loop and the copy of each element into
  // `g`: push_back may move the storage.
  std::vector<std::uint32_t> queue(seeds);
  // The flags keep a point from entering this queue twice, so dense neighbourhoods whose lists
  // overlap heavily do not inflate it.
  for (const std::uint32_t point : queue) queued[point] = true;
  bool finished = true;
  for (std::size_t j = 0; j < queue.size(); ++j) {
    if (stopped_at(j, stop)) {
      finished = false;
      break;
    }
    const std::uint32_t g = queue[j];
    // Noise here means the outer loop already found this point's list too short, so it joins
    // without its neighbours being queued. A point that already has a cluster number matches
    // neither branch and keeps it, so the earlier cluster wins a shared border point.
    if (labels[g] == kNoise) {
      labels[g] = cluster;  // a border point, not expanded
    } else if (labels[g] == kUnvisited) {
      labels[g] = cluster;
      // Also a border point, only met here before the outer loop reached it.
      if (lists[g].size() < min_points) continue;
      for (const std::uint32_t t : lists[g]) {
        if ((labels[t] == kUnvisited || labels[t] == kNoise) && !queued[t]) {
          queued[t] = true;
          queue.push_back(t);
        }
      }
    }
  }
  // Runs after a stop as well, and clears only the flags this call set, so the shared vector is
  // all false for the next cluster without a pass over every point.
  for (const std::uint32_t point : queue) queued[point] = false;
  return finished;
}

// Index of the vector nearest to `target`, the earliest on equal distances (NaN never nearer).
std::size_t nearest_to(const FeatureList& features, const std::vector<double>& target) {
  // Stays 0 when no distance is below infinity, for instance when the target holds a NaN, so the
  // result is a valid index for any non-empty list.
  std::size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < features.size(); ++i) {
    const double distance = euclidean(features[i], target);
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return best;
}

// Needs at least one vector, and at least `d` values in each.
std::vector<double> mean_of(const FeatureList& features, std::size_t d) {
  std::vector<double> mean(d, 0.0);
  for (const auto& vector : features) {
    for (std::size_t k = 0; k < d; ++k) mean[k] += vector[k];
  }
  for (double& value : mean) value /= static_cast<double>(features.size());
  return mean;
}

// Farthest-first seeding: each next centroid is the vector farthest from its nearest centroid
// so far (NaN distances passed over), the earliest on ties. None on a stop.
std::optional<FeatureList> seed_centroids(const FeatureList& features, std::size_t count, const StopConditions& stop) {
  // Reads the first vector, so the list must not be empty; kmeans returns early for that case.
  // Example with values 0, 1, 10: the mean is about 3.67, so 1 comes first; the nearest distances
  // are then 1, 0, 9, so 10 comes second.
  FeatureList centroids{features[nearest_to(features, mean_of(features, features[0].size()))]};
  // NaN stands for "no distance yet": fmin returns its other argument when one is NaN, so the
  // first real distance replaces it and later NaN distances leave it alone.
  std::vector<double> nearest(features.size(), std::numeric_limits<double>::quiet_NaN());
  while (centroids.size() < count) {
    if (stopped_at(centroids.size(), stop)) return std::nullopt;
    std::size_t farthest = 0;
    double farthest_distance = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < features.size(); ++i) {
      // Comparing with the newest centroid is enough, because the entry already holds the minimum
      // over the earlier ones. Each round costs one distance per vector.
      nearest[i] = std::fmin(nearest[i], euclidean(features[i], centroids.back()));
      if (nearest[i] > farthest_distance) {
        farthest_distance = nearest[i];
        farthest = i;
      }
    }
    // Once every vector coincides with a centroid, all distances are 0 and the first vector is
    // added again, so centroids may repeat. The strict comparison in nearest_centroid then favours
    // the lower number.
    centroids.push_back(features[farthest]);
  }
  return centroids;
}

// The lowest-numbered centroid nearest to `vector` (replaced only by a strictly nearer one).
std::int64_t nearest_centroid(const FeatureList& centroids, const std::vector<double>& vector) {
  std::int64_t best = 0;
  // If this distance is NaN, no later one compares below it and the answer stays 0.
  double best_distance = euclidean(vector, centroids[0]);
  for (std::size_t c = 1; c < centroids.size(); ++c) {
    const double distance = euclidean(vector, centroids[c]);
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<std::int64_t>(c);
    }
  }
  return best;
}

// Every centroid moved to the mean of its members; one without members stays.
void move_centroids(const FeatureList& features, const std::vector<std::int64_t>& labels, FeatureList& centroids) {
  const std::size_t d = features[0].size();
  FeatureList sums(centroids.size(), std::vector<double>(d, 0.0));
  std::vector<std::size_t> members(centroids.size(), 0);
  for (std::size_t i = 0; i < features.size(); ++i) {
    // Labels index the centroids directly, so each must come from nearest_centroid over this same
    // list.
    const auto c = static_cast<std::size_t>(labels[i]);
    ++members[c];
    for (std::size_t k = 0; k < d; ++k) sums[c][k] += features[i][k];
  }
  for (std::size_t c = 0; c < centroids.size(); ++c) {
    // Skipping also avoids dividing by zero.
    if (members[c] == 0) continue;
    for (std::size_t k = 0; k < d; ++k) sums[c][k] /= static_cast<double>(members[c]);
    centroids[c] = std::move(sums[c]);
  }
}

}  // namespace

// Values 2, 4, 6 become 0, 0.5, 1. A NaN stays NaN in a dimension that has a positive range.
void normalize_features(FeatureList& features) {
  if (features.empty()) return;
  for (std::size_t j = 0; j < features[0].size(); ++j) {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const auto& vector : features) {
      if (std::isnan(vector[j])) continue;
      low = std::min(low, vector[j]);
      high = std::max(high, vector[j]);
    }
    // With NaN only, this is minus infinity, so the `range > 0` test covers that case together
    // with the zero range of a single value.
    const double range = high - low;
    for (auto& vector : features) vector[j] = range > 0 ? (vector[j] - low) / range : 0.0;
  }
}

NeighborLists euclidean_neighbor_lists(const FeatureList& features, double eps, const StopConditions& stop) {
  const std::size_t d = features.empty() ? 0 : features[0].size();
  std::vector<double> flat;  // row-major, so that the pair loop reads memory in order
  flat.reserve(features.size() * d);
  for (const auto& vector : features) flat.insert(flat.end(), vector.begin(), vector.begin() + d);
  return detail::neighbors_within(features.size(), eps, stop, [&](std::uint32_t i, std::uint32_t j) {
    const double* a = flat.data() + i * d;
    const double* b = flat.data() + j * d;
    double sum = 0;
    for (std::size_t k = 0; k < d; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(sum);
  });
}

// Example with min_points 2 and lists {1}, {0, 2}, {1}: point 0 is first marked noise, point 1 is
// core and opens cluster 0, then its expansion turns 0 back from noise and takes 2. All three end
// in cluster 0.
std::vector<ClusterAssignment> expand_dbscan(const NeighborLists& lists, std::size_t min_points,
                                             const StopConditions& stop) {
  std::vector<std::int64_t> labels(lists.size(), kUnvisited);
  std::vector<bool> queued(lists.size(), false);
  std::int64_t cluster = 0;
  for (std::size_t m = 0; m < lists.size(); ++m) {
    if (stopped_at(m, stop)) return {};
    if (labels[m] != kUnvisited) continue;
    if (lists[m].size() < min_points) {
      labels[m] = kNoise;
      continue;
    }
    labels[m] = cluster;
    if (!expand_cluster(lists, min_points, cluster, lists[m], labels, queued, stop)) return {};
    ++cluster;
  }
  return assignments_of(labels);
}

std::vector<ClusterAssignment> kmeans(const FeatureList& features, std::size_t k, std::size_t max_iterations,
                                      const StopConditions& stop) {
  if (features.empty() || k == 0) return {};
  auto centroids = seed_centroids(features, std::min(features.size(), k), stop);
  if (!centroids) return {};
  // With max_iterations 0 these zeros are the result: every vector in cluster 0.
  std::vector<std::int64_t> labels(features.size(), 0);
  for (std::size_t round = 0; round < max_iterations; ++round) {
    if (stopped_at(round, stop)) return {};
    bool changed = false;
    for (std::size_t i = 0; i < features.size(); ++i) {
      if (stopped_at(i, stop)) return {};
      const std::int64_t label = nearest_centroid(*centroids, features[i]);
      changed = changed || label != labels[i];
      labels[i] = label;
    }
    // Unchanged labels would give the same means again, so the loop can end. With values 0, 1, 10
    // and k = 2, the seeds 1 and 10 give labels 0, 0, 1; the centroids move to 0.5 and 10, and the
    // second round changes nothing.
    if (!changed) break;
    move_centroids(features, labels, *centroids);
  }
  return assignments_of(labels);
}

}  // namespace ombrel::graph::algorithms
