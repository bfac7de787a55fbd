/*
 * Checks how playlist entries are built from a small track graph that the tests load themselves.
 * One route takes a list of track ids; the other runs a Cypher query, finds the column holding the
 * ids and ends in the same entries and the same message for unknown ids. Order and repeats of the
 * input are kept on both routes, and one bad id or row fails the whole call.
 */
#include "cadentia/playlist/entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cadentia/playlist/track_graph.hpp"

namespace cadentia::playlist {
namespace {

using testing::DirGraph;
using testing::float_column;
using testing::int_column;
using testing::load_tracks;
using testing::text_column;

using Ids = std::vector<std::string>;

TEST(EntriesFromGraph, MissingIdsAreReportedTogetherInInputOrder) {
  DirGraph graph;
  load_tracks(graph, {text_column("content_hash", {"a", "b"}), text_column("title", {"A", "B"}),
                      text_column("path", {"a.mp3", "b.mp3"})});
  // Unknown ids are counted per occurrence: "zz" is asked for twice, so the message says 2 and
  // lists it twice. The known "a" and "b" do not lead to a partial result.
  const auto missing = entries_from_graph(graph, "/lib", Ids{"a", "zz", "b", "zz"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "playlist error: 2 track id(s) not found in graph: [zz, zz]");

  // The graph holds a before b, yet the entries follow the request b, a, b, with the repeated
  // track appearing twice.
  const auto twice = entries_from_graph(graph, "/lib", Ids{"b", "a", "b"});
  ASSERT_TRUE(twice.has_value()) << twice.error().message();
  std::vector<std::string> order;
  for (const auto& e : *twice) order.push_back(e.content_hash + "=" + e.path.string());
  EXPECT_EQ(order, (Ids{"b=/lib/b.mp3", "a=/lib/a.mp3", "b=/lib/b.mp3"}));
  // No ids is a valid request and gives an empty list, not an error.
  EXPECT_TRUE(entries_from_graph(graph, "/lib", Ids{})->empty());
}

TEST(EntriesFromGraph, PathsJoinTheTrackRootOrTheLibraryRoot) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> source_root;
    std::string expected;
  };
  // An empty source_root falls back to the library root just as a null one does. The rest follows
  // std::filesystem's join: an absolute path replaces the root, so "/src" with "/abs/e.mp3" gives
  // "/abs/e.mp3", and an empty path adds a separator, so "/src" becomes "/src/". A null path acts
  // like an empty one.
  const Case cases[] = {
      {"a/b.mp3", "/src", "/src/a/b.mp3"},
      {"c.mp3", "", "/lib/c.mp3"},
      {"d.mp3", std::nullopt, "/lib/d.mp3"},
      {"/abs/e.mp3", "/src", "/abs/e.mp3"},
      {"", "/src", "/src/"},
      {std::nullopt, std::nullopt, "/lib/"},
  };
  // These columns run in parallel: row i holds case i under the id "t" plus i, so a single load
  // serves all cases. The titles are all null, as they play no part in the paths.
  testing::TextCells ids, paths, roots;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ids.push_back("t" + std::to_string(i));
    paths.push_back(cases[i].path);
    roots.push_back(cases[i].source_root);
  }
  DirGraph graph;
  load_tracks(graph, {text_column("content_hash", ids), text_column("title", testing::TextCells(ids.size())),
                      text_column("path", paths), text_column("source_root", roots)});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].expected);
    const auto entries = entries_from_graph(graph, "/lib", Ids{*ids[i]});
    ASSERT_TRUE(entries.has_value()) << entries.error().message();
    // Compared as the native string, so the trailing slash of "/src/" has to be there exactly.
    EXPECT_EQ(entries->at(0).path.native(), cases[i].expected);
  }
}

TEST(EntriesFromGraph, FieldsOfEachKind) {
  struct Case {
    const char* name;
    graph::ColumnSpec duration;
    std::optional<std::string> artist;
    std::optional<std::string> title;
    PlaylistEntry expected;
  };
  // An integer duration is converted to float, but a text one is dropped even when it reads as a
  // number: "240" leaves the duration unset. Empty artist and title strings become absent values,
  // not empty ones. 245.5 has an exact float form, so comparing entries with == is reliable here.
  const Case cases[] = {
      {"float duration and tags", float_column("duration_sec", {245.5}), "Ann", "Dawn",
       {.content_hash = "h", .path = "/lib/x.mp3", .artist = "Ann", .title = "Dawn", .duration_sec = 245.5f}},
      {"integer duration", int_column("duration_sec", {240}), std::nullopt, std::nullopt,
       {.content_hash = "h", .path = "/lib/x.mp3", .duration_sec = 240.0f}},
      {"text duration, empty artist", text_column("duration_sec", {"240"}), "", "Dawn",
       {.content_hash = "h", .path = "/lib/x.mp3", .title = "Dawn"}},
      {"no duration, empty title", float_column("duration_sec", {std::nullopt}), "Ann", "",
       {.content_hash = "h", .path = "/lib/x.mp3", .artist = "Ann"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new graph per case is needed because the type of the duration column changes from case to
    // case.
    DirGraph graph;
    load_tracks(graph, {text_column("content_hash", {"h"}), text_column("title", {c.title}),
                        text_column("path", {"x.mp3"}), text_column("artist_name", {c.artist}), c.duration});
    const auto entries = entries_from_graph(graph, "/lib", Ids{"h"});
    ASSERT_TRUE(entries.has_value()) << entries.error().message();
    EXPECT_EQ(*entries, PlaylistEntries{c.expected});
  }
}

void load_cypher_tracks(DirGraph& graph) {
  load_tracks(graph, {text_column("content_hash", {"a", "b"}), text_column("title", {"Song A", "Song B"}),
                      text_column("path", {"a.mp3", "b.mp3"})});
}

TEST(EntriesFromCypher, TheIdColumnByNameNodeOrFirstRow) {
  DirGraph graph;
  load_cypher_tracks(graph);
  // In the second query the title comes first, so simply taking column one would look up "Song A"
  // and fail. The descending queries show that the order of rows decides, not that of the graph,
  // and UNWIND shows that repeated ids stay repeated. A label matching nothing gives no rows,
  // which is an empty playlist and not a missing column.
  const std::pair<const char*, Ids> cases[] = {
      {"MATCH (t:Track) RETURN t.content_hash AS ID ORDER BY ID DESC", {"b", "a"}},
      {"MATCH (t:Track) RETURN t.title, t.content_hash ORDER BY t.title", {"a", "b"}},
      {"MATCH (t:Track) RETURN t ORDER BY t.title", {"a", "b"}},
      {"MATCH (t:Track) RETURN t.title AS name, t AS track ORDER BY name DESC", {"b", "a"}},
      {"MATCH (t:Track) RETURN t.content_hash AS track_id ORDER BY track_id", {"a", "b"}},
      {"UNWIND ['b', 'b', 'a'] AS hash RETURN hash", {"b", "b", "a"}},
      {"MATCH (t:Nope) RETURN t", {}},
  };
  for (const auto& [query, ids] : cases) {
    SCOPED_TRACE(query);
    const auto entries = entries_from_cypher(graph, "/lib", query);
    ASSERT_TRUE(entries.has_value()) << entries.error().message();
    Ids found;
    for (const auto& e : *entries) found.push_back(e.content_hash);
    EXPECT_EQ(found, ids);
  }
  // Comparing the whole entry also shows that artist and duration, which this graph has no columns
  // for, stay unset.
  const auto titled = entries_from_cypher(graph, "/lib", "MATCH (t:Track {content_hash: 'b'}) RETURN t");
  ASSERT_TRUE(titled.has_value()) << titled.error().message();
  EXPECT_EQ(*titled, (PlaylistEntries{{.content_hash = "b", .path = "/lib/b.mp3", .title = "Song B"}}));
}

TEST(EntriesFromCypher, Refusals) {
  DirGraph graph;
  load_cypher_tracks(graph);
  // 'zz' names no track, so under the alias `a` its column is not accepted as ids; under the alias
  // `id` it is, and the value is then reported as not found. Column names are quoted in the
  // message with inner quotes escaped. Rows count from zero: in ['a', null] the first row is fine
  // and the null is row 1.
  const std::pair<const char*, const char*> cases[] = {
      {"RETURN 1 AS n",
       "playlist error: no Track id column in Cypher result (columns: [\"n\"]); RETURN a Track node (e.g. `RETURN t`) "
       "or its `t.content_hash`"},
      {"RETURN 'zz' AS a, 2 AS `say \"b\"`",
       "playlist error: no Track id column in Cypher result (columns: [\"a\", \"say \\\"b\\\"\"]); RETURN a Track "
       "node (e.g. `RETURN t`) or its `t.content_hash`"},
      {"RETURN null AS id",
       "playlist error: Cypher result row 0 has no Track id in the 'id' column (expected a Track node or a content-hash "
       "string)"},
      {"UNWIND ['a', null] AS x RETURN x",
       "playlist error: Cypher result row 1 has no Track id in the 'x' column (expected a Track node or a content-hash "
       "string)"},
      {"UNWIND ['a', 'zz', 'b', 'zz'] AS id RETURN id", "playlist error: 2 track id(s) not found in graph: [zz, zz]"},
  };
  for (const auto& [query, message] : cases) {
    SCOPED_TRACE(query);
    const auto entries = entries_from_cypher(graph, "/lib", query);
    ASSERT_FALSE(entries.has_value());
    EXPECT_EQ(entries.error().message(), message);
  }
  // A writing query and an incomplete one fail alike, while the query is run. The text after the
  // prefix is not pinned.
  for (const char* query : {"CREATE (:Track)", "MATCH (t:Track) RETURN"}) {
    const auto failed = entries_from_cypher(graph, "/lib", query);
    ASSERT_FALSE(failed.has_value()) << query;
    EXPECT_TRUE(failed.error().message().starts_with("graph error: cypher query failed: ")) << failed.error().message();
  }
}

}  // namespace
}  // namespace cadentia::playlist
