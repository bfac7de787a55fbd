/*
 * Checks how tracks with a placeholder artist are moved into the song of a known artist, and how
 * the result reaches the graph. The refinement tests group a small library by artist and title
 * first, then hand that grouping and a made-up list of similar pairs to the refining step. The
 * last tests run a full build, where the pairs come from embeddings, and read the Song nodes,
 * VERSION_OF edges and canonical flags back from the graph.
 */
#include "cadentia/graph/song_nodes.hpp"

#include <gtest/gtest.h>

#include "cadentia/graph/build.hpp"
#include "cadentia/graph/graph_dump.hpp"
#include "cadentia/graph/graph_fixture.hpp"

namespace cadentia::graph::song {
namespace {

using derive::SimEdge;
using testing::content_hash;
using testing::track;

// The two full names match exactly, including case and trailing space. The tjt form ignores case,
// but it has to start the name and be followed by a digit; more text may come after that.
TEST(PlaceholderArtist, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"Unknown Artist", true}, {"Artiest onbekend", true}, {"TJT4", true},         {"tjt9 remix", true},
      {"TjT0x", true},          {"tjt", false},             {"TJTa", false},        {"unknown artist", false},
      {"Queen", false},         {"xtjt4", false},           {"Unknown Artist ", false}};
  for (const auto& [artist, placeholder] : cases) EXPECT_EQ(is_placeholder_artist(artist), placeholder) << artist;
}

// Holds records together with pointers into them, so a copy would still point at the records of
// the source object. Build it in place and leave records unchanged afterwards.
struct Library {
  std::vector<record::AnalysisRecord> records;
  TrackList tracks;
  OptionalNumbers qualities;
  std::vector<bool> matches;
  SongGrouping initial;

  explicit Library(std::vector<record::AnalysisRecord> r) : records(std::move(r)) {
    // Has to wait until records has taken over the vector, since the list stores addresses of its
    // elements.
    tracks = testing::refs(records);
    // No qualities and no matches, so nothing but the content hash separates the members when a
    // canonical track is picked.
    qualities.assign(records.size(), std::nullopt);
    matches.assign(records.size(), false);
    initial = group_songs(tracks, qualities, matches);
  }
  // Starts from the stored initial grouping on each call and changes nothing, so one library can
  // be refined with several pair lists.
  SongGrouping refine(const std::vector<SimEdge>& similar) const {
    return refine_songs(tracks, qualities, matches, initial.groups, similar);
  }
};

// Tracks 1 and 2 form the Queen song, and track 3 has the same normalized title under the given
// artist. The optional tracks 4 and 5 form a second known song with that title, which makes the
// target for track 3 ambiguous.
std::vector<record::AnalysisRecord> queen_and(std::string placeholder, bool second_known_artist = false) {
  std::vector<record::AnalysisRecord> out{track(1, "Queen", "Bohemian Rhapsody"),
                                          track(2, "Queen", "Bohemian Rhapsody (Live)"),
                                          track(3, placeholder, "bohemian rhapsody")};
  if (second_known_artist) {
    out.push_back(track(4, "Panic", "Bohemian Rhapsody"));
    out.push_back(track(5, "Panic", "Bohemian Rhapsody - Live"));
  }
  return out;
}

TEST(RefineSongs, APlaceholderTrackJoinsTheOneKnownSongItIsSimilarTo) {
  for (const char* placeholder : {"Unknown Artist", "Artiest onbekend", "TJT4"}) {
    const Library library(queen_and(placeholder));
    // One pair with any member of the song is enough. Its score plays no part here: 0.5 works, and
    // so does 0.0 in the reversed case below.
    const auto refined = library.refine({{content_hash(2), content_hash(3), 0.5}});
    ASSERT_EQ(refined.groups.size(), 1u) << placeholder;
    EXPECT_EQ(refined.groups[0].key, "Queen|bohemian rhapsody");
    EXPECT_EQ(refined.groups[0].members.size(), 3u);
    const auto reversed = library.refine({{content_hash(3), content_hash(1), 0.0}});
    EXPECT_EQ(reversed.groups[0].members.size(), 3u) << "either direction";
  }
}

TEST(RefineSongs, WithoutAUniqueSongAndASimilarPairTheTrackStaysApart) {
  const Library unpaired(queen_and("Unknown Artist"));
  EXPECT_EQ(unpaired.refine({}).groups[0].members.size(), 2u);
  // This pair links two tracks that are already in the song and says nothing about track 3.
  EXPECT_EQ(unpaired.refine({{content_hash(1), content_hash(2), 1.0}}).groups[0].members.size(), 2u);

  const Library ambiguous(queen_and("Unknown Artist", true));
  // Track 3 is similar to both songs, and with two candidates it joins neither, so both keep two
  // members.
  const auto refined = ambiguous.refine({{content_hash(3), content_hash(1), 1.0}, {content_hash(3), content_hash(4), 1.0}});
  ASSERT_EQ(refined.groups.size(), 2u);
  for (const auto& group : refined.groups) EXPECT_EQ(group.members.size(), 2u) << group.key;

  // Track 1 is the only one with its key, and a song needs two members, so the initial grouping
  // has no group that track 3 could enter.
  const Library single(std::vector{track(1, "Queen", "Bohemian Rhapsody"), track(3, "Unknown Artist", "Bohemian Rhapsody")});
  EXPECT_TRUE(single.refine({{content_hash(3), content_hash(1), 1.0}}).groups.empty()) << "no song to join";

  const Library known(queen_and("ABC"));
  EXPECT_EQ(known.refine({{content_hash(3), content_hash(1), 1.0}}).groups[0].members.size(), 2u)
      << "a three-character artist is known";
}

TEST(RefineSongs, AMovedTrackLeavesItsPlaceholderGroup) {
  auto records = queen_and("Unknown Artist");
  // Tracks 3 and 6 share the placeholder artist and the normalized title, so they start out as a
  // song of their own.
  records.push_back(track(6, "Unknown Artist", "Bohemian Rhapsody (Remastered)"));
  const Library library(std::move(records));
  ASSERT_EQ(library.initial.groups.size(), 2u);
  // Only track 6 has a similar pair. It moves to the Queen song, and track 3, now alone, belongs
  // to no group.
  const auto refined = library.refine({{content_hash(6), content_hash(1), 1.0}});
  ASSERT_EQ(refined.groups.size(), 1u) << "the track left behind no longer forms a song";
  EXPECT_EQ(refined.groups[0].members, (std::vector{content_hash(1), content_hash(2), content_hash(6)}));
}

std::string text(std::string_view value) { return testing::text(value); }

TEST(SongNodes, TheBuildWritesRefinedSongsAndRewritesEveryCanonicalFlag) {
  auto records = queen_and("Unknown Artist");
  records.push_back(track(7, "Björk", "Army of Me"));
  // Identical vectors make tracks 1, 2 and 3 similar to one another. Index 3 is track 7, whose
  // first component is changed next to set it apart.
  for (auto& r : records) r.analysis.embedding = std::vector<float>(48, 0.1f);
  (*records[3].analysis.embedding)[0] = 0.9f;
  for (auto& r : records) r.analysis.embedding_version = 2;
  auto graph = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  ASSERT_TRUE(graph.has_value()) << graph.error().message();
  const auto nodes = testing::nodes_of(**graph);
  const auto& song = testing::find(nodes, "Song", "Queen|bohemian rhapsody");
  EXPECT_EQ(song.properties.at("(title)"), text("bohemian rhapsody"));
  EXPECT_EQ(song.properties.at("artist"), text("Queen"));
  EXPECT_EQ(song.properties.at("n_versions"), "Int64(3)");
  EXPECT_EQ(testing::edges_of(**graph, "VERSION_OF").size(), 3u);
  // Looks at the finished nodes, so it sees the value after refinement and not the one from the
  // initial grouping.
  const auto flag = [&](unsigned n) { return testing::find(nodes, "Track", content_hash(n)).properties.at("is_canonical"); };
  EXPECT_EQ(flag(3), "Boolean(true)") << "the moved track wins on recording quality";
  EXPECT_EQ(song.properties.at("canonical_hash"), text(content_hash(3)));
  EXPECT_EQ(flag(1), "Boolean(false)") << "canonical in the initial grouping, rewritten";
  EXPECT_EQ(flag(2), "Boolean(false)");
  EXPECT_EQ(flag(7), "Boolean(true)") << "untouched tracks are written true";
}

// A key held by a single track produces neither a Song node nor a version edge.
TEST(SongNodes, NoRepeatedKeyGivesNoSongs) {
  const std::vector records{track(1, "Queen", "A"), track(2, "Queen", "B")};
  auto graph = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  ASSERT_TRUE(graph.has_value());
  EXPECT_FALSE(testing::counts(**graph).contains("Song"));
  EXPECT_TRUE(testing::edges_of(**graph, "VERSION_OF").empty());
}

}  // namespace
}  // namespace cadentia::graph::song
