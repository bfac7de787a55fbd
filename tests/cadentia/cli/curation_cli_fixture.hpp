#pragma once
// A configured home whose graph is built from generated records, for the curation commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cadentia/graph/build.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "cadentia/graph/graph_fixture.hpp"

namespace cadentia::cli::testing {

// `count` tracks by as many artists on as many albums, each with an embedding.
inline std::vector<record::AnalysisRecord> curation_records(unsigned count) {
  std::vector<record::AnalysisRecord> out;
  for (unsigned n = 1; n <= count; ++n) {
    auto r = graph::testing::track(n, fmt::format("Artist {}", n), fmt::format("Song {}", n));
    r.tags->album = fmt::format("Album {}", n);
    r.analysis.embedding = std::vector<float>(48, 0.1f);
    r.analysis.embedding_version = 2;
    out.push_back(std::move(r));
  }
  return out;
}

class CurationHome : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path graph_path() const { return home() / "music.omb"; }
  std::filesystem::path playlists_dir() const { return home() / "playlists"; }

  // Builds the configured graph from `records`.
  void build(const std::vector<record::AnalysisRecord>& records) {
    auto built = graph::build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
    ASSERT_TRUE(built.has_value()) << built.error().message();
    std::filesystem::create_directories(home());
    const auto saved = graph::save(*built, graph_path().string());
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }

  cadentia::testing::TempDir dir_;
  cadentia::testing::ScopedEnv home_env_{"CADENTIA_HOME", (dir_.path() / "home").c_str()};
};

}  // namespace cadentia::cli::testing
