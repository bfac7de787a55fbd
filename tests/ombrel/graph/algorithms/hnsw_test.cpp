/*
 * Tests the layered nearest-neighbour index against exact answers computed from the same store.
 * Indexes are mostly grown by build_hnsw, slot after slot, and then searched with the store's
 * vectors and norms passed in again, since the search takes them as arguments. Index scores are
 * distances, smaller being nearer, the reverse of the scores in exact search. Besides recall and
 * order, the tests hold the index to its structural rules: bounded lists without repeats or
 * self-links, levels that follow from the seed, an entry point on the top layer, and visited marks
 * that do not leak between searches.
 */
#include "ombrel/graph/algorithms/hnsw.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ombrel/graph/algorithms/exact_search.hpp"
#include "ombrel/graph/algorithms/hnsw_builder.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::algorithms {
namespace {

using schema::EmbeddingStore;
using testing::build_hnsw;
using Floats = std::vector<float>;

// The generator is shared by reference, so each point depends on all draws before it; adding a
// call shifts the data of everything that follows in that test.
Floats random_point(std::mt19937& rng, std::size_t dimension) {
  Floats v(dimension);
  for (float& x : v) x = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
  return v;
}

// Nodes are added in ascending order from 0 into an empty store, so node ids and slots coincide.
// Tests that compare a hit's slot with a node id from exact search rely on this.
EmbeddingStore random_store(std::mt19937& rng, std::size_t count, std::size_t dimension) {
  EmbeddingStore store = EmbeddingStore::with_metric(dimension, "euclidean");
  for (std::size_t node = 0; node < count; ++node) EXPECT_TRUE(store.set_embedding(node, random_point(rng, dimension)));
  return store;
}

DistCtx ctx_of(const EmbeddingStore& store, DistanceMetric metric) {
  return DistCtx{store.data(), store.norms(), store.dimension(), metric};
}

// No list names its own slot or a slot twice, and every list respects its layer's bound.
void expect_well_formed(const HnswIndex& index) {
  for (std::uint32_t slot = 0; slot < index.len; ++slot) {
    // A fatal failure here leaves only this helper, and the calling test runs on. A slot of level
    // L has lists on layers 0 to L, hence L + 1 of them.
    ASSERT_EQ(index.neighbors.layers(slot), index.levels[slot] + 1u);
    for (std::size_t layer = 0; layer < index.neighbors.layers(slot); ++layer) {
      const auto& list = index.neighbors.list(slot, layer);
      const std::set<std::uint32_t> distinct(list.begin(), list.end());
      EXPECT_EQ(distinct.size(), list.size()) << "slot " << slot << " layer " << layer;
      EXPECT_FALSE(distinct.contains(slot)) << "slot " << slot << " layer " << layer;
      // The bottom layer holds every slot and is allowed twice as many links: with m = 12, up to
      // 24 there and 12 on each layer above.
      EXPECT_LE(list.size(), layer == 0 ? 2 * index.m : index.m);
    }
  }
}

TEST(Hnsw, ReachesHighRecallAgainstExactSearch) {
  std::mt19937 rng(103);
  for (const DistanceMetric metric : {DistanceMetric::Cosine, DistanceMetric::DotProduct, DistanceMetric::Euclidean}) {
    SCOPED_TRACE(metric_name(metric));
    const EmbeddingStore store = random_store(rng, 3000, 12);
    const auto index = build_hnsw(store, metric, 12, 80);
    ASSERT_TRUE(index->is_valid(12));
    expect_well_formed(*index);
    std::vector<std::uint32_t> all(store.len());
    for (std::uint32_t i = 0; i < store.len(); ++i) all[i] = i;
    std::size_t found = 0;
    constexpr int kQueries = 40;
    for (int q = 0; q < kQueries; ++q) {
      const Floats query = random_point(rng, 12);
      const auto exact = sequential_search(all, store, query, 10, Scorer(metric, query));
      // Asks for 10 hits with a beam of 80. A beam wider than k lets the walk get past local dead
      // ends, which is where the recall comes from.
      const auto hits = index->search(query, 10, 80, store.data(), store.norms(), l2_norm(query));
      ASSERT_EQ(hits.size(), 10u);
      // Ascending, because these scores are distances even for cosine and dot product.
      EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end(), [](const Cand& a, const Cand& b) { return a.score < b.score; }));
      for (const auto& want : exact) {
        found += std::count_if(hits.begin(), hits.end(), [&](const Cand& hit) { return hit.id == want.node; });
      }
    }
    // Over 40 queries exact search names 400 neighbours, and the index has to find at least 380 of
    // them. The search is approximate, so full agreement is not demanded.
    EXPECT_GE(static_cast<double>(found) / (10.0 * kQueries), 0.95);
  }
}

// Fixes k at 5 and the beam at 24 and keeps only the slots, so that the results of repeated
// searches can be compared as plain lists.
std::vector<std::uint32_t> hit_slots(const HnswIndex& index, const EmbeddingStore& store, const Floats& query) {
  std::vector<std::uint32_t> slots;
  for (const Cand& hit : index.search(query, 5, 24, store.data(), store.norms(), l2_norm(query))) slots.push_back(hit.id);
  return slots;
}

TEST(Hnsw, SearchesOfIndexesOfDifferentSizesAndOnManyThreadsAgree) {
  std::mt19937 rng(31);
  const EmbeddingStore large = random_store(rng, 300, 4);
  const EmbeddingStore small = random_store(rng, 40, 4);
  const auto large_index = build_hnsw(large, DistanceMetric::Euclidean, 6, 24);
  const auto small_index = build_hnsw(small, DistanceMetric::Euclidean, 6, 24);
  std::vector<Floats> queries;
  for (int q = 0; q < 6; ++q) queries.push_back(random_point(rng, 4));
  std::vector<std::vector<std::uint32_t>> large_hits, small_hits;
  for (const Floats& query : queries) {
    large_hits.push_back(hit_slots(*large_index, large, query));
    small_hits.push_back(hit_slots(*small_index, small, query));
    ASSERT_EQ(large_hits.back().size(), 5u);
  }
  // Alternating between 300 and 40 slots on one thread exercises the visited marks that the
  // thread's searches share: marks left by one index must not hide slots of the other, and their
  // storage must fit the larger after the smaller.
  for (std::size_t i = 0; i < 200; ++i) {
    const std::size_t q = i % queries.size();
    ASSERT_EQ(hit_slots(*large_index, large, queries[q]), large_hits[q]) << "search " << i;
    ASSERT_EQ(hit_slots(*small_index, small, queries[q]), small_hits[q]) << "search " << i;
  }
  // The threads only count their mismatches, and the check runs on the main thread after all have
  // joined. The indexes, stores and expected hits are only read meanwhile.
  std::atomic<int> disagreements = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 400; ++i) {
        const std::size_t q = i % queries.size();
        if (hit_slots(*large_index, large, queries[q]) != large_hits[q]) ++disagreements;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(disagreements.load(), 0);
}

TEST(Hnsw, VisitedMarksStartCleanWhenTheirCounterWraps) {
  std::mt19937 rng(47);
  const EmbeddingStore store = random_store(rng, 300, 4);
  const auto index = build_hnsw(store, DistanceMetric::Euclidean, 6, 24);
  const EmbeddingStore lone = random_store(rng, 1, 4);
  const auto single = build_hnsw(lone, DistanceMetric::Euclidean, 6, 24);
  // The countdown below depends on this: if the lone slot had drawn a higher level, each search
  // would use up several numbers and the wrap would fall elsewhere.
  ASSERT_EQ(single->max_level, 0u);  // each of its searches searches one layer
  const Floats query = random_point(rng, 4);
  std::vector<std::uint32_t> first, again;
  // A fresh thread numbers its layer searches from 1; the 65,536th starts the numbers over,
  // and the second search of `index` then reuses exactly the numbers of its first.
  std::thread([&] {
    first = hit_slots(*index, store, query);
    // With a max_level of 2, for example, the first search uses numbers 1 to 3, and 65,532 single
    // searches then use 4 to 65,535. The next search begins again at 1, and marks left over from
    // the first would make its slots look visited already.
    for (std::uint64_t searched = index->max_level + 1; searched < 65'535; ++searched) hit_slots(*single, lone, query);
    again = hit_slots(*index, store, query);
  }).join();
  EXPECT_EQ(first.size(), 5u);
  EXPECT_EQ(again, first);
}

TEST(Hnsw, LevelsDependOnlyOnTheSeedAndTheInsertionOrder) {
  std::mt19937 rng(7);
  const EmbeddingStore first = random_store(rng, 500, 4);
  const EmbeddingStore second = random_store(rng, 500, 4);
  const auto a = build_hnsw(first, DistanceMetric::Euclidean, 4, 16, 99);
  const auto b = build_hnsw(second, DistanceMetric::Cosine, 4, 16, 99);
  const auto c = build_hnsw(first, DistanceMetric::Euclidean, 4, 16, 100);
  // Different vectors and even a different metric leave the levels unchanged, as a level comes
  // from the seed and the number of the draw alone.
  EXPECT_EQ(a->levels, b->levels);
  EXPECT_NE(a->levels, c->levels);
  // One draw per insertion; a count that ran differently would give later slots other levels.
  EXPECT_EQ(a->draws, 500u);
  EXPECT_GT(a->max_level, 0u);
  // A search descends from the entry point, so that slot must exist on the topmost layer.
  EXPECT_EQ(a->levels[*a->entry_point], a->max_level);
}

TEST(Hnsw, ALevelDrawOfZeroIsClampedToOneByte) {
  // Draw 0 of this seed hashes to 0, so U = 0: about 1022 layers with M = 2.
  constexpr std::uint64_t kZeroSeed = 0 - 0x9E3779B97F4A7C15ULL;
  // The smallest normal double is 2^-1022, and -ln(2^-1022) / ln 2 = 1022, which keeps the level
  // finite where ln 0 would not be.
  EXPECT_EQ(drawn_level(kZeroSeed, 0, 2), 1022u);
  EXPECT_EQ(drawn_level(kZeroSeed, 0, 1), drawn_level(kZeroSeed, 0, 2));  // M below 2 divides by ln 2 too
  EmbeddingStore store = EmbeddingStore::with_metric(2, "euclidean");
  ASSERT_TRUE(store.set_embedding(0, Floats{1, 0}));
  HnswIndex index(2, 4, 4, DistanceMetric::Euclidean, 2, kZeroSeed);
  index.insert_with_ctx(0, ctx_of(store, DistanceMetric::Euclidean));
  // Levels are stored in one byte, so 1022 becomes 255. Layers 0 to 255 make 256 lists, and
  // max_level has to follow the clamped value, not the drawn one, or the entry point would fall
  // short of the top.
  EXPECT_EQ(index.levels[0], 255u);
  EXPECT_EQ(index.max_level, 255u);
  EXPECT_EQ(index.entry_point, 0u);
  EXPECT_EQ(index.neighbors.layers(0), 256u);
  EXPECT_TRUE(index.is_valid(2));
}

// Copies the list out so that it can be compared with a vector.
std::vector<std::uint32_t> listed(const HnswNeighborLists& lists, std::uint32_t slot, std::size_t layer) {
  const auto list = lists.list(slot, layer);
  return {list.begin(), list.end()};
}

TEST(HnswNeighborLists, ListsOfEveryLengthAroundTheBlockReadBackAsWritten) {
  constexpr std::size_t kBlock = 4;
  // Lengths below, at and just above the block of 4, and one more than three times as long, cover
  // lists that fit their block and lists that outgrow it.
  for (const std::size_t length : {0u, 1u, 3u, 4u, 5u, 13u}) {
    SCOPED_TRACE(length);
    std::vector<std::uint32_t> items(length);
    for (std::size_t i = 0; i < length; ++i) items[i] = static_cast<std::uint32_t>(100 + i);
    HnswNeighborLists assigned(kBlock);
    HnswNeighborLists appended(kBlock);
    for (std::uint32_t slot = 0; slot < 3; ++slot) {
      // Each slot gets two layers, and a slot has to be reset before its lists are written.
      assigned.reset(slot, 2);
      appended.reset(slot, 2);
    }
    assigned.assign(1, 0, items);
    assigned.assign(1, 1, items);
    // Growing item by item crosses the block's end in the middle of a list, where the items
    // already written have to survive; assign meets the same length in one step.
    for (const std::uint32_t item : items) {
      appended.append(1, 0, item);
      appended.append(1, 1, item);
    }
    for (const HnswNeighborLists* lists : {&assigned, &appended}) {
      EXPECT_EQ(listed(*lists, 1, 0), items);
      EXPECT_EQ(listed(*lists, 1, 1), items);
      EXPECT_TRUE(lists->list(0, 0).empty());  // the neighbouring blocks are untouched
      EXPECT_TRUE(lists->list(2, 0).empty());
    }
    // Equality must depend on the lists alone, not on whether they were assigned whole or grown.
    EXPECT_TRUE(assigned == appended);
    // Blocks of another size holding the same lists compare equal; another list does not.
    HnswNeighborLists wider(2 * kBlock);
    for (std::uint32_t slot = 0; slot < 3; ++slot) wider.reset(slot, 2);
    wider.assign(1, 0, items);
    wider.assign(1, 1, items);
    EXPECT_TRUE(wider == assigned);
    wider.append(2, 0, 7);
    EXPECT_FALSE(wider == assigned);
    // A short list replaces a long one in place, and a reset empties the slot.
    assigned.assign(1, 0, std::vector<std::uint32_t>{9, 8});
    EXPECT_EQ(listed(assigned, 1, 0), (std::vector<std::uint32_t>{9, 8}));
    // The append has to continue from the new length of 2. After a list of 13, going by the old
    // length would bring stale items back.
    assigned.append(1, 0, 7);
    EXPECT_EQ(listed(assigned, 1, 0), (std::vector<std::uint32_t>{9, 8, 7}));
    // Going from two layers to one also has to lower the layer count, not just empty the lists.
    assigned.reset(1, 1);
    EXPECT_TRUE(assigned.list(1, 0).empty());
    EXPECT_EQ(assigned.layers(1), 1u);
  }
}

TEST(Hnsw, TheFirstSlotBecomesTheEntryAndAHigherOneTakesOver) {
  EmbeddingStore store = EmbeddingStore::with_metric(2, "euclidean");
  for (std::uint32_t node = 0; node < 64; ++node) ASSERT_TRUE(store.set_embedding(node, Floats{float(node), 0}));
  // With m = 2 each further level is reached about half the time, so among 64 slots the top is
  // likely to be raised several times.
  HnswIndex index(2, 8, 8, DistanceMetric::Euclidean, 2, 5);
  const DistCtx ctx = ctx_of(store, DistanceMetric::Euclidean);
  index.insert_with_ctx(0, ctx);
  EXPECT_EQ(index.entry_point, 0u);
  EXPECT_EQ(index.max_level, index.levels[0]);
  // Nothing else is in the index yet, so the first slot has its layers but no neighbours on any of
  // them.
  for (std::size_t layer = 0; layer < index.neighbors.layers(0); ++layer) EXPECT_TRUE(index.neighbors.list(0, layer).empty());
  std::uint64_t top = index.max_level;
  for (std::uint32_t slot = 1; slot < 64; ++slot) {
    index.insert_with_ctx(slot, ctx);
    if (index.levels[slot] > top) {
      top = index.levels[slot];
      EXPECT_EQ(index.entry_point, slot);
      // A slot that took over as entry without links downwards would cut every later search off
      // from the rest of the index.
      EXPECT_FALSE(index.neighbors.list(slot, 0).empty());  // linked below the old top first
    }
    // Holds for each slot, so one that stays at or below the top must leave max_level alone.
    EXPECT_EQ(index.max_level, top);
  }
  expect_well_formed(index);
}

TEST(Hnsw, RelinkingNeverSelfLinksOrDuplicates) {
  std::mt19937 rng(11);
  EmbeddingStore store = random_store(rng, 400, 6);
  auto index = build_hnsw(store, DistanceMetric::Euclidean, 4, 20);
  const DistCtx ctx = ctx_of(store, DistanceMetric::Euclidean);
  for (std::uint32_t slot = 0; slot < 400; slot += 3) {
    // The node already has a vector, so this moves the point while its slot and its old links stay
    // as they were, as when an embedding is updated.
    ASSERT_TRUE(store.set_embedding(slot, random_point(rng, 6)));
    // The level is kept and no new one is drawn. If the entry point is itself the slot being
    // relinked, the walk starts on that slot, which must still not end up in its own list.
    index->link_slot(slot, index->levels[slot], *index->entry_point, ctx);
    // On the second pass the neighbours already name this slot, and adding it again unchecked
    // would create duplicates.
    index->link_slot(slot, index->levels[slot], *index->entry_point, ctx);
  }
  expect_well_formed(*index);
  EXPECT_TRUE(index->is_valid(6));
}

TEST(Hnsw, SearchesAnEmptyIndexOrForNothingToNoHits) {
  std::mt19937 rng(3);
  const EmbeddingStore store = random_store(rng, 50, 3);
  const HnswIndex empty(4, 8, 8, DistanceMetric::Cosine, 3, 1);
  const Floats query{1, 0, 0};
  EXPECT_TRUE(empty.search(query, 5, 8, store.data(), store.norms(), 1).empty());
  // An index without slots has no entry point and still counts as valid, provided the dimension
  // matches.
  EXPECT_TRUE(empty.is_valid(3));
  EXPECT_FALSE(empty.is_valid(4));
  const auto index = build_hnsw(store, DistanceMetric::Cosine);
  EXPECT_TRUE(index->search(query, 0, 8, store.data(), store.norms(), 1).empty());
  // A stored vector is its own nearest hit, at distance 0 up to rounding.
  const auto own = store.get_embedding_with_norm(17);
  // The stored norm goes in as the query's norm, so both sides of the cosine use the same value
  // and the distance comes out near 0.
  const auto hits = index->search(own->values, 1, 16, store.data(), store.norms(), own->norm);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, 17u);
  EXPECT_NEAR(hits[0].score, 0.0f, 1e-6f);
}

// Every slot of `store` with its index distance to `query`, nearest first and equal distances
// by slot: what a search whose beam holds the whole index must give.
std::vector<std::pair<std::uint32_t, float>> exact_order(const EmbeddingStore& store, const Floats& query) {
  const DistCtx ctx = ctx_of(store, DistanceMetric::Euclidean);
  std::vector<std::pair<std::uint32_t, float>> order;
  // Uses the index's own distance function with the same query norm, so the values can be compared
  // exactly and not just within a tolerance.
  for (std::uint32_t slot = 0; slot < store.len(); ++slot) order.emplace_back(slot, ctx.dist_query(query, l2_norm(query), slot));
  // Slots enter in ascending order and a stable sort keeps that order among equal distances, which
  // gives ties by slot.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return order;
}

std::vector<std::pair<std::uint32_t, float>> hits_of(const std::vector<Cand>& hits) {
  std::vector<std::pair<std::uint32_t, float>> pairs;
  for (const Cand& hit : hits) pairs.emplace_back(hit.id, hit.score);
  return pairs;
}

TEST(Hnsw, AskedForMoreThanItHoldsItGivesEverySlotOnceTiesBySlot) {
  // Stores full of equal distances: copies of a few points, and points on a circle around the
  // query, where each distance differs from the next only by rounding or not at all.
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    Floats (*point)(std::uint32_t slot);
  };
  // The 36 slots share 5 points in the first case, so each distance occurs at least seven times.
  // In the second they share 12 points, three slots to each, on circles of radius 1 and 2 in turn;
  // seen from the origin those are only two distances apart from rounding.
  const Case cases[] = {
      {"copies", [](std::uint32_t slot) { return Floats{float(slot % 5), float(slot % 5) * 0.5f}; }},
      {"circle", [](std::uint32_t slot) {
         const float turn = 6.2831853f * float(slot % 12) / 12.0f;
         return Floats{std::cos(turn) * float(1 + slot % 2), std::sin(turn) * float(1 + slot % 2)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmbeddingStore store = EmbeddingStore::with_metric(2, "euclidean");
    for (std::uint32_t node = 0; node < 36; ++node) ASSERT_TRUE(store.set_embedding(node, c.point(node)));
    const auto index = build_hnsw(store, DistanceMetric::Euclidean, 4, 8);
    for (const Floats& query : {Floats{0, 0}, Floats{2, 1}, Floats{0.5f, -0.25f}}) {
      const auto want = exact_order(store, query);
      // A beam of max(k, ef) = k above the slot count holds every slot the search reaches.
      EXPECT_EQ(hits_of(index->search(query, 50, 4, store.data(), store.norms(), l2_norm(query))), want);
      // Here the beam of 64 holds the whole index and k = 7 cuts the list, often in the middle of
      // a group of ties. The cut must keep the lower slots, so the result has to be exactly the
      // start of the full order.
      const auto first = index->search(query, 7, 64, store.data(), store.norms(), l2_norm(query));
      EXPECT_EQ(hits_of(first), std::vector(want.begin(), want.begin() + 7));
    }
  }
}

TEST(Hnsw, ADamagedListOfRepeatsAndSlotsPastTheEndStillGivesDistinctHits) {
  // Every slot's layer-0 list names slot 3 twice and slots past the end before its own
  // neighbours, in its block or, longer than a block, kept apart: each slot is still measured
  // once and none past the end ever.
  for (const bool long_lists : {false, true}) {
    SCOPED_TRACE(long_lists ? "kept apart" : "in the block");
    std::mt19937 rng(19);
    const EmbeddingStore store = random_store(rng, 24, 3);
    auto index = build_hnsw(store, DistanceMetric::Euclidean, 4, 8);
    for (std::uint32_t slot = 0; slot < 24; ++slot) {
      // The store has slots 0 to 23, so 24 is the first one past the end and 1000 lies far beyond
      // it. Measuring either would read outside the vectors.
      std::vector<std::uint32_t> list{3, 3, 24, 1000};
      // Each slot still names the next one modulo 24, which forms a ring and keeps every slot
      // reachable. The short lists have 6 entries, the long ones 27.
      for (std::uint32_t step = 1; step < (long_lists ? 24u : 3u); ++step) list.push_back((slot + step) % 24);
      index->neighbors.assign(slot, 0, list);
    }
    const Floats query = random_point(rng, 3);
    // The beam is max(30, 8) = 30, more than the 24 slots, so the hits must be the complete order
    // with no slot missing or repeated.
    EXPECT_EQ(hits_of(index->search(query, 30, 8, store.data(), store.norms(), l2_norm(query))), exact_order(store, query));
  }
}

TEST(Hnsw, SelectsDiverseNeighboursAndFillsUpWithTheRest) {
  EmbeddingStore store = EmbeddingStore::with_metric(1, "euclidean");
  // Each vector is stored under the current length as its node id, so slots 0 to 4 hold the values
  // in the order listed.
  for (const float x : {0.0f, 1.0f, 1.1f, -2.0f, 5.0f}) ASSERT_TRUE(store.set_embedding(store.len(), Floats{x}));
  const DistCtx ctx = ctx_of(store, DistanceMetric::Euclidean);
  std::vector<Cand> candidates;
  // The list includes slot 0 itself at distance 0, and the results below must leave it out.
  for (std::uint32_t slot = 0; slot < 5; ++slot) candidates.push_back({ctx.dist_ids(0, slot), slot});
  // Slot 2 lies nearer slot 1 than slot 0 and slot 4 nearer slot 1 as well: both wait.
  EXPECT_EQ(select_neighbors(ctx, 0, candidates, 2), (std::vector<std::uint32_t>{1, 3}));
  // Slot 1 is taken first. Slot 2 is 1.1 from slot 0 but 0.1 from slot 1, so it waits; slot 3 is 2
  // away and 3 from slot 1, so it is taken. Slot 4 is 5 away but 4 from slot 1 and waits too. The
  // places left then go to the waiting slots, nearest first.
  EXPECT_EQ(select_neighbors(ctx, 0, candidates, 4), (std::vector<std::uint32_t>{1, 3, 2, 4}));
}

TEST(Hnsw, ValidityNeedsAConsistentShape) {
  std::mt19937 rng(5);
  const EmbeddingStore store = random_store(rng, 20, 3);
  const auto built = build_hnsw(store, DistanceMetric::Euclidean, 4, 8);
  struct Case {
    const char* name;
    void (*mend)(HnswIndex&);
  };
  // Each case breaks one rule: m of at least 2, a beam that is not zero, one level and one draw
  // per slot, an entry point once slots exist, and that entry point on the top layer.
  const Case cases[] = {
      {"m of 1", [](HnswIndex& i) { i.m = 1; }},
      {"no beam", [](HnswIndex& i) { i.ef_search = 0; }},
      {"a level too few", [](HnswIndex& i) { i.levels.pop_back(); }},
      {"draws", [](HnswIndex& i) { i.draws += 1; }},
      {"no entry", [](HnswIndex& i) { i.entry_point.reset(); }},
      {"entry off the top", [](HnswIndex& i) { i.max_level += 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh copy, so the refusal can only come from the one field it
    // changed.
    HnswIndex index = *built;
    c.mend(index);
    EXPECT_FALSE(index.is_valid(3));
  }
}

}  // namespace
}  // namespace ombrel::graph::algorithms
