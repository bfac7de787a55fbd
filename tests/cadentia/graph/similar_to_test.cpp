/*
 * Checks how tracks with embeddings are linked to their nearest neighbours, both through the edge
 * list returned by the derive step and through the SIMILAR_TO edges of a built graph. Tracks get
 * constant vectors, so the distance between two of them is simply the difference of their values
 * and the expected ranking can be worked out by hand. Later tests compare whole graph dumps, first
 * from two builds and then from builds with different thread counts, to show that ties are settled
 * the same way.
 */
#include "cadentia/graph/similar_to.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tbb/task_arena.h>

#include "cadentia/graph/build.hpp"
#include "cadentia/graph/graph_dump.hpp"
#include "cadentia/graph/graph_fixture.hpp"

namespace cadentia::graph {
namespace {

using derive::SimEdge;
using testing::content_hash;
using testing::edges_of;
using testing::track;

// Makes a track whose vector components are all equal. A size other than 48 yields a track that
// the search is expected to leave out.
record::AnalysisRecord embedded(unsigned n, float value, std::size_t size = 48) {
  auto r = track(n, "Artist", "Title " + std::to_string(n));
  r.analysis.embedding = std::vector<float>(size, value);
  r.analysis.embedding_version = 2;
  return r;
}

// The build already writes similarity edges into the graph; running the step again on that graph
// gives the test the edge list itself, with scores and order intact.
std::vector<SimEdge> derive_again(const std::vector<record::AnalysisRecord>& records) {
  auto graph = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  EXPECT_TRUE(graph.has_value()) << graph.error().message();
  auto edges = derive::add_similar_to(**graph, testing::refs(records));
  EXPECT_TRUE(edges.has_value()) << edges.error().message();
  return *edges;
}

// Keeps the last four of the 64 hash digits, enough to tell tracks apart: track 1 to track 6
// becomes 0001>0006.
std::vector<std::string> pairs(const std::vector<SimEdge>& edges) {
  std::vector<std::string> out;
  for (const auto& e : edges) out.push_back(e.from_hash.substr(60) + ">" + e.to_hash.substr(60));
  return out;
}

TEST(SimilarTo, NeighboursAreRankedByRecomputedSimilarityThenHash) {
  // Tracks 4 and 7 have 47 and 49 components and track 8 has no vector, which leaves tracks 1, 2,
  // 3, 5 and 6 to be linked.
  const std::vector<record::AnalysisRecord> records{embedded(1, 0.0f), embedded(2, 0.0f), embedded(3, 0.1f),
                                                    embedded(4, 0.0f, 47), embedded(5, 0.5f), embedded(6, 0.0f),
                                                    embedded(7, 0.0f, 49), track(8)};
  const auto edges = derive_again(records);
  ASSERT_EQ(edges.size(), 5u * 4u) << "five tracks with 48 components, each linked to the four others";
  const auto all = pairs(edges);
  // The first four edges belong to track 1. Tracks 2 and 6 tie at distance 0 and fall back to hash
  // order, then come track 3 at 0.1 and track 5 at 0.5.
  const std::vector<std::string> first(all.begin(), all.begin() + 4);
  EXPECT_EQ(first, (std::vector<std::string>{"0001>0002", "0001>0006", "0001>0003", "0001>0005"}));
  EXPECT_EQ(edges[0].score, 1.0) << "identical vectors";
  EXPECT_EQ(edges[1].score, 1.0);
  // The score falls linearly from 1 at distance 0 to 0 at distance 0.38, so a distance of 0.1
  // gives about 0.737.
  EXPECT_NEAR(edges[2].score, 1.0 - 0.1 / 0.38, 1e-6);
  // Narrowing to float and widening again changes nothing only if the score was computed or
  // rounded as a float.
  EXPECT_EQ(edges[2].score, static_cast<double>(static_cast<float>(edges[2].score))) << "a widened 32-bit result";
  EXPECT_EQ(edges[3].score, 0.0) << "distance 0.38 or more is still written, with 0";
}

TEST(SimilarTo, AtMostTenNeighboursAndTheGraphHoldsThePairs) {
  std::vector<record::AnalysisRecord> records;
  // Values step by 0.01, so track 1 is 0.11 away from track 12 and 0.12 from track 13; tracks 2 to
  // 11 fill its ten places.
  for (unsigned n = 1; n <= 13; ++n) records.push_back(embedded(n, 0.01f * static_cast<float>(n)));
  auto graph = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  ASSERT_TRUE(graph.has_value()) << graph.error().message();
  const auto lines = edges_of(**graph, "SIMILAR_TO");
  EXPECT_EQ(lines.size(), 13u * 10u);
  std::map<std::string, int> outgoing;
  // Counts edges by the text before the relation name, which is the source node. A track without
  // edges would be missing from this map, so the total of 130 above is needed as well.
  for (const auto& line : lines) ++outgoing[line.substr(0, line.find(" -SIMILAR_TO"))];
  for (const auto& [from, count] : outgoing) EXPECT_EQ(count, 10) << from;
  const std::string far = "edge " + testing::text(content_hash(1)) + " -SIMILAR_TO-> " + testing::text(content_hash(12));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(far); }), 0)
      << "the two farthest tracks are dropped";
}

// The record has a usable vector, but the graph has no node to link. The step must report success
// with an empty list, not an error.
TEST(SimilarTo, NoTrackNodesMeansNoSearch) {
  auto graph = build_graph_from_sources({}, nullptr, "empty");
  ASSERT_TRUE(graph.has_value());
  const auto records = std::vector<record::AnalysisRecord>{embedded(1, 0.0f)};
  const auto edges = derive::add_similar_to(**graph, testing::refs(records));
  ASSERT_TRUE(edges.has_value());
  EXPECT_TRUE(edges->empty());
}

// Scaling each component by the square root of its weight lets a plain squared difference stand in
// for a weighted one. Input beyond 48 components is cut off, shorter input keeps its length, and a
// NaN turns into 0 so that it cannot spread into a distance.
TEST(SimilarTo, PreweightScalesBySquareRootsOfTheWeightsAndStopsAt48) {
  std::vector<float> values(50, 1.0f);
  values[1] = std::numeric_limits<float>::quiet_NaN();
  const auto out = preweight(values);
  ASSERT_EQ(out.size(), 48u);
  EXPECT_EQ(out[0], std::sqrt(0.4f));
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[35], std::sqrt(2.0f));
  EXPECT_EQ(preweight(std::vector<float>(3, 2.0f)).size(), 3u);
  EXPECT_EQ(derive::similarity({}, {}), 0.0) << "no components: distance 1";
  std::vector<float> odd(48, 0.0f);
  odd[3] = std::numeric_limits<float>::quiet_NaN();
  odd[7] = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(derive::similarity(odd, std::vector<float>(48, 0.0f)), 1.0) << "non-finite components count as 0";
}

}  // namespace
}  // namespace cadentia::graph

namespace cadentia::graph {
namespace {

TEST(SimilarTo, BuildingTwiceGivesIdenticalGraphsWithStyles) {
  std::vector<record::AnalysisRecord> records;
  for (unsigned n = 1; n <= 30; ++n) {
    // The remainder by 7 makes groups of close vectors that can form styles, while the bump on the
    // next line varies in place and size to keep members from being identical.
    auto r = embedded(n, 0.02f * static_cast<float>(n % 7));
    (*r.analysis.embedding)[n % 48] += 0.01f * static_cast<float>(n);
    records.push_back(std::move(r));
  }
  auto one = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  auto two = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(testing::dump(**one), testing::dump(**two));
  // Guards the comparison above: equal dumps would say nothing about styles if neither graph had
  // any.
  EXPECT_FALSE(testing::edges_of(**one, "IN_STYLE").empty());
}

}  // namespace
}  // namespace cadentia::graph

namespace cadentia::graph {
namespace {

// Every searching track's neighbours and relationship records are made on the pool, each at
// its own place in the list; the embedded tracks, spread over a large library, form five
// clusters of equal vectors, and the choice among their tied distances must not depend on
// the number of pool threads.
TEST(SimilarTo, OneAndEightPoolThreadsPickTheSameTiedNeighbours) {
  std::vector<record::AnalysisRecord> records;
  for (unsigned n = 1; n <= 10100; ++n) {
    // Only multiples of 200 go on to get a vector, which makes 50 of the 10100 tracks.
    if (n % 200 != 0) {
      records.push_back(track(n, "Artist " + std::to_string(n % 40), "Title " + std::to_string(n)));
      continue;
    }
    auto r = embedded(n, 0.02f * static_cast<float>(n % 5));
    if (n % 600 == 0) (*r.analysis.embedding)[n % 48] += 0.01f;
    records.push_back(std::move(r));
  }
  const auto build_on = [&](int threads) {
    // The arena caps how many threads may join the parallel work started inside execute, so the
    // same build can run on one thread and on eight.
    tbb::task_arena arena(threads);
    std::vector<std::string> dump;
    // The dump leaves through a captured variable because ASSERT_TRUE returns without a value and
    // so needs a void function. If the build fails, the dump stays empty.
    arena.execute([&] {
      auto graph = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
      ASSERT_TRUE(graph.has_value()) << graph.error().message();
      dump = testing::dump(**graph);
    });
    return dump;
  };
  const auto one = build_on(1);
  EXPECT_EQ(one, build_on(8));
  // Ten edges for each of the 50 embedded tracks, 500 in all, which also rules out a match between
  // two empty dumps.
  EXPECT_EQ(std::count_if(one.begin(), one.end(), [](const std::string& line) {
              return line.find(" -SIMILAR_TO-> ") != std::string::npos;
            }),
            50 * 10);
}

}  // namespace
}  // namespace cadentia::graph
