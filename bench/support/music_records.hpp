#pragma once
// Analysis records shaped like a three-minute track's, with distinct embeddings around a few
// hundred styles: the library the build, status and curation benchmarks start from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cadentia/graph/build.hpp"
#include "cadentia/graph/node_tables.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "random_tracks.hpp"

namespace bench_support {

inline cadentia::record::AnalysisRecord sized_record(std::size_t n, std::vector<float> embedding) {
  cadentia::record::AnalysisRecord r;
  r.source = {fmt::format("{:064x}", n * 2654435761u), "mp3-audio-v1", fmt::format("Artist {}/{:05}.mp3", n % 500, n),
              5'000'000 + n, "mp3"};
  r.tags.emplace();
  r.tags->artist = fmt::format("Artist {}", n % 500);
  r.tags->title = fmt::format("Title {}", n % 7000);
  r.tags->album = fmt::format("Album {}", n % 1500);
  r.tags->genre = fmt::format("Genre {}", n % 40);
  r.tags->year = 1960 + static_cast<std::uint32_t>(n % 60);
  auto& a = r.analysis;
  a.provenance = {6, 22050, 512, "playlist", {}, {}, "tymbra-vocalness-v2", {}};
  a.duration_sec = 180.0f + static_cast<float>(n % 60);
  a.bpm = 60.0f + static_cast<float>(n % 120);
  a.bpm_raw = a.bpm;
  a.bpm_confidence = static_cast<float>(n % 100) / 100.0f;
  a.spectral_centroid_mean = 1500.0f + static_cast<float>(n % 300);
  a.onset_density = 2.0f + static_cast<float>(n % 10) / 10.0f;
  for (std::size_t i = 0; i < 360; ++i) a.beats.push_back(i * 43);
  for (std::size_t i = 0; i < 900; ++i) a.onset_frames.push_back(i * 17);
  a.loudness_curve = std::vector<float>(180, -14.25f);
  a.energy_curve = std::vector<float>(360, 0.5f);
  a.tempo_curve = std::vector<float>(180, 120.5f);
  a.chord_events = std::vector<cadentia::record::ChordEventDto>(90, {"C:maj", 1.5f, 3.25f});
  a.segments = std::vector<cadentia::record::SegmentEventDto>(12);
  a.key = std::string(cadentia::graph::KEY_TABLE[n % 24].name);
  a.energy_level = static_cast<std::uint8_t>(1 + n % 10);
  a.dissonance = 0.3f;
  a.energy = 0.6f;
  a.embedding = std::move(embedding);
  a.embedding_version = 2;
  a.mfcc_mean = std::vector<float>(13, -3.5f);
  return r;
}

// `count` records whose 48-value embeddings lie around `styles` styles; the same every run.
inline std::vector<cadentia::record::AnalysisRecord> make_records(std::size_t count, std::size_t styles) {
  std::mt19937 rng(17);
  const StyleEmbeddings centres(48, styles, rng);
  std::vector<cadentia::record::AnalysisRecord> out;
  for (std::size_t n = 0; n < count; ++n) {
    std::vector<float> embedding(48);
    centres.draw(rng, embedding);
    out.push_back(sized_record(n, std::move(embedding)));
  }
  return out;
}

// The graph the build makes from make_records(count, styles), as a library at "/lib"; aborts
// when the build fails.
inline std::shared_ptr<ombrel::graph::dir_graph::DirGraph> built_records_graph(std::size_t count, std::size_t styles) {
  const auto records = make_records(count, styles);
  auto built = cadentia::graph::build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  if (!built) std::abort();
  return std::move(*built);
}

}  // namespace bench_support
