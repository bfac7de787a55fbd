/*
 * Builds music graphs from fixture records and checks their nodes, properties and relationships,
 * mostly through helpers that render them as text such as Int64(5). The main path goes from a list
 * of sources, with optional enrichment, to a graph that is saved, loaded and compared. Further
 * tests pin down which source wins for duplicates, that source order does not matter, which error
 * is reported first and that an interrupt stops the build. Exact counts are expected throughout,
 * so a change to the fixture or the mapping shows up in several tests.
 */
#include "cadentia/graph/build.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <map>

#include "cadentia/cli/interrupts.hpp"
#include "cadentia/graph/fingerprint.hpp"
#include "cadentia/graph/graph_dump.hpp"
#include "cadentia/graph/graph_fixture.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"

namespace cadentia::graph {
namespace {

using testing::counts;
using testing::dump;
using testing::find;
using testing::Node;
using testing::nodes_of;
using testing::text;
using testing::fixture_enrichment;
using testing::fixture_library;
using testing::track;

TEST(BuildGraph, FixtureSavesAndReloadsWithItsNodeKindsAndFingerprints) {
  const auto records = fixture_library();
  const auto enrichment = fixture_enrichment();
  auto graph = build_graph_from_sources({{"/lib", "scan-fp", records}}, &enrichment, "lib");
  ASSERT_TRUE(graph.has_value()) << graph.error().message();
  cadentia::testing::TempDir dir;
  const std::string path = (dir.path() / "music.omb").string();
  ASSERT_TRUE(save(*graph, path).has_value());
  const auto loaded = ombrel::graph::io::load_file(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();

  // Library, Key, EnergyLevel and TempoBand have the same counts when there are no sources at all;
  // the other kinds come from the records and the enrichment.
  const std::map<std::string, std::size_t> expected{
      {"Album", 2}, {"Artist", 3}, {"Decade", 4}, {"EnergyLevel", 10}, {"Genre", 5}, {"Key", 24},
      {"Library", 1}, {"Song", 1}, {"Source", 1}, {"TempoBand", 7}, {"Track", 5}};
  EXPECT_EQ(counts(**loaded), expected);
  EXPECT_EQ(dump(**loaded), dump(**graph)) << "the saved graph reloads unchanged";

  const auto nodes = nodes_of(**loaded);
  const auto fingerprint = *build_input_fingerprint(records);
  const Node& source = find(nodes, "Source", "/lib");
  EXPECT_EQ(source.properties.at("build_input_fingerprint"), text(fingerprint));
  EXPECT_EQ(source.properties.at("scan_fingerprint"), text("scan-fp"));
  EXPECT_EQ(source.properties.at("n_tracks"), "Int64(5)");
  const Node& library = find(nodes, "Library", "lib");
  // The library's print is made from pairs of root and source print, so it differs from the
  // source's own print even with a single source.
  EXPECT_EQ(library.properties.at("build_input_fingerprint"),
            text(combined_build_input_fingerprint({{"/lib", fingerprint}})));
  EXPECT_NE(library.properties.at("build_input_fingerprint"), source.properties.at("build_input_fingerprint"));
  EXPECT_EQ(library.properties.at("schema_version"), "Int64(3)");
  EXPECT_EQ(library.properties.at("n_tracks"), "Int64(5)");
  // The number of sources is stored only when several sources are given.
  EXPECT_FALSE(library.properties.contains("n_sources"));

  EXPECT_EQ(find(nodes, "EnergyLevel", "10").properties.at("level"), "Int64(10)");
  EXPECT_EQ(find(nodes, "Key", "C# minor").properties.at("camelot"), text("12A"));
  const Node& bjork = find(nodes, "Artist", "Björk");
  EXPECT_EQ(bjork.properties.at("n_tracks"), "Int64(2)");
  EXPECT_EQ(bjork.properties.at("lastfm_listeners"), "Int64(10)");
  EXPECT_FALSE(find(nodes, "Artist", "Queen").properties.contains("lastfm_listeners")) << "not fetched";
  // An album's id joins artist and title with a bar, which keeps equal titles by different artists
  // apart.
  EXPECT_EQ(find(nodes, "Album", "Björk|Post").properties.at("year"), "Int64(1995)");
  EXPECT_EQ(find(nodes, "Album", "Björk|Post").properties.at("lastfm_url"), text("https://last.fm/post"));
  // The last genre ends in the ordinary small sigma, not the word-final one; the two look alike
  // but are different ids.
  for (const char* genre : {"electronic", "rock", "trip-hop", "icelandic", "οδοσ"}) find(nodes, "Genre", genre);
  for (const char* decade : {"1980s", "1990s", "1970s", "2010s"}) find(nodes, "Decade", decade);

  // A rebuild check can compare prints only if they follow the analysis values, so a bpm changed
  // by 1 must give a new print.
  auto changed = records;
  changed[0].analysis.bpm += 1.0f;
  EXPECT_NE(*build_input_fingerprint(changed), fingerprint) << "a changed record no longer matches its Source node";
}

TEST(BuildGraph, BaseRelationshipsOfTheFixture) {
  const auto records = fixture_library();
  auto graph = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  ASSERT_TRUE(graph.has_value()) << graph.error().message();
  const auto kinds = testing::relationship_kinds(**graph);
  // BY_ARTIST starts from tracks and from albums, as the lines checked below show. The 72
  // CAMELOT_ADJACENT edges over 24 keys come to three for each key on average. IN_GENRE is 3 here,
  // without enrichment, against 7 in the golden test, which has it.
  const std::map<std::string, std::size_t> expected{{"AT_ENERGY", 2}, {"BY_ARTIST", 7}, {"CAMELOT_ADJACENT", 72}, {"FROM_DECADE", 4},
                                                    {"FROM_SOURCE", 5}, {"IN_GENRE", 3}, {"IN_KEY", 2},
                                                    {"IN_TEMPO_BAND", 5}, {"ON_ALBUM", 3}, {"VERSION_OF", 2}};
  EXPECT_EQ(kinds, expected);
  const auto lines = dump(**graph);
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("edge " + text(testing::content_hash(2)) + " -FROM_DECADE-> " + text("1980s")));
  EXPECT_TRUE(has("edge " + text(testing::content_hash(5)) + " -BY_ARTIST-> " + text("Unknown Artist")));
  EXPECT_TRUE(has("edge " + text("Björk|Post") + " -BY_ARTIST-> " + text("Björk")));
  EXPECT_TRUE(has("edge " + text(testing::content_hash(1)) + " -IN_GENRE-> " + text("electronic")));
  const auto nodes = nodes_of(**graph);
  // A value that was not given leaves no property at all, so readers must test for the key instead
  // of expecting an empty text.
  EXPECT_FALSE(find(nodes, "Source", "/lib").properties.contains("scan_fingerprint"));
  EXPECT_FALSE(find(nodes, "Artist", "Björk").properties.contains("lastfm_listeners")) << "no enrichment, no column";
  EXPECT_FALSE(find(nodes, "Track", testing::content_hash(1)).properties.contains("mbid"));
}

// Sources are taken in root order, /a, /b, /z, whatever the order of the list, and a track belongs
// to the first source that has it. So /a gets 3 tracks, /b gets 2 of its 3, and /z, which holds
// only copies, gets 0 but keeps its node.
TEST(BuildGraph, DuplicateRootsAndRecordsTakeTheFirstSourceInRootOrder) {
  const auto records = fixture_library();
  std::vector<record::AnalysisRecord> first(records.begin(), records.begin() + 3);
  std::vector<record::AnalysisRecord> second(records.begin() + 2, records.end());
  // The shared record differs only in its path, so the two copies have the same content hash but
  // are not equal.
  second[0].source.path = "elsewhere.mp3";
  const std::vector<record::AnalysisRecord> copies(records.begin(), records.begin() + 2);
  auto graph = build_graph_from_sources(
      {{"/z", std::nullopt, copies}, {"/b", "fp-b2", second}, {"/a", std::nullopt, first}, {"/b", "fp-b1", {}}},
      nullptr, "ignored");
  ASSERT_TRUE(graph.has_value()) << graph.error().message();
  const auto nodes = nodes_of(**graph);
  EXPECT_EQ(counts(**graph).at("Source"), 3u);
  EXPECT_EQ(counts(**graph).at("Track"), 5u);
  EXPECT_EQ(find(nodes, "Source", "/a").properties.at("n_tracks"), "Int64(3)");
  EXPECT_EQ(find(nodes, "Source", "/b").properties.at("n_tracks"), "Int64(2)");
  // Of two entries with the same root, the one listed first is used; the later one, with no
  // records, is ignored.
  EXPECT_EQ(find(nodes, "Source", "/b").properties.at("scan_fingerprint"), text("fp-b2"));
  // The print covers all three records passed for /b, including the one whose track went to /a.
  EXPECT_EQ(find(nodes, "Source", "/b").properties.at("build_input_fingerprint"),
            text(*build_input_fingerprint(second)));
  EXPECT_EQ(find(nodes, "Source", "/z").properties.at("n_tracks"), "Int64(0)");
  EXPECT_FALSE(find(nodes, "Source", "/a").properties.contains("scan_fingerprint"));
  EXPECT_EQ(find(nodes, "Track", testing::content_hash(3)).properties.at("source_root"), text("/a"));
  // With several sources the library gets a fixed name and the one passed in is not used.
  const Node& library = find(nodes, "Library", "multi-source");
  // This counts the entries passed in, the repeated root included, so it is 4 beside three Source
  // nodes.
  EXPECT_EQ(library.properties.at("n_sources"), "Int64(4)");
  const auto fp = [&](const char* root) {
    return find(nodes, "Source", root).properties.at("build_input_fingerprint");
  };
  EXPECT_NE(fp("/a"), fp("/z"));
}

// The first two builds differ only in the order of the sources; the third repeats the first, to
// catch output that varies between runs on equal input.
TEST(BuildGraph, IsDeterministicAndIndependentOfSourceOrder) {
  const auto records = fixture_library();
  const std::vector<record::AnalysisRecord> a(records.begin(), records.begin() + 2);
  std::vector<record::AnalysisRecord> b(records.begin() + 2, records.end());
  std::reverse(b.begin(), b.end());
  const auto enrichment = fixture_enrichment();
  auto one = build_graph_from_sources({{"/a", "x", a}, {"/b", std::nullopt, b}}, &enrichment, "lib");
  auto two = build_graph_from_sources({{"/b", std::nullopt, b}, {"/a", "x", a}}, &enrichment, "lib");
  auto again = build_graph_from_sources({{"/a", "x", a}, {"/b", std::nullopt, b}}, &enrichment, "lib");
  ASSERT_TRUE(one && two && again);
  EXPECT_EQ(dump(**one), dump(**two));
  EXPECT_EQ(dump(**one), dump(**again));
}

TEST(BuildGraph, AnEmptySourceListGivesTheFixedKinds) {
  auto graph = build_graph_from_sources({}, nullptr, "empty");
  ASSERT_TRUE(graph.has_value()) << graph.error().message();
  const std::map<std::string, std::size_t> expected{{"EnergyLevel", 10}, {"Key", 24}, {"Library", 1}, {"TempoBand", 7}};
  EXPECT_EQ(counts(**graph), expected);
  const auto nodes = nodes_of(**graph);
  const Node& library = find(nodes, "Library", "empty");
  EXPECT_EQ(library.properties.at("n_tracks"), "Int64(0)");
  EXPECT_EQ(library.properties.at("build_input_fingerprint"), text(combined_build_input_fingerprint({})));
  // This is the threshold when no record has an embedding; the golden test shows one derived from
  // the data.
  EXPECT_EQ(library.properties.at("style_threshold"), "Float64(0.55)");
}

TEST(BuildGraph, AKeyOrEnergyLevelWithoutANodeFailsTheBuild) {
  auto records = fixture_library();
  // Db major is not among the key ids, and energy 11 lies outside the ten levels. Each leaves one
  // edge without an endpoint, hence the 2 in the message. The build fails instead of dropping such
  // edges.
  records[0].analysis.key = "Db major";
  records[1].analysis.energy_level = 11;
  const auto failed = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "graph error: 2 edge(s) referenced a missing endpoint — a mapping bug");

  records = fixture_library();
  // JSON has no infinity, so the record cannot be rendered for its fingerprint, and the build
  // passes on the record's own error.
  records[2].analysis.loudness_lufs = std::numeric_limits<float>::infinity();
  const auto unrenderable = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  ASSERT_FALSE(unrenderable.has_value());
  EXPECT_EQ(unrenderable.error().message(), records[2].to_json_pretty().error().message());

  // The fingerprint of the first source in root order fails first, before any later step.
  auto first = fixture_library();
  first[1].analysis.loudness_lufs = std::numeric_limits<float>::infinity();
  first[0].analysis.key = "Db major";
  auto second = fixture_library();
  second[3].analysis.bpm = std::numeric_limits<float>::quiet_NaN();
  // The list names /b first, but /a comes first in root order. Its unrenderable record must win
  // over the NaN in /b and over its own bad key, which would only fail when edges are made.
  const auto both = build_graph_from_sources({{"/b", std::nullopt, second}, {"/a", std::nullopt, first}}, nullptr, "lib");
  ASSERT_FALSE(both.has_value());
  // If both records gave the same message, the last check could not tell which one was reported.
  ASSERT_NE(first[1].to_json_pretty().error().message(), second[3].to_json_pretty().error().message());
  EXPECT_EQ(both.error().message(), first[1].to_json_pretty().error().message());
}

// The first build only counts the step boundaries. The loop then repeats the build once for each,
// interrupting at the first, the second and so on, so a newly added check is covered without
// changing the test.
TEST(BuildGraph, AnInterruptBetweenStepsStopsTheBuild) {
  const auto records = fixture_library();
  std::size_t checks = 0;
  const auto counted = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib", [&] {
    ++checks;
    return false;
  });
  ASSERT_TRUE(counted.has_value());
  ASSERT_GE(checks, 3u);
  for (std::size_t at = 1; at <= checks; ++at) {
    SCOPED_TRACE(at);
    // A guard must exist before the signal is raised, since the default action of SIGINT ends the
    // process. Each round needs its own, because an interrupt left over from the round before
    // would stop the build at its first check.
    const cli::InterruptGuard guard;
    std::size_t seen = 0;
    // Ctrl-C arrives from inside the build, at its `at`-th step boundary.
    const auto stopped = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib", [&] {
      // The call returns only after the signal handler has run, so the check on the next line
      // already sees the interrupt.
      if (++seen == at) ::raise(SIGINT);
      return cli::interrupted();
    });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().message(), "graph error: build cancelled");
    // The callback is not asked again once it has reported an interrupt.
    EXPECT_EQ(seen, at);
  }
}

// The byte ff cannot occur in UTF-8. The path is refused, and the message shows the replacement
// character, bytes ef bf bd, in its place so that the text itself stays valid.
TEST(SaveGraph, ANonUtf8PathIsRefused) {
  auto graph = build_graph_from_sources({}, nullptr, "x");
  ASSERT_TRUE(graph.has_value());
  const auto refused = save(*graph, "/tmp/bad\xff.omb");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "graph error: non-UTF-8 path: /tmp/bad\xef\xbf\xbd.omb");
}

}  // namespace
}  // namespace cadentia::graph

namespace cadentia::graph {
namespace {

// Trailing slashes and a trailing dot are ignored, but a root that ends in two dots has no usable
// last component and is returned whole, as are the bare slash and the bare dot.
TEST(LibraryName, TheLastNormalComponentElseTheWholeRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"/music", "music"}, {"/music/", "music"}, {"/music/.", "music"}, {"music", "music"},
      {"/", "/"},          {".", "."},           {"/a/..", "/a/.."},    {"/a/b//", "b"},
  };
  for (const auto& [root, name] : cases) EXPECT_EQ(library_name(root), name) << root;
  EXPECT_EQ(library_name("/lib/\xff"), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace cadentia::graph

namespace cadentia::graph {
namespace {

TEST(BuildGraph, GoldenSummaryOfTheEmbeddedFixture) {
  auto records = testing::fixture_library();
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Records 0, 2 and 4 share one vector, and 1 and 3 share another close to it, so all five
    // tracks end up similar and in one style.
    records[i].analysis.embedding = std::vector<float>(48, 0.1f + 0.01f * static_cast<float>(i % 2));
    records[i].analysis.embedding_version = 2;
  }
  const auto enrichment = testing::fixture_enrichment();
  auto graph = build_graph_from_sources({{"/lib", std::nullopt, records}}, &enrichment, "lib");
  ASSERT_TRUE(graph.has_value()) << graph.error().message();
  const std::map<std::string, std::size_t> nodes{
      {"Album", 2},   {"Artist", 3}, {"Decade", 4}, {"EnergyLevel", 10}, {"Genre", 5},      {"Key", 24},
      {"Library", 1}, {"Song", 1},   {"Source", 1}, {"Style", 1},        {"TempoBand", 7}, {"Track", 5}};
  EXPECT_EQ(testing::counts(**graph), nodes);
  // The 20 SIMILAR_TO edges are 5 tracks times 4 others, so each ordered pair is linked. Compared
  // with the fixture without embeddings, only SIMILAR_TO and IN_STYLE are new kinds.
  const std::map<std::string, std::size_t> relationships{
      {"AT_ENERGY", 2},  {"BY_ARTIST", 7},     {"CAMELOT_ADJACENT", 72}, {"FROM_DECADE", 4},
      {"FROM_SOURCE", 5}, {"IN_GENRE", 7},     {"IN_KEY", 2},            {"IN_STYLE", 5},
      {"IN_TEMPO_BAND", 5}, {"ON_ALBUM", 3},   {"SIMILAR_TO", 20},       {"VERSION_OF", 2}};
  EXPECT_EQ(testing::relationship_kinds(**graph), relationships);
  const auto nodes_list = testing::nodes_of(**graph);
  // The score is computed in 32 bits and stored in 64, which is where the long tail of digits
  // comes from; a score computed in 64 bits would print differently.
  EXPECT_EQ(testing::find(nodes_list, "Library", "lib").properties.at("style_threshold"), "Float64(0.9736841917037964)")
      << "the loosest cut-off within the cap of 5, a widened 32-bit score";
}

}  // namespace
}  // namespace cadentia::graph
