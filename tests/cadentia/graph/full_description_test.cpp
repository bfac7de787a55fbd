/*
 * Runs a twelve-track library through the whole chain of build, save, load and describe. The
 * description is then checked against the loaded graph itself, so the expected counts and type
 * names are read from it and not written down here.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cadentia/graph/build.hpp"
#include "cadentia/graph/graph_fixture.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"
#include "ombrel/graph/introspection/describe/describe.hpp"
#include "ombrel/graph/io/load_file.hpp"

namespace cadentia::graph {
namespace {

namespace describe = ombrel::graph::introspection::describe;
using ombrel::graph::dir_graph::DirGraph;

// Twelve tagged tracks by four artists on six albums, in three genres and four keys.
std::vector<record::AnalysisRecord> twelve_track_library() {
  const char* artists[] = {"Queen", "Björk", "Nina Simone", "Miles Davis"};
  const char* genres[] = {"Rock", "Electronic", "Jazz"};
  const char* keys[] = {"C major", "A minor", "F# major", "D minor"};
  std::vector<record::AnalysisRecord> records;
  for (unsigned n = 1; n <= 12; ++n) {
    // Artist and key both follow n % 4, so each artist keeps one key. Albums follow n % 6 and
    // cross artists: Album 1 holds track 1 by Björk and track 7 by Miles Davis.
    auto r = testing::track(n, artists[n % 4], fmt::format("Song {}", n));
    r.tags->album = fmt::format("Album {}", n % 6);
    r.tags->genre = genres[n % 3];
    r.tags->year = 1960 + 5 * n;
    r.analysis.key = keys[n % 4];
    // Stays within 1 to 10: track 9 gets 10 and track 10 gets 1.
    r.analysis.energy_level = static_cast<std::uint8_t>(n % 10 + 1);
    records.push_back(std::move(r));
  }
  return records;
}

std::size_t occurrences(const std::string& text, const std::string& marker) {
  std::size_t n = 0;
  // Resuming at at + 1 also counts overlapping matches.
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++n;
  return n;
}

TEST(FullDescription, BuiltMusicGraph) {
  const auto records = twelve_track_library();
  auto built = build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  ASSERT_TRUE(built.has_value()) << built.error().message();
  cadentia::testing::TempDir dir;
  const std::string path = (dir.path() / "music.omb").string();
  ASSERT_TRUE(save(*built, path).has_value());
  const auto loaded = ombrel::graph::io::load_file(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const DirGraph& graph = **loaded;

  // Pins the scale first, so a library grown past Small stops here and not at a puzzling marker
  // count below.
  ASSERT_EQ(describe::graph_scale(graph), describe::GraphScale::Small);
  const auto text = describe::compute_description(graph, describe::DescribeOptions{});
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_TRUE(text->starts_with(fmt::format("<graph ombrel_version=\"0.17.1\" nodes=\"{}\" edges=\"{}\">\n",
                                            graph.backend.node_count(), graph.backend.edge_count())))
      << *text;
  EXPECT_TRUE(text->ends_with("</graph>"));

  std::size_t core = 0;
  for (const std::string_view type : graph.type_indices.keys()) {
    // Types with a parent get no entry of their own at this level; the total after the loop
    // confirms it.
    if (graph.parent_types->contains(type)) continue;
    ++core;
    // The newline and four spaces tie the marker to one indentation depth, so the same tag nested
    // deeper is not counted.
    EXPECT_EQ(occurrences(*text, fmt::format("\n    <type name=\"{}\" ", type)), 1u) << type;
  }
  EXPECT_EQ(occurrences(*text, "\n    <type name=\""), core);

  const auto stats = ombrel::graph::introspection::compute_connection_type_stats(graph);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(stats.empty());
  for (const auto& record : stats) {
    // The closing quote after the count keeps a count of 1 from matching 12.
    EXPECT_EQ(occurrences(*text, fmt::format("\n    <conn type=\"{}\" count=\"{}\" ", record.connection_type,
                                             record.count)),
              1u)
        << record.connection_type;
  }
}

}  // namespace
}  // namespace cadentia::graph
