/*
 * Pins down how a graph's Track nodes and their neighbours become sorted candidates. The tests
 * build a graph with the fixture loaders, run project_tracks or candidate_map on it, and pick
 * candidates by title to check their fields. They cover the fallbacks and failures of the content
 * hash, the reading of scalar cells, the keys taken from related nodes, the aggression status, and
 * embeddings. Several tests also drop or change the graph after projecting, because candidates
 * share stores with one another and must stay readable without it.
 */
#include "cadentia/curation/project/project_tracks.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ombrel/graph/schema/embedding_store.hpp"
#include "projection_fixture.hpp"

namespace cadentia::curation::project {
namespace {

using namespace cadentia::curation::testing;
using types::AggressionStatus;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A failed projection is recorded and gives an empty list, so a test that indexes the result
// checks its size first.
std::vector<TrackCandidate> projected(const DirGraph& graph) {
  auto candidates = project_tracks(graph);
  EXPECT_TRUE(candidates.has_value()) << candidates.error().message();
  return candidates.value_or(std::vector<TrackCandidate>{});
}

// The fixtures' tracks have no title column, so each one's title is its id.
const TrackCandidate& by_title(const std::vector<TrackCandidate>& candidates, std::string_view title) {
  for (const auto& c : candidates) {
    if (c.title == title) return c;
  }
  ADD_FAILURE() << "no candidate titled " << title;
  // Static, so that the reference stays valid after a failed search and the test can go on to
  // report its other checks.
  static const TrackCandidate none;
  return none;
}

TEST(Projection, ContentHashFallsBackToTheIdAndFailsWithoutEither) {
  DirGraph usable;
  // A content_hash of blanks counts as absent, so the id "abc" takes its place.
  load_nodes(usable, "Track", {texts("id", {"abc"}), texts("content_hash", {"   "})});
  const auto one = projected(usable);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].content_hash, "abc");

  DirGraph blank;
  // Neither a blank id nor the Int64 id 7 can stand in for the hash; the number is not turned into
  // the text "7". One such track makes the whole projection fail instead of being left out.
  load_nodes(blank, "Track", {texts("id", {"  "}), texts("content_hash", {"   "})});
  DirGraph numeric;
  load_nodes(numeric, "Track", {ints("id", {7})});
  for (const DirGraph* graph : {&blank, &numeric}) {
    const auto failed = project_tracks(*graph);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "graph error: Track has no string content_hash");
    EXPECT_FALSE(candidate_map(*graph).has_value());
  }
}

// A stale entry in the type index is an error that names the index, not a track to skip, so a
// damaged graph cannot pass for a smaller library.
TEST(Projection, AListedTrackWithoutANodeFails) {
  DirGraph graph;
  load_nodes(graph, "Track", {texts("id", {"a", "b"})});
  const std::uint32_t gone = node_of(graph, "Track", "b");
  ASSERT_TRUE(graph.backend.remove_node(gone));  // the type index still lists it
  const auto failed = project_tracks(graph);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), fmt::format("graph error: Track index {} has no node", gone));
}

TEST(Projection, FlagsYearsAndNumbersFollowTheirRules) {
  DirGraph graph;
  // The cells are chosen by kind: flags stored as text, original years stored as floats and bpm
  // stored as integers. For t4 the original year 2001.5 is ignored and there is no other year, so
  // none is left, while t1 falls back from 1987.0 to the integer 1999.
  load_nodes(graph, "Track",
             {texts("id", {"t1", "t2", "t3", "t4"}), texts("is_music", {"false", std::nullopt, "x", "true"}),
              floats("original_year", {1987.0, std::nullopt, std::nullopt, 2001.5}),
              ints("year", {1999, 2004, std::nullopt, std::nullopt}), floats("energy", {0.25, kNaN, kInf, -kInf}),
              ints("bpm", {120, std::nullopt, 0, -3}), texts("camelot", {"8A", "  ", "", std::nullopt})});
  DirGraph typed;
  // The same properties with flags and years in the expected kinds. A null flag leaves the default
  // of true, which is why u1 is canonical and u2 is not.
  load_nodes(typed, "Track",
             {texts("id", {"u1", "u2"}), flags("is_music", {false, true}), flags("is_canonical", {std::nullopt, false}),
              ints("original_year", {1975, std::nullopt}), ints("year", {1999, std::nullopt}),
              ints("energy", {1, std::nullopt})});
  const auto c = projected(graph);
  ASSERT_EQ(c.size(), 4u);
  const auto& t1 = by_title(c, "t1");
  EXPECT_TRUE(t1.is_music) << "a text is not a flag";
  EXPECT_TRUE(t1.is_canonical);
  EXPECT_EQ(t1.year, 1999) << "a float year is ignored";
  EXPECT_EQ(t1.energy, 0.25);
  EXPECT_EQ(t1.bpm, 120.0);
  EXPECT_EQ(t1.camelot, "8A");
  const auto& t2 = by_title(c, "t2");
  EXPECT_EQ(t2.year, 2004);
  EXPECT_EQ(t2.energy, std::nullopt) << "NaN";
  EXPECT_EQ(t2.camelot, std::nullopt) << "blank text";
  for (const char* title : {"t3", "t4"}) {
    SCOPED_TRACE(title);
    EXPECT_EQ(by_title(c, title).energy, std::nullopt) << "infinite";
    EXPECT_EQ(by_title(c, title).year, std::nullopt);
    EXPECT_EQ(by_title(c, title).camelot, std::nullopt);
  }
  // Zero and negative tempos pass through unchanged: a number must be finite to be read, but its
  // range is not checked here.
  EXPECT_EQ(by_title(c, "t3").bpm, 0.0);
  EXPECT_EQ(by_title(c, "t4").bpm, -3.0);

  const auto u = projected(typed);
  ASSERT_EQ(u.size(), 2u);
  EXPECT_FALSE(by_title(u, "u1").is_music);
  EXPECT_TRUE(by_title(u, "u1").is_canonical);
  EXPECT_FALSE(by_title(u, "u2").is_canonical);
  EXPECT_EQ(by_title(u, "u1").year, 1975) << "the original year first";
  EXPECT_EQ(by_title(u, "u1").energy, 1.0);
  EXPECT_EQ(by_title(u, "u2").year, std::nullopt);
}

TEST(Projection, SortsByHashBytesAndTheMapKeepsTheLaterTwin) {
  DirGraph graph;
  // Tracks t1 and t3 share a hash and must keep their load order in the list. The hash of t4
  // starts with byte 0xC3, which sorts after the ASCII letters only if bytes are compared as
  // unsigned values.
  load_nodes(graph, "Track",
             {texts("id", {"t1", "t2", "t3", "t4", "t5"}),
              texts("content_hash", {"same", "b", "same", "\xc3\xa9", "ab"})});
  const auto c = projected(graph);
  std::vector<std::string> order;
  for (const auto& candidate : c) order.push_back(candidate.title.value_or("?") + "=" + candidate.content_hash);
  EXPECT_EQ(order, (std::vector<std::string>{"t5=ab", "t2=b", "t1=same", "t3=same", "t4=\xc3\xa9"}));
  const auto map = candidate_map(graph);
  ASSERT_TRUE(map.has_value());
  // Five candidates give four entries: t3 comes after t1 in the sorted list and replaces it under
  // "same".
  EXPECT_EQ(map->size(), 4u);
  EXPECT_EQ(map->at("same").title, "t3");
}

// A list found in order while it is read is kept as it is; one out of order only at its last
// track is still sorted.
TEST(Projection, OrderFoundWhileReadingMatchesTheSort) {
  struct Case {
    const char* name;
    Texts hashes;
    std::vector<std::string> expected;
  };
  // Three tracks are the fewest that can look sorted until the last one. In the third case a, b, a
  // must become t1, t3, t2, which needs a sort that keeps equal hashes in reading order.
  const Case cases[] = {
      {"in order with twins", {"a", "a", "b"}, {"t1=a", "t2=a", "t3=b"}},
      {"last one out of order", {"a", "c", "b"}, {"t1=a", "t3=b", "t2=c"}},
      {"twins split by the last one", {"a", "b", "a"}, {"t1=a", "t3=a", "t2=b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirGraph graph;
    load_nodes(graph, "Track", {texts("id", {"t1", "t2", "t3"}), texts("content_hash", c.hashes)});
    std::vector<std::string> order;
    for (const auto& candidate : projected(graph)) {
      order.push_back(candidate.title.value_or("?") + "=" + candidate.content_hash);
    }
    EXPECT_EQ(order, c.expected);
  }
}

TEST(Projection, ArtistAlbumAndSongKeys) {
  DirGraph graph;
  // The artist name of t1 must lose to an MBID, while t2 has no usable MBID and falls back to its
  // name, trimmed and in lower case.
  load_nodes(graph, "Track",
             {texts("id", {"t1", "t2", "t3"}), texts("artist_name", {"Ignored", " The Band ", std::nullopt}),
              texts("album_name", {" Post ", std::nullopt, "ÅRHUS"})});
  // Trimming and lower case turn " B-2 " into "b-2" and " a-1 " into "a-1". The null and the blank
  // MBID give no key.
  load_nodes(graph, "Artist",
             {texts("id", {"x", "y", "z", "w"}), texts("mbid", {" B-2 ", " a-1 ", std::nullopt, "  "})});
  // Song ids keep their spaces, unlike the other keys, yet an id made up of blanks is still passed
  // over.
  load_nodes(graph, "Song", {texts("id", {" s-1", "s-2 ", "   "})});
  // This Album has the same id as an Artist, and its MBID sorts before "a-1". It would win the
  // artist key of t1 if the type of the edge's target were not checked.
  load_nodes(graph, "Album", {texts("id", {"x"}), texts("mbid", {"0-first"})});
  // The order of the VERSION_OF edges matters. For t1 the second song replaces the first, while
  // for t2 the second has a blank id and leaves the first in place.
  load_edges(graph, {edge("Track", Value::string("t1"), "BY_ARTIST", "Artist", Value::string("x")),
                     edge("Track", Value::string("t1"), "BY_ARTIST", "Artist", Value::string("y")),
                     edge("Track", Value::string("t1"), "BY_ARTIST", "Album", Value::string("x")),
                     edge("Track", Value::string("t2"), "BY_ARTIST", "Artist", Value::string("z")),
                     edge("Track", Value::string("t2"), "BY_ARTIST", "Artist", Value::string("w")),
                     edge("Track", Value::string("t1"), "VERSION_OF", "Song", Value::string(" s-1")),
                     edge("Track", Value::string("t1"), "VERSION_OF", "Song", Value::string("s-2 ")),
                     edge("Track", Value::string("t2"), "VERSION_OF", "Song", Value::string("s-2 ")),
                     edge("Track", Value::string("t2"), "VERSION_OF", "Song", Value::string("   ")),
                     edge("Track", Value::string("t3"), "VERSION_OF", "Song", Value::string(" s-1"))});
  const auto c = projected(graph);
  ASSERT_EQ(c.size(), 3u);
  const auto& t1 = by_title(c, "t1");
  EXPECT_EQ(t1.artist_key, "a-1") << "the smallest MBID key of an Artist";
  EXPECT_EQ(t1.album_key, "post");
  EXPECT_EQ(t1.song_key, "s-2 ") << "the later edge, untrimmed";
  const auto& t2 = by_title(c, "t2");
  EXPECT_EQ(t2.artist_key, "the band");
  EXPECT_EQ(t2.album_key, "");
  EXPECT_EQ(t2.song_key, "s-2 ") << "the later edge's target has a blank id";
  const auto& t3 = by_title(c, "t3");
  EXPECT_EQ(t3.artist_key, "");
  // Lower case covers letters beyond ASCII too, as Å becomes å.
  EXPECT_EQ(t3.album_key, "århus");
  EXPECT_EQ(t3.song_key, " s-1") << "a song shared with t1";
}

// A track's artist key is the smallest of its artists' MBID keys in byte order, whatever the
// order of its edges, and a key text shared by artists or tracks reaches every track whole.
TEST(Projection, ArtistKeyIsTheSmallestMbidKey) {
  struct Case {
    const char* name;
    Texts mbids;                                 // of Artists a0, a1, ...
    std::vector<std::vector<int>> artists;       // of tracks t0, t1, ..., in edge order
    std::vector<std::string_view> artist_keys;  // expected, by track
  };
  // The two long keys agree in their first 17 characters and part at "f" and "s", so a comparison
  // that stops at a fixed prefix of 16 bytes could not tell them apart.
  const std::string long_a = "0123456789abcdef-first";
  const std::string long_b = "0123456789abcdef-second";
  // In byte order "10" comes before "9", and "z-1" before "é-1", whose first byte lies above
  // ASCII. "Z-1" is put in lower case before it is compared, so artists 2 and 4 of that case give
  // the same key. In the last case the tracks without an MBID get "name" from their own
  // artist_name.
  const Case cases[] = {
      {"neither the first nor the last edge", {"c-3", "a-1", "b-2"}, {{0, 1, 2}, {2, 1, 0}}, {"a-1", "a-1"}},
      {"bytes, not numbers or letters", {"9", "10", "z-1", "\u00e9-1", "Z-1"}, {{0, 1}, {3, 2}, {2, 4}}, {"10", "z-1", "z-1"}},
      {"two artists with one key",
       {" " + long_a + " ", long_a, "zz"},
       {{2, 0, 1}, {1}, {0}, {2}},
       {long_a, long_a, long_a, "zz"}},
      {"keys shared by later tracks in other orders",
       {long_b, long_a},
       {{0, 1}, {1, 0}, {0}, {1}},
       {long_a, long_a, long_b, long_a}},
      {"an artist without an MBID", {std::nullopt, "b", "  "}, {{0, 1}, {0}, {2, 0}}, {"b", "name", "name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirGraph graph;
    Texts track_ids;
    for (std::size_t t = 0; t < c.artists.size(); ++t) track_ids.push_back(fmt::format("t{}", t));
    // The same artist name on every track makes the fallback visible: a track that found no MBID
    // shows "name" instead of an empty key.
    load_nodes(graph, "Track", {texts("id", track_ids), texts("artist_name", Texts(track_ids.size(), " Name "))});
    Texts artist_ids;
    for (std::size_t a = 0; a < c.mbids.size(); ++a) artist_ids.push_back(fmt::format("a{}", a));
    load_nodes(graph, "Artist", {texts("id", artist_ids), texts("mbid", c.mbids)});
    // Edges are added track by track in the order of the case, as the order is what several cases
    // vary.
    std::vector<ombrel::graph::mutation::EdgeSpec> edges;
    for (std::size_t t = 0; t < c.artists.size(); ++t) {
      for (const int a : c.artists[t]) {
        edges.push_back(edge("Track", Value::string(*track_ids[t]), "BY_ARTIST", "Artist",
                             Value::string(*artist_ids[static_cast<std::size_t>(a)])));
      }
    }
    load_edges(graph, edges);
    const auto projection = projected(graph);
    for (std::size_t t = 0; t < c.artists.size(); ++t) {
      EXPECT_EQ(by_title(projection, *track_ids[t]).artist_key, c.artist_keys[t]) << *track_ids[t];
    }
  }
}

TEST(Projection, StyleGenreAndDecadeKeys) {
  DirGraph graph;
  load_nodes(graph, "Track", {texts("id", {"t1", "t2"})});
  // A style gives keys from both its id and its name. "Synth Pop" with the name "synthpop" yields
  // two keys, "Shoegaze" with "SHOEGAZE" yields one, and the blank name of "Dub" yields none.
  load_nodes(graph, "Style",
             {texts("id", {"Synth Pop", "Shoegaze", "Dub"}), texts("name", {"synthpop", "SHOEGAZE", " "})});
  // "Rock" and " rock " are two nodes but one key, so t1 must list it once.
  load_nodes(graph, "Genre", {texts("id", {"Rock", " rock ", "Jazz", "   "})});
  load_nodes(graph, "Album", {texts("id", {"a"})});
  load_nodes(graph, "Tag", {ints("id", {7})});
  load_nodes(graph, "Decade", {texts("id", {"1990s", "1980S"})});
  // Three edges are there to be ignored: the one to "Jazz" that starts at an Album, the one from
  // t2 to a Tag with a number for its id, and the one typed in_genre, since edge types are matched
  // by case.
  load_edges(graph, {edge("Track", Value::string("t1"), "IN_STYLE", "Style", Value::string("Synth Pop")),
                     edge("Track", Value::string("t1"), "IN_STYLE", "Style", Value::string("Shoegaze")),
                     edge("Track", Value::string("t2"), "IN_STYLE", "Style", Value::string("Dub")),
                     edge("Track", Value::string("t1"), "IN_GENRE", "Genre", Value::string("Rock")),
                     edge("Track", Value::string("t1"), "IN_GENRE", "Genre", Value::string(" rock ")),
                     edge("Track", Value::string("t1"), "IN_GENRE", "Genre", Value::string("   ")),
                     edge("Album", Value::string("a"), "IN_GENRE", "Genre", Value::string("Jazz")),
                     edge("Track", Value::string("t2"), "IN_GENRE", "Tag", Value::int64(7)),
                     edge("Track", Value::string("t2"), "in_genre", "Genre", Value::string("Jazz")),
                     edge("Track", Value::string("t1"), "FROM_DECADE", "Decade", Value::string("1990s")),
                     edge("Track", Value::string("t1"), "FROM_DECADE", "Decade", Value::string("1980S"))});
  const auto c = projected(graph);
  ASSERT_EQ(c.size(), 2u);
  const auto& t1 = by_title(c, "t1");
  // Keys come back sorted by bytes and without repeats, whatever the edge order; the space in
  // "synth pop" puts it before "synthpop".
  EXPECT_EQ(t1.styles, (KeyList{"shoegaze", "synth pop", "synthpop"}));
  EXPECT_EQ(t1.genres, KeyList{"rock"});
  EXPECT_EQ(t1.decades, (KeyList{"1980s", "1990s"}));
  const auto& t2 = by_title(c, "t2");
  EXPECT_EQ(t2.styles, KeyList{"dub"}) << "a blank name adds nothing";
  EXPECT_TRUE(t2.genres.empty()) << "an Int64 target id, and an edge type of another case";
}

// One key text reached through every kind of relation and by several tracks: each track gets
// it whole, whichever track or kind reads it last.
TEST(Projection, AKeyTextSharedByKindsAndTracksReachesEveryOne) {
  DirGraph graph;
  load_nodes(graph, "Track", {texts("id", {"t1", "t2", "t3"})});
  // The stored texts differ in case and blanks but all reduce to "rock". The Song id is written as
  // "rock" from the start, because song keys are not trimmed.
  load_nodes(graph, "Genre", {texts("id", {"Rock"})});
  load_nodes(graph, "Style", {texts("id", {"rock"}), texts("name", {"ROCK"})});
  load_nodes(graph, "Decade", {texts("id", {" rock"})});
  load_nodes(graph, "Song", {texts("id", {"rock"})});
  load_nodes(graph, "Artist", {texts("id", {"a"}), texts("mbid", {"Rock "})});
  std::vector<ombrel::graph::mutation::EdgeSpec> edges;
  // Two tracks read the text through five kinds of relation. If one reader moved the shared text
  // away instead of copying it, a later kind or track would find it empty.
  for (const char* track : {"t1", "t2"}) {
    edges.push_back(edge("Track", Value::string(track), "IN_GENRE", "Genre", Value::string("Rock")));
    edges.push_back(edge("Track", Value::string(track), "IN_STYLE", "Style", Value::string("rock")));
    edges.push_back(edge("Track", Value::string(track), "FROM_DECADE", "Decade", Value::string(" rock")));
    edges.push_back(edge("Track", Value::string(track), "VERSION_OF", "Song", Value::string("rock")));
    edges.push_back(edge("Track", Value::string(track), "BY_ARTIST", "Artist", Value::string("a")));
  }
  // The last track reaches the text through a style alone, after the others have used it.
  edges.push_back(edge("Track", Value::string("t3"), "IN_STYLE", "Style", Value::string("rock")));
  load_edges(graph, edges);
  const auto c = projected(graph);
  ASSERT_EQ(c.size(), 3u);
  const KeyList rock = {"rock"};
  for (const char* track : {"t1", "t2"}) {
    const auto& t = by_title(c, track);
    EXPECT_EQ(t.genres, rock) << track;
    EXPECT_EQ(t.styles, rock) << track << ": the style's id and name give one key";
    EXPECT_EQ(t.decades, rock) << track;
    EXPECT_EQ(t.song_key, "rock") << track;
    EXPECT_EQ(t.artist_key, "rock") << track;
  }
  EXPECT_EQ(by_title(c, "t3").styles, rock);
}

// The key lists and the vectors of a projection share one store each: a candidate kept alone
// still reads its keys, short and long, and its vector after the graph and every other
// candidate are gone, and replacing a list on a copy leaves the original alone.
TEST(Projection, SharedStoresOutliveTheGraphAndTheOtherCandidates) {
  // Long enough to need heap storage in common string implementations, where a dangling reference
  // would be likely to show; "dub" covers the short form.
  const std::string long_style(40, 'x');
  TrackCandidate kept;
  {
    // Held by a pointer in an inner scope, so that the graph and the list of candidates are
    // destroyed before the checks.
    auto graph = std::make_unique<DirGraph>();
    load_nodes(*graph, "Track", {texts("id", {"t1", "t2"})});
    load_nodes(*graph, "Style", {texts("id", {"Dub", long_style})});
    load_nodes(*graph, "Genre", {texts("id", {"Rock"})});
    load_edges(*graph, {edge("Track", Value::string("t1"), "IN_STYLE", "Style", Value::string(long_style)),
                        edge("Track", Value::string("t1"), "IN_STYLE", "Style", Value::string("Dub")),
                        edge("Track", Value::string("t2"), "IN_STYLE", "Style", Value::string("Dub")),
                        edge("Track", Value::string("t1"), "IN_GENRE", "Genre", Value::string("Rock"))});
    auto store = std::make_shared<ombrel::graph::schema::EmbeddingStore>(
        ombrel::graph::schema::EmbeddingStore::with_metric(2, "euclidean"));
    ASSERT_TRUE(store->set_embedding(node_of(*graph, "Track", "t1"), std::vector<float>{0.25f, -2.0f}));
    // The second vector differs from the first, so a kept candidate that read the wrong row of the
    // shared store would fail.
    ASSERT_TRUE(store->set_embedding(node_of(*graph, "Track", "t2"), std::vector<float>{1.0f, 3.0f}));
    graph->embeddings.insert_or_assign({"Track", "similarity"}, std::move(store));
    auto candidates = projected(*graph);
    ASSERT_EQ(candidates.size(), 2u);
    // Copies one candidate out of the list; from the end of this scope it alone must keep its
    // shared stores alive.
    kept = by_title(candidates, "t1");
  }
  EXPECT_EQ(kept.styles, (KeyList{"dub", long_style}));
  EXPECT_EQ(kept.genres, KeyList{"rock"});
  EXPECT_EQ(kept.embedding, Embedding(std::vector<float>{0.25f, -2.0f}));
  TrackCandidate changed = kept;
  // Assigning a new list must detach the copy from the shared store instead of writing into it.
  changed.styles = {"ska"};
  EXPECT_EQ(kept.styles, (KeyList{"dub", long_style}));
  EXPECT_NE(changed, kept);
}

// The song keys of a projection share one store with its artist keys, which are moved out of
// it: a candidate kept alone still reads its song key, short or long, after the graph and every
// other candidate are gone, and the artist keys taken from that store stay whole.
TEST(Projection, SongKeysOutliveTheGraphAndTheOtherCandidates) {
  const std::string long_song(40, 's');
  const std::string long_artist(40, 'a');
  std::vector<TrackCandidate> kept;
  {
    auto graph = std::make_unique<DirGraph>();
    load_nodes(*graph, "Track", {texts("id", {"t1", "t2", "t3"})});
    // One song key is 40 characters long and shared by t1 and t2; the other is a single character,
    // held by t3.
    load_nodes(*graph, "Song", {texts("id", {long_song, "s"})});
    load_nodes(*graph, "Artist", {texts("id", {"x"}), texts("mbid", {long_artist})});
    load_edges(*graph, {edge("Track", Value::string("t1"), "VERSION_OF", "Song", Value::string(long_song)),
                        edge("Track", Value::string("t1"), "BY_ARTIST", "Artist", Value::string("x")),
                        edge("Track", Value::string("t2"), "BY_ARTIST", "Artist", Value::string("x")),
                        edge("Track", Value::string("t2"), "VERSION_OF", "Song", Value::string(long_song)),
                        edge("Track", Value::string("t3"), "VERSION_OF", "Song", Value::string("s"))});
    auto candidates = projected(*graph);
    ASSERT_EQ(candidates.size(), 3u);
    // The order here is t3 and then t1, so kept[0] has the short key and kept[1] the long one with
    // an artist key.
    for (const char* title : {"t3", "t1"}) kept.push_back(by_title(candidates, title));
  }
  EXPECT_EQ(kept[0].song_key, "s");
  EXPECT_EQ(kept[1].song_key, long_song);
  EXPECT_EQ(kept[1].artist_key, long_artist);
  const TrackCandidate alone = kept[1];
  // Destroys the last sibling candidates, so the song key now rests on the one copy taken before.
  kept.clear();
  EXPECT_EQ(alone.song_key, long_song);
  TrackCandidate changed = alone;
  // A new song key on a copy must not write through to the text that the original still reads.
  changed.song_key = "other";
  EXPECT_EQ(alone.song_key, long_song);
  EXPECT_NE(changed, alone);
}

TEST(Projection, EmbeddingsAreReadWhereTheStoreHasThem) {
  DirGraph graph;
  load_nodes(graph, "Track", {texts("id", {"t1", "t2"})});
  // Projected before a store exists, which shows that a graph without embeddings is valid and
  // leaves the field unset.
  const std::vector<TrackCandidate> before = projected(graph);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].embedding, std::nullopt) << "no store";
  auto store = std::make_shared<ombrel::graph::schema::EmbeddingStore>(
      ombrel::graph::schema::EmbeddingStore::with_metric(3, "euclidean"));
  const std::vector<float> vector{0.5f, -1.25f, 3.0f};
  // The vector has three values to match the store's dimension. Only t1 gets one, so t2 shows that
  // a track absent from an existing store has no embedding rather than a vector of zeros.
  ASSERT_TRUE(store->set_embedding(node_of(graph, "Track", "t1"), vector));
  graph.embeddings.insert_or_assign({"Track", "similarity"}, std::move(store));
  const auto c = projected(graph);
  EXPECT_EQ(by_title(c, "t1").embedding, Embedding(vector));
  EXPECT_EQ(by_title(c, "t2").embedding, std::nullopt);
}

// The candidates' vectors share the graph's store: a write to the store after the projection
// must copy it first, leaving what the candidates read as it was.
TEST(Projection, AVectorWrittenAfterTheProjectionLeavesTheCandidatesAlone) {
  DirGraph graph;
  load_nodes(graph, "Track", {texts("id", {"t1", "t2"})});
  auto store = std::make_shared<ombrel::graph::schema::EmbeddingStore>(
      ombrel::graph::schema::EmbeddingStore::with_metric(2, "euclidean"));
  ASSERT_TRUE(store->set_embedding(node_of(graph, "Track", "t1"), std::vector<float>{0.25f, -2.0f}));
  ASSERT_TRUE(store->set_embedding(node_of(graph, "Track", "t2"), std::vector<float>{1.0f, 3.0f}));
  // The test gives up its own pointer here, leaving the store to the graph and, after the
  // projection, to the candidates.
  graph.embeddings.insert_or_assign({"Track", "similarity"}, std::move(store));
  const auto before = projected(graph);

  // The writable store is fetched after the projection, when the candidates already hold the old
  // one. A pointer taken earlier could write straight into the values they read.
  auto* written = graph.embedding_store_mut("Track", "similarity");
  ASSERT_NE(written, nullptr);
  ASSERT_TRUE(written->set_embedding(node_of(graph, "Track", "t1"), std::vector<float>{7.0f, 7.0f}));
  // Removing a vector needs the same separation as overwriting one: t2 keeps its values in the old
  // list and has none in the new.
  ASSERT_TRUE(written->remove_embedding(node_of(graph, "Track", "t2")).has_value());
  EXPECT_EQ(by_title(before, "t1").embedding, Embedding(std::vector<float>{0.25f, -2.0f}));
  EXPECT_EQ(by_title(before, "t2").embedding, Embedding(std::vector<float>{1.0f, 3.0f}));
  // A second projection must see both writes, which shows that the graph itself now holds the
  // changed store.
  const auto after = projected(graph);
  EXPECT_EQ(by_title(after, "t1").embedding, Embedding(std::vector<float>{7.0f, 7.0f}));
  EXPECT_EQ(by_title(after, "t2").embedding, std::nullopt);
}

TEST(Projection, AggressionStatusRules) {
  const std::string model(kSupportedAggressionModel);
  // Rhythm stored as text, or not at all: the diagnostics are never usable here.
  DirGraph unusable;
  // In the second row the model id has a leading blank and the rhythm is text. It must report an
  // incompatible model, so the id is compared untrimmed and checked before the diagnostics.
  load_nodes(unusable, "Track",
             {texts("id", {"no rhythm", "other model", "missing", "no model", "text rhythm"}),
              texts("aggression_model_id", {model, " " + model, std::nullopt, std::nullopt, model}),
              floats("aggression", {std::nullopt, 0.8, std::nullopt, 0.8, 0.8}),
              floats("aggression_confidence", {0.5, 0.5, std::nullopt, std::nullopt, 0.5}),
              floats("aggression_forcefulness", {0.5, 0.5, std::nullopt, std::nullopt, 0.5}),
              floats("aggression_harshness", {0.5, 0.5, std::nullopt, std::nullopt, 0.5}),
              floats("aggression_tension", {0.5, 0.5, std::nullopt, std::nullopt, 0.5}),
              texts("aggression_rhythm", {std::nullopt, "0.5", std::nullopt, std::nullopt, "0.5"})});
  DirGraph numeric;
  // The ranges include their ends: "available" passes with a confidence of 0.0, a forcefulness of
  // 1.0 and an integer rhythm of 1. A confidence of 1.2 or a score of 1.7 lies above the range.
  load_nodes(numeric, "Track",
             {texts("id", {"abstained", "available", "invalid", "bad score"}),
              texts("aggression_model_id", {model, model, model, model}),
              floats("aggression", {std::nullopt, 0.8, 0.8, 1.7}),
              floats("aggression_confidence", {0.5, 0.0, 1.2, 0.5}),
              floats("aggression_forcefulness", {0.5, 1.0, 0.5, 0.5}),
              floats("aggression_harshness", {0.5, 0.5, 0.5, 0.5}),
              floats("aggression_tension", {0.5, 0.5, 0.5, 0.5}), ints("aggression_rhythm", {0, 1, 1, 1})});
  struct Case {
    const DirGraph* graph;
    const char* title;
    AggressionStatus status;
  };
  // The expected statuses follow an order of checks: nothing stored, then the model, then the
  // diagnostics, then the score. So "no rhythm", which also has no score, is invalid rather than
  // abstained.
  const Case cases[] = {
      {&unusable, "missing", AggressionStatus::kMissing},
      {&unusable, "no model", AggressionStatus::kIncompatibleModel},
      {&unusable, "other model", AggressionStatus::kIncompatibleModel},
      {&unusable, "no rhythm", AggressionStatus::kInvalidDiagnostics},
      {&unusable, "text rhythm", AggressionStatus::kInvalidDiagnostics},
      {&numeric, "abstained", AggressionStatus::kAbstained},
      {&numeric, "available", AggressionStatus::kAvailable},
      {&numeric, "invalid", AggressionStatus::kInvalidDiagnostics},
      {&numeric, "bad score", AggressionStatus::kInvalidDiagnostics},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(by_title(projected(*c.graph), c.title).aggression.status, c.status);
  }
  const auto usable = projected(numeric);
  const auto& invalid = by_title(usable, "invalid").aggression;
  EXPECT_EQ(invalid.confidence, 1.2) << "members keep their values whatever the status";
  EXPECT_EQ(invalid.score, 0.8);
  EXPECT_EQ(invalid.rhythm, 1.0);
  EXPECT_EQ(invalid.model_id, model);
  EXPECT_EQ(by_title(usable, "bad score").aggression.score, 1.7);
  // The text "0.5" is not parsed as a number, so the rhythm stays unset.
  EXPECT_EQ(by_title(projected(unusable), "text rhythm").aggression.rhythm, std::nullopt);
}

// Each aggression property stored alone, on one track of two, is seen: a number without a
// model id makes the model incompatible, a model id without diagnostics leaves them invalid.
TEST(Projection, AnyOneStoredAggressionPropertyIsSeen) {
  const std::string model(kSupportedAggressionModel);
  // These six numeric properties and the model id, tested apart below, are the ones that can move
  // a track out of the missing state.
  const char* const numbers[] = {"aggression", "aggression_confidence", "aggression_forcefulness",
                                 "aggression_harshness", "aggression_tension", "aggression_rhythm"};
  for (const char* name : numbers) {
    SCOPED_TRACE(name);
    // A new graph for each property ensures that no other aggression column exists, so a reader
    // that looks for just some of the columns would miss the value.
    DirGraph graph;
    load_nodes(graph, "Track", {texts("id", {"stored", "none"}), floats(name, {0.5, std::nullopt})});
    const auto candidates = projected(graph);
    EXPECT_EQ(by_title(candidates, "stored").aggression.status, AggressionStatus::kIncompatibleModel);
    // The column exists for this track too but holds no value, so the status depends on the
    // track's own cells and not on the column being there.
    EXPECT_EQ(by_title(candidates, "none").aggression.status, AggressionStatus::kMissing);
  }
  DirGraph graph;
  load_nodes(graph, "Track", {texts("id", {"stored", "none"}), texts("aggression_model_id", {model, std::nullopt})});
  const auto candidates = projected(graph);
  EXPECT_EQ(by_title(candidates, "stored").aggression.status, AggressionStatus::kInvalidDiagnostics);
  EXPECT_EQ(by_title(candidates, "stored").aggression.model_id, model);
  // Compares the whole evidence with a default one, so nothing of the first track may leak into
  // the second.
  EXPECT_EQ(by_title(candidates, "none").aggression, types::AggressionEvidence{});
}

// Having no tracks is a valid, empty result and not an error, both for a graph with nodes of
// another type and for one with no nodes at all.
TEST(Projection, AGraphWithoutTracksGivesNothing) {
  DirGraph graph;
  load_nodes(graph, "Artist", {texts("id", {"a"})});
  EXPECT_TRUE(projected(graph).empty());
  const auto map = candidate_map(graph);
  ASSERT_TRUE(map.has_value());
  EXPECT_TRUE(map->empty());
  EXPECT_TRUE(projected(DirGraph()).empty());
}

}  // namespace
}  // namespace cadentia::curation::project
