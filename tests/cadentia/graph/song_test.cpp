/*
 * Checks the key that decides which recordings count as one song, and the choice of the canonical
 * recording within a group. Titles are normalized first and combined with the artist into a key;
 * records with equal keys then form a group, and match, quality and hash are compared in that
 * order to pick its canonical member.
 */
#include "cadentia/graph/song.hpp"

#include <gtest/gtest.h>

#include "cadentia/graph/graph_fixture.hpp"

namespace cadentia::graph::song {
namespace {

using testing::refs;
using testing::track;

TEST(NormalizedTitle, Table) {
  // Parts after a dash go when they name a remaster, live, demo, mono or take version, repeatedly
  // if needed. Edits, remixes and a bare year stay because they may mark another song. A title
  // that is nothing but a bracket ends up empty and does not fall back to the path.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Bohemian Rhapsody (Remastered 2011)", "bohemian rhapsody"},
      {"Bohemian Rhapsody - Remastered 2011", "bohemian rhapsody"},
      {"Song - 2009 Remaster", "song"},
      {"Song - Live at Wembley", "song"},
      {"Song - Demo Version - Remastered", "song"},
      {"Song - Mono / 2016 Remaster", "song"},
      {"Song - Take 3", "song"},
      {"Song - Radio Edit", "song - radio edit"},
      {"Song - Remix", "song - remix"},
      {"Song - 2011", "song - 2011"},
      {"Song [Live] (Bonus)", "song"},
      {"Don\u2019t Stop", "don't stop"},
      {"(Intro)", ""},
      {"  ΣΟΦΙΑ  ", "σοφια"},
      {"_Song.\u00a0", "song"},
  };
  for (const auto& [title, normalized] : cases) {
    EXPECT_EQ(normalized_record_title(track(1, "A", title)), normalized) << title;
  }
  // Without a usable title the file name is used in lower case, and its extension stays.
  EXPECT_EQ(normalized_record_title(track(1, "A", "", "/music/a/01 Song.mp3")), "01 song.mp3");
  EXPECT_EQ(normalized_record_title(track(1, "A", "   ", "Plain.mp3")), "plain.mp3");
  // The artist is trimmed but keeps its case, while the title is normalized.
  EXPECT_EQ(version_key(track(1, " Queen ", "Song - Live")), "Queen|song");
  EXPECT_EQ(version_key(track(1, "", "", "x.mp3")), "Unknown Artist|x.mp3");
}

TEST(GroupSongs, CanonicalByMatchThenQualityThenContentHash) {
  std::vector<record::AnalysisRecord> records{track(1, "Queen", "Song"), track(2, "Queen", "song (Live)"),
                                              track(3, "QUEEN", "Song"), track(4, "Queen", "Song - Take 2"),
                                              track(5, "A|B", "x"), track(6, "A|B", "X")};
  const auto list = refs(records);
  struct Case {
    const char* what;
    OptionalNumbers qualities;
    std::vector<bool> matches;
    std::string canonical;
  };
  const std::vector<Case> cases{
      {"the smaller hash among equals", OptionalNumbers(6), std::vector<bool>(6, false), testing::content_hash(1)},
      {"a present quality beats none", {std::nullopt, std::nullopt, 0.1, 0.2, 0.0, 0.0},
       std::vector<bool>(6, false), testing::content_hash(4)},
      {"the match beats the quality", {0.9, 0.1, 0.0, 0.8, 0.0, 0.0}, {false, true, false, false, false, false},
       testing::content_hash(2)},
  };
  for (const auto& c : cases) {
    const auto grouping = group_songs(list, c.qualities, c.matches);
    ASSERT_EQ(grouping.groups.size(), 2u) << c.what;
    // Groups come in key order. The key is split at its first bar, so A|B|x gives artist A and
    // title B|x even though the tag read A|B.
    const SongGroup& bar = grouping.groups[0];
    EXPECT_EQ(bar.key, "A|B|x");
    EXPECT_EQ(bar.artist, "A");
    EXPECT_EQ(bar.title, "B|x");
    const SongGroup& queen = grouping.groups[1];
    EXPECT_EQ(queen.key, "Queen|song");
    EXPECT_EQ(queen.members, (std::vector<std::string>{testing::content_hash(1), testing::content_hash(2),
                                                       testing::content_hash(4)}));
    EXPECT_EQ(queen.canonical_hash, c.canonical) << c.what;
    // The flags follow record positions, and a track that belongs to no group counts as canonical.
    EXPECT_TRUE(grouping.canonical[2]) << "QUEEN is another artist";
    for (std::size_t i : {0u, 1u, 3u}) {
      EXPECT_EQ(grouping.canonical[i], records[i].source.content_hash == c.canonical) << c.what << i;
    }
  }
}

}  // namespace
}  // namespace cadentia::graph::song
