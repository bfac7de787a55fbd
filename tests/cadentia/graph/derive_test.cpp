/*
 * Builds small graphs from hand-made records and compares the relationships derived from them, as
 * text lines, with expected ones. Key adjacency is checked on a graph with no sources at all; the
 * crowd tests feed one library through the builder with and without enrichment. Relationships are
 * read back with edges_of, and expected lines are composed with text so that both sides share the
 * same quoting.
 */
#include "cadentia/graph/derive.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "cadentia/graph/build.hpp"
#include "cadentia/graph/graph_dump.hpp"
#include "cadentia/graph/graph_fixture.hpp"

namespace cadentia::graph {
namespace {

using testing::content_hash;
using testing::edges_of;
using testing::text;
using testing::track;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string camelot(const char* from, const char* to, const char* transition) {
  return "edge " + text(from) + " -CAMELOT_ADJACENT-> " + text(to) + " transition=" + text(transition);
}

TEST(CamelotAdjacency, LinksEveryKeyToItsThreeWheelNeighbours) {
  auto graph = build_graph_from_sources({}, nullptr, "empty");
  ASSERT_TRUE(graph.has_value()) << graph.error().message();
  const auto edges = edges_of(**graph, "CAMELOT_ADJACENT");
  // 24 keys with three outgoing links each give 72, though no track is loaded.
  EXPECT_EQ(edges.size(), 72u);
  for (const auto& line : {camelot("E major", "B major", "energy_up"), camelot("E major", "A major", "energy_down"),
                           camelot("G# minor", "C# minor", "energy_down"), camelot("A minor", "E minor", "energy_up"),
                           camelot("A minor", "D minor", "energy_down"), camelot("A minor", "C major", "mode_switch"),
                           camelot("C minor", "D# major", "mode_switch"), camelot("D# major", "C minor", "mode_switch")}) {
    EXPECT_TRUE(contains(edges, line)) << line;
  }
  // The last space in a line must be the one before "transition=", so no property can follow it. A
  // line without the property fails too: find gives npos while rfind still finds a space.
  for (const auto& line : edges) EXPECT_EQ(line.find(" transition="), line.rfind(" ")) << "one property: " << line;
}

TEST(CamelotAdjacency, FailsWithoutKeyNodes) {
  DirGraph graph;
  EXPECT_FALSE(derive::add_camelot_adjacent(graph).has_value());
}

// Records 1 and 2 name the same song once case and outer spaces are dropped, and ABBA and Abba
// differ only in case, so a lookup by folded name has more than one candidate.
std::vector<record::AnalysisRecord> enriched_library() {
  std::vector<record::AnalysisRecord> out;
  auto rock = track(1, "Queen", "Bohemian Rhapsody");
  rock.tags->genre = "Rock";
  out.push_back(rock);
  out.push_back(track(2, " queen ", "  BOHEMIAN rhapsody "));  // same key, larger hash
  out.push_back(track(3, "ABBA", "Waterloo"));
  out.push_back(track(4, "Abba", "SOS"));
  out.push_back(track(5, "Queen", ""));  // no title: never a crowd target
  return out;
}

enrich::EnrichmentData library_enrichment() {
  enrich::EnrichmentData data;
  enrich::TrackEnrich rock;
  rock.tags = {"rock", "ROCK ", "indie", "Indie"};
  // Only the first entry gives a relationship: the second is the track itself, the third repeats
  // Waterloo and its 0.1 loses to the earlier 0.8, and Queens matches no artist in the library.
  rock.similar = {{" abba ", "waterloo", 0.8f}, {"Queen", "Bohemian Rhapsody", 0.5f}, {"Abba ", "Waterloo", 0.1f},
                  {"Queens", "Waterloo", 0.3f}};
  data.tracks[content_hash(1)] = rock;
  enrich::TrackEnrich untitled;
  // The expected list still holds the link from track 5 to track 1, so the similar list of a
  // failed entry is used.
  untitled.failed = true;
  untitled.similar = {{"Queen", "bohemian rhapsody", 0.25f}};
  data.tracks[content_hash(5)] = untitled;
  enrich::ArtistEnrich upper;
  upper.tags = {"Jazz", "jazz", " JAZZ"};
  upper.similar = {"abba", "Queen"};
  data.artists["ABBA"] = upper;
  enrich::ArtistEnrich lower;
  // Both spellings resolve to the artist node Abba, which is this artist itself, so no
  // relationship comes from them.
  lower.similar = {"abba", "ABBA "};
  data.artists["Abba"] = lower;
  return data;
}

TEST(EnrichmentEdges, CrowdTagsAndSimilarEntriesResolveOnceEach) {
  const auto records = enriched_library();
  const auto enrichment = library_enrichment();
  auto graph = build_graph_from_sources({{"/lib", std::nullopt, records}}, &enrichment, "lib");
  ASSERT_TRUE(graph.has_value()) << graph.error().message();
  const std::string t1 = text(content_hash(1));
  const auto genres = edges_of(**graph, "IN_GENRE");
  const std::vector<std::string> expected_genres{"edge " + t1 + " -IN_GENRE-> " + text("indie"),
                                                 "edge " + text("ABBA") + " -IN_GENRE-> " + text("jazz"),
                                                 "edge " + t1 + " -IN_GENRE-> " + text("rock")};
  // Sorting both sides leaves storage order out of the comparison, while a duplicate relationship
  // still shows as an extra element.
  std::vector<std::string> sorted_genres = genres;
  std::vector<std::string> sorted_expected = expected_genres;
  std::sort(sorted_genres.begin(), sorted_genres.end());
  std::sort(sorted_expected.begin(), sorted_expected.end());
  EXPECT_EQ(sorted_genres, sorted_expected) << "the own genre once, indie once from the crowd";

  const auto similar = edges_of(**graph, "CROWD_SIMILAR");
  // The float 0.8 is widened to double, hence the long decimal; 0.25 is exact in binary.
  const std::vector<std::string> expected_similar{
      "edge " + t1 + " -CROWD_SIMILAR-> " + text(content_hash(3)) + " score=Float64(0.800000011920929)",
      "edge " + text(content_hash(5)) + " -CROWD_SIMILAR-> " + t1 + " score=Float64(0.25)",
      "edge " + text("ABBA") + " -CROWD_SIMILAR-> " + text("Abba") + " source=" + text("lastfm"),
      "edge " + text("ABBA") + " -CROWD_SIMILAR-> " + text("queen") + " source=" + text("lastfm"),
  };
  std::vector<std::string> sorted_similar = similar;
  std::vector<std::string> sorted_expected_similar = expected_similar;
  std::sort(sorted_similar.begin(), sorted_similar.end());
  std::sort(sorted_expected_similar.begin(), sorted_expected_similar.end());
  EXPECT_EQ(sorted_similar, sorted_expected_similar);
}

TEST(EnrichmentEdges, NoEnrichmentGivesNoCrowdRelationships) {
  const auto records = enriched_library();
  auto graph = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  ASSERT_TRUE(graph.has_value()) << graph.error().message();
  EXPECT_TRUE(edges_of(**graph, "CROWD_SIMILAR").empty());
  // What remains is the Rock tag of track 1.
  EXPECT_EQ(edges_of(**graph, "IN_GENRE").size(), 1u);
}

}  // namespace
}  // namespace cadentia::graph
