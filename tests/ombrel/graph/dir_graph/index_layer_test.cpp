/*
 * Checks the layered indexes, which share layers between copies, against plain maps and small
 * hand-made cases. Random walks apply each write to an index and to its model, copy and drop the
 * pairs along the way, and compare the two as they go. The remaining tests pin down what the walks
 * do not spell out: when layers are added, merged or flattened, how tombstones hide older lists,
 * how range bounds behave, and how a composite entry is evicted and put back.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "ombrel/graph/dir_graph/index_layer.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using Model = std::map<std::int64_t, NodeList>;

// A list of layers and the plain map it must agree with.
template <class Index>
struct Twin {
  Index index;
  Model model;
};

Value key(std::int64_t k) { return Value::int64(k); }

template <class Index>
Model contents(const Index& index) {
  Model out;
  // The range index is read through range() and the others through iter(). A key can occur in
  // several layers, so the second branch also checks that iteration yields it once.
  if constexpr (std::is_same_v<Index, LayeredRangeIndex>) {
    for (const auto& [k, list] : range(index, Unbounded{}, Unbounded{})) out.emplace(k->as_int64(), *list);
  } else {
    for (const auto& [k, list] : index.iter()) EXPECT_TRUE(out.emplace(k->as_int64(), *list).second) << "key twice";
  }
  return out;
}

// Compares whole contents first and then single lookups. Keys 0 to 11 are all the keys random_walk
// uses, so absent and removed keys are probed as well and must give null.
template <class Index>
void agree(const Twin<Index>& twin) {
  ASSERT_EQ(contents(twin.index), twin.model);
  for (std::int64_t k = 0; k < 12; ++k) {
    const NodeList* got = twin.index.get(key(k));
    const auto want = twin.model.find(k);
    ASSERT_EQ(got != nullptr, want != twin.model.end()) << "key " << k;
    if (got != nullptr) {
      ASSERT_EQ(*got, want->second);
    }
  }
  ASSERT_LE(twin.index.layer_count(), Index::kMaxLayers);
}

// Random writes across copies: every copy agrees with its model, and a copy's writes never
// reach the list it was copied from.
template <class Index>
void random_walk(unsigned seed) {
  // A fixed seed makes mt19937 repeat the same sequence, so a failing walk can be run again.
  std::mt19937 rng(seed);
  std::vector<Twin<Index>> copies(1);
  for (int step = 0; step < 3000; ++step) {
    const std::size_t at = rng() % copies.size();
    Twin<Index>& twin = copies[at];
    const std::int64_t k = rng() % 12;
    const std::uint32_t node = rng() % 50;
    switch (rng() % 9) {
      case 0:
      case 1:
        twin.index.entry_or_default(key(k)).push_back(node);
        twin.model[k].push_back(node);
        break;
      case 2: {
        const auto removed = twin.index.remove(key(k));
        const auto it = twin.model.find(k);
        ASSERT_EQ(removed.has_value(), it != twin.model.end());
        if (removed) {
          ASSERT_EQ(*removed, it->second);
        }
        if (it != twin.model.end()) twin.model.erase(it);
        break;
      }
      case 3: {
        // get_mut hands out a list for an existing key and creates none, unlike entry_or_default,
        // so the model changes only when a list came back.
        NodeList* list = twin.index.get_mut(key(k));
        ASSERT_EQ(list != nullptr, twin.model.contains(k));
        if (list != nullptr) {
          list->push_back(node);
          twin.model[k].push_back(node);
        }
        break;
      }
      // Flattening an index that has no layers leaves it with none, hence the second half of the
      // condition.
      case 4: twin.index.flatten(); ASSERT_TRUE(twin.index.is_flat() || twin.index.layer_count() == 0); break;
      case 5: twin.index.try_compact(); break;
      case 6:
      case 7:
        // Adding to the vector may move its elements and leave `twin` dangling. That is why the
        // next line goes through copies[at] and the step ends with continue.
        if (copies.size() < 40) copies.push_back(twin);  // a graph copy: layers shared
        agree(copies[at]);
        continue;
      case 8:
        // At least one copy stays, since the next step takes a remainder by copies.size().
        if (copies.size() > 1) copies.erase(copies.begin() + static_cast<std::ptrdiff_t>(rng() % copies.size()));
        continue;  // `twin` may be gone
    }
    agree(twin);
    // A write that leaked through a shared layer would spoil a copy other than the one just
    // written, so now and then every copy is compared with its model.
    if (step % 64 == 0) {
      for (const auto& each : copies) agree(each);
    }
  }
  for (const auto& each : copies) agree(each);
}

TEST(LayeredIndex, RandomOperationsAcrossCopiesAgreeWithAMap) {
  for (unsigned seed = 1; seed <= 4; ++seed) random_walk<ValueIndex>(seed);
}

TEST(LayeredRangeIndex, RandomOperationsAcrossCopiesAgreeWithAMap) {
  for (unsigned seed = 1; seed <= 4; ++seed) random_walk<LayeredRangeIndex>(seed);
}

// Reads, a removal and get_mut on an empty index must not create a layer; entry_or_default is the
// call that adds the first one.
TEST(LayeredIndex, EmptyListAnswersNoneAndAddsNoLayer) {
  ValueIndex index;
  EXPECT_EQ(index.get(key(1)), nullptr);
  EXPECT_TRUE(index.iter().empty());
  EXPECT_FALSE(index.remove(key(1)).has_value());
  EXPECT_EQ(index.get_mut(key(1)), nullptr);
  EXPECT_EQ(index.layer_count(), 0u);
  EXPECT_TRUE(index.entry_or_default(key(1)).empty());
  EXPECT_EQ(index.layer_count(), 1u);
}

TEST(LayeredIndex, SharedTailFlattensAtThirtyTwoLayers) {
  ValueIndex index;
  index.entry_or_default(key(0)).push_back(0);
  std::vector<ValueIndex> holders;
  // There are 39 rounds, each keeping a copy that shares the current layers. If every write just
  // stacked a layer on the first, the count would reach 40, so staying within the limit shows that
  // the tail was flattened.
  for (std::uint32_t i = 1; i < 40; ++i) {
    holders.push_back(index);  // shares every layer, so the next write adds one
    index.entry_or_default(key(i % 5)).push_back(i);
    if (i % 7 == 0) index.remove(key(3));
    ASSERT_LE(index.layer_count(), ValueIndex::kMaxLayers);
  }
  EXPECT_LT(index.layer_count(), ValueIndex::kMaxLayers) << "a shared tail at 32 layers flattened";
  EXPECT_EQ(holders[0].get(key(0)) != nullptr && *holders[0].get(key(0)) == NodeList{0}, true)
      << "the first copy never changed";
}

// A single layer has nothing older to hide, so a removal can erase the entry outright instead of
// marking it as gone.
TEST(LayeredIndex, RemovalInAFlatIndexLeavesNoTombstone) {
  ValueIndex index;
  index.entry_or_default(key(1)).push_back(1);
  ASSERT_TRUE(index.is_flat());
  index.remove(key(1));
  EXPECT_TRUE(index.layers()[0]->empty());
}

TEST(LayeredIndex, TombstoneHidesOlderListsAndEntryStartsEmpty) {
  ValueIndex index;
  index.entry_or_default(key(1)).push_back(1);
  const ValueIndex source = index;
  index.remove(key(1));
  EXPECT_EQ(index.get(key(1)), nullptr);
  EXPECT_EQ(*source.get(key(1)), NodeList{1});
  // The new entry must start from the tombstone and not from the older layer, or the removed list
  // {1} would come back.
  EXPECT_TRUE(index.entry_or_default(key(1)).empty());
}

TEST(LayeredIndex, TryCompactMergesOnlyTheUnsharedSuffix) {
  ValueIndex index;
  index.entry_or_default(key(1)).push_back(1);
  const ValueIndex first = index;  // shares layer 0
  index.remove(key(1));
  index.entry_or_default(key(2)).push_back(2);
  const ValueIndex second = index;  // shares layers 0 and 1
  index.entry_or_default(key(3)).push_back(3);
  ASSERT_EQ(index.layer_count(), 3u);
  index.try_compact();
  EXPECT_EQ(index.layer_count(), 3u) << "only the newest layer is unshared: nothing to merge";
  // `second` still holds layers 0 and 1, so the write below goes into a third layer that belongs
  // to `alone`. Layer 0 still lists key 1, which is why the tombstone above it has to survive
  // compaction.
  ValueIndex alone = second;
  alone.entry_or_default(key(4)).push_back(4);  // layers 0, 1 shared; 2 its own
  EXPECT_EQ(alone.layer_count(), 3u);
  alone.try_compact();
  EXPECT_EQ(alone.layer_count(), 3u);
  EXPECT_EQ(alone.get(key(1)), nullptr) << "the suffix keeps its tombstone over the shared layer";
}

TEST(LayeredIndex, IntAndFloatAreDifferentKeys) {
  ValueIndex index;
  index.entry_or_default(Value::int64(1)).push_back(1);
  EXPECT_EQ(index.get(Value::float64(1.0)), nullptr);
  CompositeEntries composite;
  composite.entry_or_default({Value::int64(1)}).push_back(1);
  // A composite key is compared over its whole length: {1} and {1, null} are two different keys.
  EXPECT_EQ(composite.get({Value::int64(1), Value::null()}), nullptr);
}

TEST(LayeredRangeIndex, BoundsTable) {
  LayeredRangeIndex index;
  for (const std::int64_t k : {1, 2, 3}) index.entry_or_default(key(k)).push_back(static_cast<std::uint32_t>(k));
  index.entry_or_default(Value::float64(2.5)).push_back(9);
  const auto keys = [&](RangeBound lo, RangeBound hi) {
    std::vector<std::string> out;
    for (const auto& [k, list] : range(index, lo, hi)) {
      // Float64 keys print as "f" plus their first node. Key 2.5 holds node 9 and shows as f9,
      // after "3", because keys are ordered by kind before their number.
      out.push_back(k->is(datatypes::Kind::Int64) ? fmt::format("{}", k->as_int64()) : fmt::format("f{}", list->at(0)));
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(keys(Inclusive{key(1)}, Exclusive{key(3)}), (V{"1", "2"}));
  EXPECT_EQ(keys(Exclusive{key(1)}, Inclusive{key(3)}), (V{"2", "3"}));
  EXPECT_EQ(keys(Inclusive{key(2)}, Inclusive{key(2)}), (V{"2"}));
  EXPECT_EQ(keys(Inclusive{key(2)}, Exclusive{key(2)}), V{});
  // Reversed bounds give an empty result rather than an error.
  EXPECT_EQ(keys(Inclusive{key(3)}, Inclusive{key(1)}), V{});
  EXPECT_EQ(keys(Inclusive{key(1)}, Inclusive{key(5)}), (V{"1", "2", "3"})) << "Int64 bounds skip Float64 keys";
  EXPECT_EQ(keys(Inclusive{key(1)}, Unbounded{}), (V{"1", "2", "3", "f9"}));
  EXPECT_EQ(keys(Unbounded{}, Unbounded{}), (V{"1", "2", "3", "f9"}));
}

TEST(LayeredRangeIndex, CopyKeepsSourceRangesAndOlderEntries) {
  LayeredRangeIndex source;
  for (const std::int64_t k : {1, 2, 3}) source.entry_or_default(key(k)).push_back(static_cast<std::uint32_t>(k));
  LayeredRangeIndex copy = source;
  copy.remove(key(2));
  // Key 3 exists in the layer shared with the source. The write must carry its list {3} over
  // before adding 30, giving {3, 30} in the copy while the source keeps its three keys.
  copy.entry_or_default(key(3)).push_back(30);
  const auto all = range(copy, Unbounded{}, Unbounded{});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first->as_int64(), 1) << "untouched older entry";
  EXPECT_EQ(*all[1].second, (NodeList{3, 30}));
  EXPECT_EQ(range(source, Unbounded{}, Unbounded{}).size(), 3u);
}

TEST(CompositeIndex, EvictFindsTheNodesKeyWithoutAScan) {
  CompositeIndex index;
  index.append({key(1), Value::null()}, 7);
  index.append({key(1), Value::null()}, 8);
  const CompositeIndex source = index;
  // Evicting node 7 returns its key together with position 0 in the list {7, 8}. insert_at needs
  // both to rebuild {7, 8} instead of {8, 7}, and a second eviction finds nothing left to remove.
  const auto evicted = index.evict(7);
  ASSERT_TRUE(evicted.has_value());
  EXPECT_EQ(evicted->second, 0u);
  EXPECT_EQ(*index.entries.get({key(1), Value::null()}), NodeList{8});
  EXPECT_FALSE(index.evict(7).has_value());
  index.insert_at(evicted->first, 7, evicted->second);
  EXPECT_EQ(*index.entries.get({key(1), Value::null()}), (NodeList{7, 8}));
  EXPECT_EQ(*source.node_keys.get(7), (CompositeValue{key(1), Value::null()}));
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
