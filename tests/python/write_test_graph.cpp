// Writes the graph file the Python tests read: a library of generated tracks built as a scan
// would build it, its files under the given root as "music/{nnnnn} track.mp3".
//
//   write_test_graph OUT.omb LIBRARY_ROOT TRACKS [--no-fingerprint] [--one-style] [--one-artist]
//
// With --no-fingerprint the Library node keeps no build input fingerprint; with --one-style every
// track is of the middle style, as a library of one artist's kindred records is; with
// --one-artist every track is by "Artist 0".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/graph/build.hpp"
#include "cadentia/graph/graph_fixture.hpp"
#include "cadentia/graph/node_tables.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace {

using cadentia::record::AnalysisRecord;

struct Shape {
  bool one_style = false;
  bool one_artist = false;
};

// Tracks by count/8 artists (or one) on count/4 albums in twelve styles: a style's tracks lie close in
// embedding, tempo and energy; two in three carry aggression evidence; none has a popularity.
std::vector<AnalysisRecord> library_records(unsigned count, Shape shape) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<std::vector<float>> styles(12, std::vector<float>(48));
  for (auto& style : styles) {
    for (float& v : style) v = unit(rng);
  }
  std::vector<AnalysisRecord> records;
  for (unsigned n = 0; n < count; ++n) {
    const std::size_t style_of = shape.one_style ? styles.size() / 2 : n % styles.size();
    const auto& style = styles[style_of];
    const float lift = static_cast<float>(style_of) / static_cast<float>(styles.size());
    auto r = cadentia::graph::testing::track(n, fmt::format("Artist {}", shape.one_artist ? 0 : n % (count / 8 + 1)),
                                             fmt::format("Title {}", n), fmt::format("music/{:05} track.mp3", n));
    r.tags->album = fmt::format("Album {}", n % (count / 4 + 1));
    r.tags->genre = fmt::format("Genre {}", n % 5);
    r.tags->year = 1965 + n % 55;
    auto& a = r.analysis;
    a.duration_sec = 120.0f + 240.0f * unit(rng);
    a.bpm = 80.0f + 60.0f * lift + 8.0f * unit(rng);
    a.energy = 0.2f + 0.6f * lift + 0.1f * unit(rng);
    a.energy_level = static_cast<std::uint8_t>(1 + n % 10);
    a.valence = unit(rng);
    a.dissonance = unit(rng);
    a.vocalness = unit(rng);
    a.key = std::string(cadentia::graph::KEY_TABLE[n % 24].name);
    a.embedding.emplace(48);
    for (std::size_t i = 0; i < 48; ++i) (*a.embedding)[i] = style[i] + 0.05f * unit(rng);
    a.embedding_version = 2;
    if (n % 3 != 0) {
      a.provenance.aggression_model_id = std::string(cadentia::curation::project::kSupportedAggressionModel);
      a.aggression_score = unit(rng);
      a.aggression_confidence = a.aggression_forcefulness = a.aggression_harshness = unit(rng);
      a.aggression_tension = a.aggression_rhythm = unit(rng);
    }
    records.push_back(std::move(r));
  }
  return records;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "write_test_graph: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    return fail("usage: write_test_graph OUT.omb LIBRARY_ROOT TRACKS [--no-fingerprint] [--one-style] [--one-artist]");
  }
  const std::vector<std::string_view> flags(argv + 4, argv + argc);
  const auto flagged = [&](std::string_view flag) { return std::ranges::find(flags, flag) != flags.end(); };
  const auto records =
      library_records(static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)),
                      Shape{flagged("--one-style"), flagged("--one-artist")});
  auto graph = cadentia::graph::build_graph_from_sources({{argv[2], std::nullopt, records}}, nullptr, "library");
  if (!graph) return fail(graph.error().message());
  if (flagged("--no-fingerprint")) {
    const auto key = ombrel::graph::storage::InternedKey::from_name("build_input_fingerprint");
    for (const std::uint32_t node : (*graph)->type_indices.get("Library")->to_vec()) {
      (void)(*graph)->backend.remove_node_property(node, key);
    }
  }
  if (auto saved = cadentia::graph::save(*graph, argv[1]); !saved) return fail(saved.error().message());
  return 0;
}
