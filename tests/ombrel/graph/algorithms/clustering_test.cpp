/*
 * Checks the clustering functions: DBSCAN over neighbour lists, its geographic variant, k-means,
 * feature rescaling and the stop checks. The DBSCAN tests send points through
 * euclidean_neighbor_lists and expand_dbscan, and compare the labels with those from a distance
 * matrix built here or with small tables worked out by hand. Results are reduced to bare cluster
 * numbers by clusters_of, where -1 stands for noise. Memory use is measured in a child process, so
 * that the address-space limit does not touch the test program itself.
 */
#include "ombrel/graph/algorithms/clustering.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/support/child_process.hpp"

namespace ombrel::graph::algorithms {
namespace {

const StopConditions kNoLimits{};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Drops the point indices after checking that entry i describes point i, so callers can compare
// plain label vectors position by position.
std::vector<std::int64_t> clusters_of(const std::vector<ClusterAssignment>& assigned) {
  std::vector<std::int64_t> clusters;
  for (std::size_t i = 0; i < assigned.size(); ++i) {
    EXPECT_EQ(assigned[i].index, i);
    clusters.push_back(assigned[i].cluster);
  }
  return clusters;
}

std::vector<std::int64_t> euclidean_dbscan(const FeatureList& points, std::size_t min_points, double eps) {
  return clusters_of(expand_dbscan(euclidean_neighbor_lists(points, eps, kNoLimits), min_points, kNoLimits));
}

// The labels DBSCAN gives when the neighbour lists are read off a full distance matrix.
std::vector<std::int64_t> matrix_reference_dbscan(const FeatureList& points, std::size_t min_points, double eps) {
  // Only the pairs with j > i are computed and then mirrored, so both directions hold the
  // identical double and the neighbour relation is symmetric.
  const std::size_t n = points.size();
  std::vector<double> matrix(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      double sum = 0;
      for (std::size_t k = 0; k < points[i].size(); ++k) sum += (points[i][k] - points[j][k]) * (points[i][k] - points[j][k]);
      matrix[i * n + j] = matrix[j * n + i] = std::sqrt(sum);
    }
  }
  NeighborLists lists(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      // A point is not its own neighbour, so min_points counts other points; a distance equal to
      // eps is still within reach. Walking j upwards leaves each list in ascending order.
      if (j != i && matrix[i * n + j] <= eps) lists[i].push_back(j);
    }
  }
  return clusters_of(expand_dbscan(lists, min_points, kNoLimits));
}

FeatureList random_points(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  FeatureList points(n);
  for (auto& point : points) point = {coordinate(rng), coordinate(rng), coordinate(rng)};
  return points;
}

TEST(DbscanWithoutMatrix, LabelsEqualThoseOfTheFullMatrix) {
  const FeatureList points = random_points(3000, 7);
  // The pair with min_points 0 makes even a point without neighbours a core point, so that run has
  // no noise.
  for (const auto& [min_points, eps] : {std::pair<std::size_t, double>{3, 0.05}, {5, 0.08}, {0, 0.02}, {12, 0.1}}) {
    SCOPED_TRACE(::testing::Message() << min_points << " within " << eps);
    EXPECT_EQ(euclidean_dbscan(points, min_points, eps), matrix_reference_dbscan(points, min_points, eps));
  }
  // Equal labels would prove little if the data formed one cluster or none. This run shows that
  // the radius gives both separate clusters and unclustered points.
  const auto sparse = euclidean_dbscan(points, 3, 0.05);
  EXPECT_GT(*std::max_element(sparse.begin(), sparse.end()), 10);  // many clusters
  EXPECT_EQ(*std::min_element(sparse.begin(), sparse.end()), -1);  // and noise
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceCanBeLimited = false;  // the sanitizers reserve terabytes of shadow memory
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif

TEST(DbscanWithoutMatrix, FiftyThousandPointsRunInTwoGibibytes) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "an address-space limit cannot hold under the sanitizers";
  const int status = ::common::testing::exit_status_in_child([] {
    // The exit code tells the outcomes apart: 2 when the limit could not be set, 1 when the result
    // has the wrong length, 0 on success. The limit is set before the points are allocated, so
    // they count against it as well.
    if (!::common::testing::limit_address_space_to_room(2ull << 30)) return 2;
    const FeatureList points = random_points(50'000, 11);  // a matrix would take 20 GB
    const auto assigned = expand_dbscan(euclidean_neighbor_lists(points, 0.01, kNoLimits), 3, kNoLimits);
    return assigned.size() == points.size() ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "-1: the child died of a signal";
}

TEST(DbscanClusters, CoreBorderAndNoisePoints) {
  // 0-1-2 one apart on a line, 3 at 1.5 from 2, 4 far off, 5 NaN.
  const FeatureList points{{0.0}, {1.0}, {2.0}, {3.5}, {50.0}, {kNaN}};
  // With min_points 3 and eps 1.5, points 0 to 3 have 1, 2, 2 and 1 others in reach, so none is a
  // core point and the whole row is -1. Comparisons with NaN are false, so point 5 has no
  // neighbours at any radius and leaves noise only when min_points is 0.
  struct Case {
    std::size_t min_points;
    double eps;
    std::vector<std::int64_t> clusters;
  };
  const Case cases[] = {
      {2, 1.0, {0, 0, 0, -1, -1, -1}},  // 1 the one core point: 0 noise first, then a border point
      {2, 1.5, {0, 0, 0, 0, -1, -1}},   // 2 a core point too, which reaches 3
      {1, 1.5, {0, 0, 0, 0, -1, -1}},
      {3, 1.5, {-1, -1, -1, -1, -1, -1}},
      {3, 100.0, {0, 0, 0, 0, 0, -1}},
      {6, 100.0, {-1, -1, -1, -1, -1, -1}},  // min_points above every count
      {0, 1.0, {0, 0, 0, 1, 2, 3}},          // everyone a core point, the isolated ones alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.min_points << " within " << c.eps);
    EXPECT_EQ(euclidean_dbscan(points, c.min_points, c.eps), c.clusters);
  }
}

TEST(DbscanClusters, GeographicDistancesInMetres) {
  // Oslo, a point 0.3 m north of it, one about 40 km south, and Bergen (about 300 km west).
  const FeatureList points{{59.91, 10.75}, {59.9100027, 10.75}, {59.55, 10.75}, {60.39, 5.32}};
  EXPECT_EQ(clusters_of(geographic_dbscan(points, 1, 0.5, kNoLimits)), (std::vector<std::int64_t>{0, 0, -1, -1}));
  EXPECT_EQ(clusters_of(geographic_dbscan(points, 1, 50'000, kNoLimits)), (std::vector<std::int64_t>{0, 0, 0, -1}));
  EXPECT_EQ(clusters_of(geographic_dbscan(points, 0, 50'000, kNoLimits)), (std::vector<std::int64_t>{0, 0, 0, 1}));
}

// In the row with k 10 the labels {1, 0, 2} place the first centroid at 5.0. From there 0.0 is 5
// away and 9.0 is 4 away, so they are seeded as 1 and 2. With no iterations the labels stay at 0,
// and with k 0 the result is empty rather than one entry per point.
TEST(KMeans, SeedsFarthestFirstAndAssignsToTheLowestNearestCentroid) {
  struct Case {
    const char* name;
    FeatureList points;
    std::size_t k;
    std::size_t max_iterations;
    std::vector<std::int64_t> clusters;
  };
  const Case cases[] = {
      {"two groups", {{0.0}, {0.1}, {10.0}, {10.2}, {0.2}}, 2, 100, {0, 0, 1, 1, 0}},
      {"k above the point count", {{0.0}, {5.0}, {9.0}}, 10, 100, {1, 0, 2}},
      {"no iterations", {{0.0}, {5.0}, {9.0}}, 3, 0, {0, 0, 0}},
      // Every point coincides with the first centroid: the earliest is chosen again, and the
      // repeated centroid stays empty.
      {"repeated centroid", {{1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}}, 2, 100, {0, 0, 0}},
      {"k of zero", {{0.0}, {1.0}}, 0, 100, {}},
      {"no points", {}, 3, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clusters_of(kmeans(c.points, c.k, c.max_iterations, kNoLimits)), c.clusters);
  }
}

// The first dimension spans 1 to 3, so 2 becomes (2 - 1) / (3 - 1) = 0.5. A NaN survives in a
// dimension that has a real range, but turns into 0 where the dimension has none.
TEST(NormalizeFeatures, RescalesEachDimensionIgnoringNaN) {
  FeatureList features{{1.0, 7.0, kNaN}, {3.0, 7.0, kNaN}, {kNaN, 7.0, kNaN}, {2.0, 7.0, kNaN}};
  normalize_features(features);
  EXPECT_EQ(features[0][0], 0.0);
  EXPECT_EQ(features[1][0], 1.0);
  EXPECT_TRUE(std::isnan(features[2][0]));
  EXPECT_EQ(features[3][0], 0.5);
  for (const auto& vector : features) {
    EXPECT_EQ(vector[1], 0.0);  // one distinct value
    EXPECT_EQ(vector[2], 0.0);  // NaN only
  }
}

TEST(ClusteringStops, PassedDeadlineGivesAnEmptyResult) {
  const StopConditions passed{std::chrono::steady_clock::now() - std::chrono::seconds(1), nullptr};
  const FeatureList points{{0.0, 0.0}, {0.0, 0.0}, {1.0, 1.0}};
  EXPECT_TRUE(euclidean_neighbor_lists(points, 1.0, passed).empty());
  // Three empty lists would normally give three noise entries, so an empty result here can only
  // come from the deadline.
  EXPECT_TRUE(expand_dbscan(NeighborLists(3), 1, passed).empty());
  EXPECT_TRUE(geographic_dbscan(points, 1, 1.0, passed).empty());
  EXPECT_TRUE(kmeans(points, 2, 10, passed).empty());
  EXPECT_EQ(kmeans(points, 1, 0, passed).size(), 3u);  // neither a second centroid nor a round to check
}

}  // namespace
}  // namespace ombrel::graph::algorithms
