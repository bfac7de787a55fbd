/*
 * Checks the path from similar pairs to named styles: choosing a score cut-off, describing a group
 * of tracks, making names distinct and writing Style nodes with their IN_STYLE edges. The first
 * tests call the helpers directly with small inputs; the later ones run the whole step on a graph
 * whose Track nodes must already exist, with hand-written pairs in place of computed ones.
 */
#include "cadentia/graph/styles.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "cadentia/graph/build.hpp"
#include "cadentia/graph/graph_dump.hpp"
#include "cadentia/graph/graph_fixture.hpp"

namespace cadentia::graph::derive {
namespace {

using testing::content_hash;
using testing::text;
using testing::track;

TEST(ChooseThreshold, TakesTheLoosestCutOffWithinTheCap) {
  // A chain grows by one item per lower score. At 0.8 items 0 to 4 are joined, five in all, and
  // 0.75 would make six, one over the cap for 20 tracks.
  const std::vector<IndexedPair> chain{{0, 1, 0.95}, {1, 2, 0.9}, {2, 3, 0.85}, {3, 4, 0.8}, {4, 5, 0.75}, {5, 6, 0.7}};
  EXPECT_EQ(choose_threshold(20, chain), 0.8) << "a group of exactly the cap is accepted";
  EXPECT_EQ(choose_threshold(10, {{0, 1, 0.8}}), 0.8);
  // Fifteen pairs join all six items at the single score 0.9, so no cut-off keeps the group within
  // the cap and the highest score is returned.
  std::vector<IndexedPair> six;
  for (std::uint64_t a = 0; a < 6; ++a) {
    for (std::uint64_t b = a + 1; b < 6; ++b) six.push_back({a, b, 0.9});
  }
  EXPECT_EQ(choose_threshold(6, six), 0.9) << "even the strictest cut-off is above the cap";
  EXPECT_EQ(choose_threshold(10, {}), 0.55);
  // Scores below 0.55 and NaN are left out, so the result is the same as for an empty list.
  EXPECT_EQ(choose_threshold(10, {{0, 1, 0.5}, {1, 2, std::nan("")}}), 0.55);
  EXPECT_EQ(choose_threshold(34, chain), 0.75) << "cap 6 for 34 tracks";
}

TEST(StyleNames, RepeatedBaseNamesTakeTheFirstFreeSuffix) {
  const auto named = [](std::vector<std::string> bases) {
    std::vector<StyleProfile> profiles;
    for (auto& base : bases) {
      StyleProfile p;
      p.name = std::move(base);
      profiles.push_back(std::move(p));
    }
    return unique_names(profiles);
  };
  EXPECT_EQ(named({"mid-rock", "mid-rock", "mid-rock"}), (std::vector<std::string>{"mid-rock", "mid-rock-2", "mid-rock-3"}));
  // The second mid-rock finds -2 already in use and takes -3, and the third takes -4.
  EXPECT_EQ(named({"mid-rock-2", "mid-rock", "mid-rock", "mid-rock"}),
            (std::vector<std::string>{"mid-rock-2", "mid-rock", "mid-rock-3", "mid-rock-4"}));
  EXPECT_EQ(named({"mid-rock", "mid-rock", "mid-rock-2"}), (std::vector<std::string>{"mid-rock", "mid-rock-2", "mid-rock-2"}))
      << "a first sighting is used unchanged";
}

TEST(StyleProfiles, MeansListsAndBaseName) {
  auto a = track(1, "Queen", "  ", "/music/song.mp3");
  a.tags->genre = " Rock";
  // The nearest float to this literal is exactly 70, the lowest tempo called downtempo here. The
  // literal 69.99999f further down rounds to a float just below 70 and gives glacial.
  a.analysis.bpm = 69.999998f;
  auto b = track(2, "queen", "B");
  b.tags->genre = "rock";
  b.analysis.bpm = 69.999998f;
  b.analysis.energy = 0.5f;
  const std::vector records{a, b};
  const auto p = profile(testing::refs(records));
  EXPECT_EQ(p.name, "downtempo-electric-rock");
  // Only track b has an energy, so the mean covers present values alone; counting a as 0 would
  // give 0.25. With no value at all the mean is 0.
  EXPECT_EQ(p.mean_energy, 0.5);
  EXPECT_EQ(p.mean_acousticness, 0.0);
  // Genres are trimmed and compared in lower case, so both tags count as one. Artists keep their
  // case and stay two entries.
  EXPECT_EQ(p.top_genres, std::vector<std::string>{"rock"});
  EXPECT_EQ(p.top_artists, (std::vector<std::string>{"Queen", "queen"}));
  EXPECT_EQ(p.exemplar_titles, (std::vector<std::string>{"song.mp3", "B"})) << "no centroid: content-hash order";

  auto slow = records;
  for (auto& r : slow) {
    r.analysis.bpm = 69.99999f;
    r.tags->genre.reset();
    // An acousticness of 0.7 adds the word acoustic, 0 gave electric above, and 0.5 below adds no
    // word. Without genres the last part becomes mixed.
    r.analysis.acousticness = 0.7f;
  }
  EXPECT_EQ(profile(testing::refs(slow)).name, "glacial-acoustic-mixed");
  slow[0].analysis.bpm = slow[1].analysis.bpm = 160.0f;
  slow[0].analysis.acousticness = slow[1].analysis.acousticness = 0.5f;
  EXPECT_EQ(profile(testing::refs(slow)).name, "frantic-mixed");
  // c occurs three times, while a and b tie at two and are put in alphabetical order although b
  // was seen first.
  EXPECT_EQ(top_counts({"b", "c", "a", "b", "a", "c", "c"}, 3), (std::vector<std::string>{"c", "a", "b"}));
}

TEST(AddStyles, ClustersMutualPairsIntoOrderedStyles) {
  std::vector<record::AnalysisRecord> records;
  for (unsigned n = 1; n <= 10; ++n) records.push_back(track(n, "Artist", std::string("T").append(std::to_string(n))));
  // These tracks have no embeddings, so the styles checked below come from the hand-written pairs.
  auto graph = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  ASSERT_TRUE(graph.has_value());
  const auto h = [](unsigned n) { return content_hash(n); };
  // A pair counts when it is listed in both directions and both ends are among the records. Track
  // 7 has the highest scores, but they belong to a one-way pair, a pair with itself and an unknown
  // hash, so it joins no style.
  const std::vector<SimEdge> similar{{h(9), h(8), 0.9}, {h(8), h(9), 0.9},  // group of 2, listed first
                                     {h(4), h(5), 0.9}, {h(5), h(4), 0.9}, {h(5), h(6), 0.9}, {h(6), h(5), 0.9},
                                     {h(1), h(2), 0.9}, {h(2), h(1), 0.9}, {h(2), h(3), 0.9}, {h(3), h(2), 0.9},
                                     {h(7), h(10), 0.99},  // one-way
                                     {h(7), h(7), 1.0},  {h(7), content_hash(99), 1.0}, {content_hash(99), h(7), 1.0}};
  const auto styles = add_styles(**graph, testing::refs(records), similar);
  ASSERT_TRUE(styles.has_value()) << styles.error().message();
  EXPECT_EQ(styles->styles, 3u);
  EXPECT_EQ(styles->threshold, 0.9);
  const auto edges = testing::edges_of(**graph, "IN_STYLE");
  std::vector<std::string> expected;
  // Styles are numbered by size, largest first, then by smallest hash: tracks 1 to 3 come before 4
  // to 6, and the pair 8 and 9 is last despite being listed first.
  const std::pair<unsigned, const char*> members[] = {{1, "style-000"}, {2, "style-000"}, {3, "style-000"},
                                                      {4, "style-001"}, {5, "style-001"}, {6, "style-001"},
                                                      {8, "style-002"}, {9, "style-002"}};
  for (const auto& [n, style] : members) {
    expected.push_back("edge " + text(h(n)) + " -IN_STYLE-> " + text(style) + " membership=Float64(1.0)");
  }
  EXPECT_EQ(edges, expected);
  const auto nodes = testing::nodes_of(**graph);
  const auto& first = testing::find(nodes, "Style", "style-000");
  EXPECT_EQ(first.properties.at("(title)"), text("mid-electric-mixed"));
  EXPECT_EQ(first.properties.at("n_tracks"), "Int64(3)");
  EXPECT_EQ(first.properties.at("top_genres"), "List([])");
  // Both groups of three get the same base name, and the later one takes the suffix.
  EXPECT_EQ(testing::find(nodes, "Style", "style-001").properties.at("(title)"), text("mid-electric-mixed-2"));
}

TEST(AddStyles, NoRecordsOrNoMutualPairsGiveNoStyles) {
  // The graph stays empty throughout. That is fine while there is nothing to write, but a mutual
  // pair needs Track nodes to link and produces an error.
  DirGraph graph;
  const auto none = add_styles(graph, {}, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->styles, 0u);
  EXPECT_EQ(none->threshold, 0.55);
  const std::vector records{track(1), track(2)};
  const auto missing = add_styles(graph, testing::refs(records),
                                  {{content_hash(1), content_hash(2), 0.9}, {content_hash(2), content_hash(1), 0.9}});
  ASSERT_FALSE(missing.has_value()) << "no Track nodes";
}

}  // namespace
}  // namespace cadentia::graph::derive
