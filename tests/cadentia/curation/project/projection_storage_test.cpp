/*
 * Checks that the projection gives the same candidates however a graph is stored. One test builds
 * a reference graph, takes its projection as the expected result, and compares it with those of a
 * mapped file, a written copy and a disk graph. The other takes a snapshot, writes the same cells
 * into a memory graph, a copy and a mapped graph, and compares each result with the snapshot
 * changed by hand. Both need the reference taken before anything is written to the graph it comes
 * from.
 */
#include <filesystem>
#include <map>
#include <memory>
#include <variant>

#include <gtest/gtest.h>

#include "cadentia/curation/project/project_tracks.hpp"
#include "cadentia/graph/build.hpp"
#include "cadentia/graph/graph_fixture.hpp"
#include "graph_copies.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace cadentia::curation::project {
namespace {

using namespace cadentia::curation::testing;

// Sends the graph through a file and opens it again in Mapped mode. The messages are streamed only
// when an assertion fails, so error() is not called on a success. A failed load gives null, which
// callers check before they use the graph.
SharedGraph mapped_load(SharedGraph built, const std::filesystem::path& file) {
  const auto saved = graph::save(built, file.string());
  EXPECT_TRUE(saved.has_value()) << saved.error().message();
  ombrel::graph::io::LoadOptions options;
  options.storage = ombrel::graph::storage::StorageMode::Mapped;
  auto loaded = ombrel::graph::io::load_file_with(file, options);
  EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
  return loaded.value_or(nullptr);
}

// A copy-on-write copy with a property written to one of its Library nodes.
SharedGraph written_fork(const DirGraph& built) {
  auto copy = built.clone();
  EXPECT_TRUE(copy.has_value());
  auto fork = std::make_shared<DirGraph>(std::move(*copy));
  const auto note = fork->interner.get_or_intern("note");
  EXPECT_TRUE(note.has_value());
  // A Library node is written so that the copy has a change of its own while the tracks stay as
  // built, and its projection must still equal the original's. The call to front() needs at least
  // one such node.
  const std::uint32_t library = fork->type_indices.get("Library")->to_vec().front();
  EXPECT_TRUE(fork->backend.set_node_property(library, *note, Value::string("unrelated")));
  return fork;
}

TEST(Projection, AcrossStorages) {
  auto records = graph::testing::fixture_library();
  // The last record is not given a vector here; the others get 48 values.
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    auto& embedding = records[i].analysis.embedding.emplace(48);
    // The values depend on the record as well as the position: record 0 holds 0.5 throughout,
    // record 2 repeats 0.5, 0.502, 0.504. A vector read from the wrong track would therefore
    // differ.
    for (std::size_t j = 0; j < embedding.size(); ++j) embedding[j] = 0.5f + 0.001f * static_cast<float>(i * (j % 3));
  }
  const auto enrichment = graph::testing::fixture_enrichment();
  auto built = graph::build_graph_from_sources({{"/lib", std::nullopt, records}}, &enrichment, "lib");
  ASSERT_TRUE(built.has_value()) << built.error().message();
  const auto expected = project_tracks(**built);
  ASSERT_TRUE(expected.has_value()) << expected.error().message();
  ASSERT_EQ(expected->size(), records.size());
  // Two projections that both miss a field would compare equal, so the reference must first show
  // that embeddings, genres, decades, song keys, styles and an MBID artist key do occur.
  const auto has = [&](auto field) { return std::ranges::any_of(*expected, field); };
  ASSERT_TRUE(has([](const TrackCandidate& c) { return c.embedding.has_value(); }));
  ASSERT_TRUE(has([](const TrackCandidate& c) { return !c.genres.empty() && !c.decades.empty(); }));
  ASSERT_TRUE(has([](const TrackCandidate& c) { return c.song_key.has_value(); }));
  ASSERT_TRUE(has([](const TrackCandidate& c) { return !c.styles.empty(); }));
  ASSERT_TRUE(has([](const TrackCandidate& c) { return c.artist_key == "artist-mbid"; }));

  // Declared before the graphs loaded from it, so it is destroyed after them.
  const ombrel::graph::storage::testing::TempDir dir;
  const SharedGraph fork = written_fork(**built);
  // The storage kind of each graph is asserted, since a graph that fell back to plain memory would
  // pass the comparison without testing its own storage.
  ASSERT_TRUE(std::holds_alternative<ombrel::graph::storage::backend::ForkedGraph>(fork->backend.storage()));
  const SharedGraph disk = disk_round_trip(**built, dir / "disk");
  ASSERT_NE(disk, nullptr);
  ASSERT_NE(disk->backend.disk(), nullptr);
  const SharedGraph mapped = mapped_load(*built, dir / "lib.omb");
  ASSERT_NE(mapped, nullptr);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<ombrel::graph::storage::backend::MappedGraph>>(mapped->backend.storage()));
  for (const auto& [name, graph] : {std::pair{"mapped", mapped}, {"fork", fork}, {"disk", disk}}) {
    SCOPED_TRACE(name);
    const auto candidates = project_tracks(*graph);
    ASSERT_TRUE(candidates.has_value()) << candidates.error().message();
    ASSERT_EQ(candidates->size(), expected->size());
    // Comparing by position also checks that the order of the candidates does not depend on the
    // storage.
    for (std::size_t i = 0; i < expected->size(); ++i) EXPECT_EQ((*candidates)[i], (*expected)[i]) << i;
  }
}

// Cells written after a build are read as written, whether the store's own columns decide them
// (memory), a mapped base lies below them (mapped), or the store is a copy (fork): a Null write
// removes the value, one of another kind turns the column mixed, and one in a column that held
// no value on any track is seen.
TEST(Projection, ReadsCellsWrittenAfterTheBuild) {
  auto built = graph::build_graph_from_sources({{"/lib", std::nullopt, graph::testing::fixture_library()}}, nullptr, "lib");
  ASSERT_TRUE(built.has_value()) << built.error().message();
  // The snapshot, the clone and the saved file all come before the loop, whose first round writes
  // into the built graph itself.
  const auto before = candidate_map(**built);
  ASSERT_TRUE(before.has_value()) << before.error().message();
  const ombrel::graph::storage::testing::TempDir dir;
  auto copy = (*built)->clone();
  ASSERT_TRUE(copy.has_value());
  const SharedGraph fork = std::make_shared<DirGraph>(std::move(*copy));
  const SharedGraph mapped = mapped_load(*built, dir / "lib.omb");
  ASSERT_NE(mapped, nullptr);
  struct Write {
    std::size_t track;
    const char* property;
    Value value;
  };
  // Tracks 0 to 3 get one write and track 4 gets two. A text in energy and an integer in camelot
  // are of the wrong kind and read as no value, while the integer 3 in energy reads as 3.0.
  const Write writes[] = {{0, "energy", Value::null()},
                          {1, "quality_tier", Value::string("written later")},
                          {2, "energy", Value::string("loud")},
                          {3, "energy", Value::int64(3)},
                          {4, "camelot", Value::int64(8)},
                          {4, "aggression_harshness", Value::float64(0.25)}};
  for (const auto& [name, graph] : {std::pair{"memory", *built}, {"fork", fork}, {"mapped", mapped}}) {
    SCOPED_TRACE(name);
    const auto tracks = graph->type_indices.get("Track")->to_vec();
    ASSERT_GE(tracks.size(), 5u);
    // Write::track counts in type index order, but candidates are looked up by hash, so the hashes
    // of the first five tracks tie the two together.
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < 5; ++i) {
      hashes.emplace_back(graph->backend.get_node_id(tracks[i])->as_string());  // the builder's id is the hash
    }
    for (const Write& write : writes) {
      const auto key = graph->interner.get_or_intern(write.property);
      ASSERT_TRUE(key.has_value());
      ASSERT_TRUE(graph->backend.set_node_property(tracks[write.track], *key, write.value));
    }
    const auto after = candidate_map(*graph);
    ASSERT_TRUE(after.has_value()) << after.error().message();
    // Returns a copy, so that an expectation can be edited without touching the snapshot. A
    // missing hash is recorded as a failure and gives a default candidate instead of a null
    // dereference.
    const auto candidate = [&](const CandidateMap& map, std::size_t i) {
      const TrackCandidate* found = map.find(hashes[i]);
      EXPECT_NE(found, nullptr) << hashes[i];
      return found != nullptr ? *found : TrackCandidate{};
    };
    // Each expectation is the earlier candidate with just the written fields changed, so a write
    // that disturbed another field would show too.
    auto expected = candidate(*before, 0);
    expected.energy = std::nullopt;
    EXPECT_EQ(candidate(*after, 0), expected);
    expected = candidate(*before, 1);
    expected.quality_tier = "written later";
    EXPECT_EQ(candidate(*after, 1), expected);
    expected = candidate(*before, 2);
    expected.energy = std::nullopt;
    EXPECT_EQ(candidate(*after, 2), expected);
    expected = candidate(*before, 3);
    expected.energy = 3.0;
    EXPECT_EQ(candidate(*after, 3), expected);
    expected = candidate(*before, 4);
    expected.camelot = std::nullopt;
    // The next two changes assume evidence that was empty before the write.
    ASSERT_EQ(expected.aggression, types::AggressionEvidence{}) << "the fixture has no aggression analysis";
    expected.aggression.harshness = 0.25;
    // One stored number is enough to leave the missing state, and without a model id the evidence
    // counts as coming from an incompatible model.
    expected.aggression.status = types::AggressionStatus::kIncompatibleModel;
    EXPECT_EQ(candidate(*after, 4), expected);
  }
}

}  // namespace
}  // namespace cadentia::curation::project
