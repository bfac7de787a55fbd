/*
 * Builds small HNSW indexes over random vectors, encodes them into a payload, drops them from
 * their stores and decodes the payload into the same graph. The vectors stay in the stores
 * throughout, so a decode only has to bring back the indexes and their freshness. Damage inside
 * one index costs that index alone, while a wrong envelope or length costs the whole section.
 * Encoding has to come before the drop, since stores without an index are not written.
 */
#include "ombrel/graph/io/vector_index_section.hpp"

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ombrel/graph/algorithms/hnsw_builder.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::io {
namespace {

using algorithms::DistanceMetric;
using algorithms::HnswIndex;
using schema::EmbeddingStore;
using Floats = std::vector<float>;
using ByteVector = std::vector<std::uint8_t>;

// Slots run from 0 to 59, so this value doubles as the first slot number past the end in the
// damage cases.
constexpr std::uint32_t kVectors = 60;

// The fixed seed drives both the vectors and the index build, which keeps a failure repeatable.
// The local shared pointer ends with the call, leaving the graph as the holder of the store, and
// the returned reference is valid as long as the graph keeps that store.
EmbeddingStore& add_indexed_store(dir_graph::DirGraph& graph, const std::string& type, const std::string& property,
                                  std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto store = std::make_shared<EmbeddingStore>(EmbeddingStore::with_metric(3, "cosine"));
  for (std::uint32_t node = 0; node < kVectors; ++node) {
    Floats v(3);
    for (float& x : v) x = std::uniform_real_distribution<float>(-1, 1)(rng);
    EXPECT_TRUE(store->set_embedding(node, v));
  }
  algorithms::testing::attach(*store, algorithms::testing::build_hnsw(*store, DistanceMetric::Cosine, 4, 16, seed));
  graph.embeddings[{type, property}] = store;
  return *store;
}

// Drops every index of the graph, so that a decode shows what it restores.
void drop_all(dir_graph::DirGraph& graph) {
  for (auto& [key, store] : graph.embeddings) store->drop_index();
}

// Gives null when the store has no index, but the store itself must exist. The result shares
// ownership, so an index fetched before drop_all can still be compared and searched afterwards.
std::shared_ptr<const HnswIndex> index_of(const dir_graph::DirGraph& graph, const std::string& type,
                                          const std::string& property) {
  const auto read = graph.embedding_store(type, property)->read_index();
  return read ? read->index : nullptr;
}

// Compares the build state, seed and draws included, as well as the layers, so an index that
// merely searches alike does not pass. Expectations are non-fatal, so one run reports every field
// that differs.
void expect_same(const HnswIndex& a, const HnswIndex& b) {
  EXPECT_EQ(a.m, b.m);
  EXPECT_EQ(a.ef_construction, b.ef_construction);
  EXPECT_EQ(a.ef_search, b.ef_search);
  EXPECT_EQ(a.metric, b.metric);
  EXPECT_EQ(a.dimension, b.dimension);
  EXPECT_EQ(a.len, b.len);
  EXPECT_EQ(a.levels, b.levels);
  EXPECT_EQ(a.neighbors, b.neighbors);
  EXPECT_EQ(a.entry_point, b.entry_point);
  EXPECT_EQ(a.max_level, b.max_level);
  EXPECT_EQ(a.seed, b.seed);
  EXPECT_EQ(a.draws, b.draws);
}

TEST(VectorIndexSection, RoundTripsIndexesAndTheirFreshness) {
  dir_graph::DirGraph graph;
  // The outer result says whether encoding worked; an empty optional inside it means there was
  // nothing to save.
  EXPECT_EQ(*encode_vector_indexes(graph), std::nullopt);
  graph.embeddings[{"Album", "plain"}] = std::make_shared<EmbeddingStore>(EmbeddingStore::with_metric(3, "cosine"));
  EXPECT_EQ(*encode_vector_indexes(graph), std::nullopt);  // stores without an index are not saved

  add_indexed_store(graph, "Track", "similarity", 1);
  EmbeddingStore& artist = add_indexed_store(graph, "Artist", "bio_emb", 2);
  // Marked in descending order, so the {3, 7} expected after the decode also shows that the
  // persisted list is ascending.
  artist.freshness_mut().mark(7);
  artist.freshness_mut().mark(3);
  const auto before_track = index_of(graph, "Track", "similarity");
  const auto before_artist = index_of(graph, "Artist", "bio_emb");
  const auto payload = encode_vector_indexes(graph);
  ASSERT_TRUE(payload && *payload);
  EXPECT_EQ(std::string((*payload)->begin(), (*payload)->begin() + 8), "OMBVIDX1");

  drop_all(graph);
  decode_vector_indexes(**payload, graph);
  ASSERT_NE(index_of(graph, "Track", "similarity"), nullptr);
  ASSERT_NE(index_of(graph, "Artist", "bio_emb"), nullptr);
  expect_same(*index_of(graph, "Track", "similarity"), *before_track);
  expect_same(*index_of(graph, "Artist", "bio_emb"), *before_artist);
  const auto parts = artist.freshness().persisted_parts();
  EXPECT_EQ(parts.changed, (std::vector<std::uint32_t>{3, 7}));
  EXPECT_EQ(parts.covered, kVectors);
  EXPECT_EQ(parts.change_threshold, 1000u);
  EXPECT_EQ(artist.freshness().changed_count(), 2u);

  // The same query finds the same slots after the load.
  const auto store = graph.embedding_store("Track", "similarity");
  const Floats query{0.2f, -0.4f, 0.9f};
  // Both searches use the same vectors, norms and query, so a difference in the hits can only come
  // from the indexes. Ids are compared by position, which checks the ranking too.
  const auto hits = index_of(graph, "Track", "similarity")->search(query, 5, 16, store->data(), store->norms(), 1);
  const auto expected = before_track->search(query, 5, 16, store->data(), store->norms(), 1);
  ASSERT_EQ(hits.size(), expected.size());
  for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].id, expected[i].id);
}

// A copy of the layer-0 list of `slot`, to edit and assign back.
std::vector<std::uint32_t> base_list(const HnswIndex& index, std::uint32_t slot) {
  const auto list = index.neighbors.list(slot, 0);
  return {list.begin(), list.end()};
}

// Each case spoils one property of a valid Track index, and the Artist index beside it shows that
// decoding carries on past the damage.
TEST(VectorIndexSection, ADamagedIndexIsDroppedAndTheOthersAttached) {
  struct Case {
    const char* name;
    void (*damage)(HnswIndex&);
  };
  const Case cases[] = {
      {"a list over 2M", [](HnswIndex& i) {
         auto list = base_list(i, 0);
         // Adds slots not yet in the list until it holds 2 * m + 1 entries; with m at 4 that is
         // nine. Starting at 1 avoids a self-loop on slot 0, and skipping present slots avoids
         // repeats, so the length is the only thing wrong.
         for (std::uint32_t s = 1; list.size() <= 2 * i.m; ++s) {
           if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
         }
         i.neighbors.assign(0, 0, list);
       }},
      {"a repeated slot", [](HnswIndex& i) { i.neighbors.append(5, 0, i.neighbors.list(5, 0).front()); }},
      {"a self-loop", [](HnswIndex& i) {
         auto list = base_list(i, 5);
         // Overwriting the last neighbour keeps the list length unchanged; the list must not be
         // empty for this.
         list.back() = 5;
         i.neighbors.assign(5, 0, list);
       }},
      {"a changed dim", [](HnswIndex& i) { i.dimension = 4; }},
      {"a slot past len", [](HnswIndex& i) {
         auto list = base_list(i, 5);
         list.back() = kVectors;
         i.neighbors.assign(5, 0, list);
       }},
      {"an entry point off the top", [](HnswIndex& i) {
         // Stops at the first slot whose level is below max_level. The slot exists, so only its
         // level makes it wrong as an entry point. The loop has no bound and relies on such a slot
         // being there.
         std::uint32_t low = 0;
         while (i.levels[low] == i.max_level) ++low;
         i.entry_point = low;
       }},
      {"draws", [](HnswIndex& i) { i.draws = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_graph::DirGraph graph;
    add_indexed_store(graph, "Artist", "bio_emb", 3);
    EmbeddingStore& track = add_indexed_store(graph, "Track", "similarity", 4);
    // The damage goes into a copy because the attached index is shared as const. The copy is then
    // set on the store before encoding, so the payload carries the fault to the decoder.
    auto damaged = std::make_shared<HnswIndex>(*index_of(graph, "Track", "similarity"));
    c.damage(*damaged);
    track.set_index(damaged);
    const auto payload = encode_vector_indexes(graph);
    ASSERT_TRUE(payload && *payload);
    drop_all(graph);
    decode_vector_indexes(**payload, graph);
    EXPECT_NE(index_of(graph, "Artist", "bio_emb"), nullptr);
    EXPECT_EQ(index_of(graph, "Track", "similarity"), nullptr);
  }
}

TEST(VectorIndexSection, ABadEnvelopeOrTrailingBytesDropTheWholeSection) {
  dir_graph::DirGraph graph;
  add_indexed_store(graph, "Track", "similarity", 5);
  const ByteVector good = **encode_vector_indexes(graph);
  ByteVector version_two = good;
  // The magic fills bytes 0 to 7, so this changes the first byte after it.
  version_two[8] = 2;
  ByteVector trailing = good;
  trailing.push_back(0);
  // One byte too few here and one too many above: the payload has to match its content exactly.
  ByteVector short_body(good.begin(), good.end() - 1);
  for (const ByteVector* payload : {&version_two, &trailing, &short_body}) {
    // Dropping before each decode keeps an index from an earlier pass from affecting the check.
    drop_all(graph);
    decode_vector_indexes(*payload, graph);
    EXPECT_EQ(index_of(graph, "Track", "similarity"), nullptr);
  }
  // The unedited payload still decodes into this graph, so the nulls above come from the edits.
  decode_vector_indexes(good, graph);
  EXPECT_NE(index_of(graph, "Track", "similarity"), nullptr);
}

TEST(VectorIndexSection, AnEmptyIndexNeedsNoEntryPoint) {
  dir_graph::DirGraph graph;
  auto store = std::make_shared<EmbeddingStore>(EmbeddingStore::with_metric(3, "cosine"));
  graph.embeddings[{"Track", "similarity"}] = store;
  store->set_index(std::make_shared<HnswIndex>(4, 8, 8, DistanceMetric::Cosine, 3, 1));
  const ByteVector empty = **encode_vector_indexes(graph);
  auto with_entry = std::make_shared<HnswIndex>(4, 8, 8, DistanceMetric::Cosine, 3, 1);
  // The index has no slots, so entry point 0 refers to nothing.
  with_entry->entry_point = 0;
  store->set_index(with_entry);
  const ByteVector bad = **encode_vector_indexes(graph);
  store->drop_index();
  store.reset();  // the graph holds the store alone, so a decode attaches to it in place
  // The bad payload goes first, while the store has no index; after the good one, has_index would
  // be true whatever the bad one did.
  decode_vector_indexes(bad, graph);
  EXPECT_FALSE(graph.embedding_store("Track", "similarity")->has_index());
  decode_vector_indexes(empty, graph);
  EXPECT_TRUE(graph.embedding_store("Track", "similarity")->has_index());
}

}  // namespace
}  // namespace ombrel::graph::io
