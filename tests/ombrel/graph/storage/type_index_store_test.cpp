/*
 * Checks the store that maps a type name to its list of nodes, over an optional read-only base.
 * Reads come from the base until a type is first written, when its nodes move into a bucket;
 * removing a base type hides it. Buckets stack levels so that copies of a store can share them,
 * and changes to older nodes flatten the stack first. Fixed cases pin the level counts and the
 * edge cases, and a random run compares the store and its snapshots with plain lists.
 */
#include "ombrel/graph/storage/type_index_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "ombrel/graph/storage/type_index_base_fixture.hpp"

namespace ombrel::graph::storage {
namespace {

using Nodes = std::vector<std::uint32_t>;

// Reads the list by iterator and by to_vec and expects both to agree with size(), so each use of
// this helper also checks that the ways of reading match across levels.
Nodes nodes_of(const TypeIndexStore& store, std::string_view type) {
  const auto view = store.get(type);
  if (!view) return {};
  Nodes walked(view->begin(), view->end());
  EXPECT_EQ(walked, view->to_vec());
  EXPECT_EQ(walked.size(), view->size());
  return walked;
}

// Needs a type that has a bucket. Types still in the base have none, so callers check for null
// where that can happen.
std::size_t level_count(const TypeIndexStore& store, std::string_view type) {
  return store.bucket(type)->levels().size();
}

TEST(TypeIndexStore, CopiesBeforeEachAppendStackLevelsAndFlattenAtThirtyTwo) {
  TypeIndexStore store;
  store.replace_with({{"Track", {0, 1, 2}}});
  std::vector<TypeIndexStore> copies;
  Nodes expected{0, 1, 2};
  for (std::uint32_t i = 1; i <= 40; ++i) {
    // The copy makes the newest level shared, which forces the next push to open another. Without
    // it the pushes would gather in a single level.
    copies.push_back(store);
    store.push_to_type("Track", 100 + i);
    expected.push_back(100 + i);
    // The first level plus one for each of 31 pushes makes 32, the most a bucket may hold.
    if (i == 31) {
      EXPECT_EQ(level_count(store, "Track"), 32u);
    }
    // The next push would make 33 levels, so the list is flattened into one that includes the new
    // node.
    if (i == 32) {
      EXPECT_EQ(level_count(store, "Track"), 1u);
    }
    EXPECT_EQ(nodes_of(store, "Track"), expected);
  }
  // One flattened level plus the eight pushes from 33 to 40.
  EXPECT_EQ(level_count(store, "Track"), 9u);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    // Copy i was taken before push i + 1, so it holds the three first nodes and i more. Copy 35
    // predates nothing that flattening at push 32 changed, and must still read in full.
    const Nodes before(expected.begin(), expected.begin() + 3 + static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(nodes_of(copies[i], "Track"), before) << "copy " << i;
  }

  TypeIndexStore once;
  once.replace_with({{"Track", {0}}});
  const TypeIndexStore kept = once;
  for (std::uint32_t i = 1; i <= 40; ++i) once.push_to_type("Track", i);
  // One copy costs one level: the first push opens it and the other 39 go into it.
  EXPECT_EQ(level_count(once, "Track"), 2u);
  EXPECT_EQ(nodes_of(kept, "Track"), Nodes{0});
}

TEST(TypeIndexStore, RunsOfAppendsSurviveCopiesRemovalAndReplacement) {
  TypeIndexStore store;
  store.push_to_type("Track", 1);
  TypeIndexStore copy = store;
  copy.push_to_type("Track", 2);
  // Both stores append after the same shared node 1. If either wrote in place, 2 or 3 would turn
  // up in the wrong list.
  store.push_to_type("Track", 3);
  EXPECT_EQ(nodes_of(copy, "Track"), (Nodes{1, 2}));
  EXPECT_EQ(nodes_of(store, "Track"), (Nodes{1, 3}));
  store.remove("Track");
  // The append after a removal must begin a new list, not carry on the one that was removed.
  store.push_to_type("Track", 4);
  EXPECT_EQ(nodes_of(store, "Track"), Nodes{4});
  store.replace_with({{"Track", {5}}});
  store.push_to_type("Track", 6);
  EXPECT_EQ(nodes_of(store, "Track"), (Nodes{5, 6}));
  copy = store;
  copy.push_to_type("Track", 7);
  EXPECT_EQ(nodes_of(store, "Track"), (Nodes{5, 6}));
  EXPECT_EQ(nodes_of(copy, "Track"), (Nodes{5, 6, 7}));
}

TEST(TypeIndexStore, UndoAppendAfterACopyDropsTheNewestLevel) {
  TypeIndexStore store;
  store.replace_with({{"Track", {1, 2}}});
  const TypeIndexStore copy = store;
  store.push_to_type("Track", 7);
  ASSERT_EQ(level_count(store, "Track"), 2u);
  // Node 7 is alone in the newest level, so that level is dropped whole and the shared one below
  // stays untouched.
  store.undo_append("Track", 7);
  EXPECT_EQ(level_count(store, "Track"), 1u);
  EXPECT_EQ(nodes_of(store, "Track"), (Nodes{1, 2}));
  EXPECT_EQ(nodes_of(copy, "Track"), (Nodes{1, 2}));
  // An older node sits in a shared level: the list is flattened first.
  store.undo_append("Track", 1);
  EXPECT_EQ(nodes_of(store, "Track"), Nodes{2});
  EXPECT_EQ(nodes_of(copy, "Track"), (Nodes{1, 2}));
}

TEST(TypeIndexStore, RemovedBaseTypeIsHiddenAndStartsAgainEmpty) {
  auto store = TypeIndexStore::from_base(testing::type_index_base({{"Album", {3, 4}}, {"Track", {0, 1, 2}}}));
  store.push_to_type("Genre", 9);
  // Two types from the base and one of the store's own.
  EXPECT_EQ(store.len(), 3u);
  EXPECT_EQ(nodes_of(store, "Track"), (Nodes{0, 1, 2}));
  // No write has touched "Track", so the view reads straight from the base's bytes.
  EXPECT_TRUE(std::holds_alternative<TypeNodesRef::Base>(store.get("Track")->form()));
  EXPECT_TRUE(store.get("Track")->binary_search_idx(2));
  EXPECT_FALSE(store.get("Track")->binary_search_idx(3));

  // The type was there and is now gone, yet nothing is returned, because there was no bucket to
  // hand back. The result cannot tell a hidden base type from an unknown one; "Album" below, once
  // written to, does return its nodes.
  EXPECT_EQ(store.remove("Track"), std::nullopt);
  EXPECT_EQ(store.get("Track"), std::nullopt);
  EXPECT_FALSE(store.contains_key("Track"));
  auto keys = store.keys();
  // keys() promises no order, so the names are sorted before they are compared.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string_view>{"Album", "Genre"}));
  EXPECT_EQ(store.len(), 2u);
  EXPECT_EQ(store.iter().size(), 2u);

  store.undo_append("Track", 1);  // a removed type stays removed
  EXPECT_FALSE(store.contains_key("Track"));
  store.push_to_type("Track", 8);
  EXPECT_EQ(nodes_of(store, "Track"), Nodes{8});
  EXPECT_EQ(store.len(), 3u);

  // The first write to a base type copies its payload into a bucket.
  store.push_to_type("Album", 5);
  EXPECT_EQ(nodes_of(store, "Album"), (Nodes{3, 4, 5}));
  EXPECT_EQ(store.remove("Album"), (Nodes{3, 4, 5}));
  EXPECT_FALSE(store.contains_key("Album"));
}

TEST(TypeIndexStore, BaseEntryOutsideTheFileIsNotServed) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(12, 0);
  // Entries are an offset and a count of four-byte nodes, over 12 bytes. "Past" would end at 8 + 2
  // * 4 = 16. "Wrap" starts at the largest 64-bit number, where adding 4 wraps round to 3 and
  // would pass a plain end check. "Empty" starts exactly at the end and is valid, while "Beyond"
  // starts past it and is refused even with no nodes.
  TypeIndexBase::Entries entries{{"Past", {8, 2}}, {"Wrap", {~std::uint64_t{0}, 1}}, {"Empty", {12, 0}}, {"Beyond", {400, 0}}};
  const std::span<const std::uint8_t> view(*bytes);
  const auto base = std::make_shared<TypeIndexBase>(bytes, view, std::move(entries));
  EXPECT_EQ(base->slice_for("Past"), std::nullopt);
  EXPECT_EQ(base->slice_for("Wrap"), std::nullopt);
  EXPECT_EQ(base->slice_for("Beyond"), std::nullopt);
  EXPECT_EQ(base->slice_for("Empty")->size(), 0u);
  const auto store = TypeIndexStore::from_base(base);
  EXPECT_EQ(store.get("Past"), std::nullopt);
  // contains_key goes by the name alone, while get and iter also need a readable slice. Only
  // "Empty" is left for iter.
  EXPECT_TRUE(store.contains_key("Past"));
  EXPECT_EQ(store.iter().size(), 1u);
}

TEST(TypeIndexStore, PositionsOfCases) {
  TypeIndexStore store;
  store.replace_with({{"Track", {2, 4, 6, 8}}});
  store.push_to_type("Track", 1);  // the newest node breaks the ascending order
  using Pairs = std::vector<TypeIndexStore::Position>;
  struct Case {
    const char* name;
    const char* type;
    Nodes nodes;
    std::optional<Pairs> expected;
  };
  // The list is 2, 4, 6, 8, 1, and results are pairs of position and node in order of position.
  // Asking for {1, 4} gives 4 at position 1 before 1 at position 4. One missing node, or a node
  // asked for twice, makes the whole result empty instead of partial.
  const Case cases[] = {
      {"empty list of an unknown type", "Nope", {}, Pairs{}},
      {"unknown type", "Nope", {2}, std::nullopt},
      {"sorted by position", "Track", {8, 2}, Pairs{{0, 2}, {3, 8}}},
      {"newest node out of order", "Track", {1, 4}, Pairs{{1, 4}, {4, 1}}},
      {"absent node", "Track", {5}, std::nullopt},
      {"node given twice", "Track", {4, 4}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store.positions_of(c.type, c.nodes), c.expected);
  }
  const auto pairs = store.positions_of("Track", Nodes{4, 1, 8});
  ASSERT_TRUE(pairs);
  // Takes out positions 1, 3 and 4 together. They refer to the list as it was before the call, so
  // nodes 4, 8 and 1 go and 2 and 6 stay.
  store.remove_positions("Track", *pairs);
  EXPECT_EQ(nodes_of(store, "Track"), (Nodes{2, 6}));
  // Position 5 lies past the two remaining nodes and is ignored.
  const Pairs beyond{{5, 9}};
  store.remove_positions("Track", beyond);
  EXPECT_EQ(nodes_of(store, "Track"), (Nodes{2, 6}));
}

// A plain map of lists, changed by the same operations.
struct Model {
  std::map<std::string, Nodes> lists;

  void undo_append(const std::string& type, std::uint32_t node) {
    const auto found = lists.find(type);
    if (found == lists.end()) return;
    auto& nodes = found->second;
    // Erases all matches, which is at most one here: pushed numbers start at 10 and only grow, and
    // the base holds 0, 3 and 5.
    nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
  }
};

TEST(TypeIndexStore, AgreesWithAPlainModelAcrossCopies) {
  std::mt19937 rng(11);
  const std::vector<std::string> types{"A", "B", "C"};
  TypeIndexStore store = TypeIndexStore::from_base(testing::type_index_base({{"B", {0, 3, 5}}}));
  Model model{{{"B", {0, 3, 5}}}};
  std::vector<std::pair<TypeIndexStore, Model>> snapshots;
  std::uint32_t next = 10;
  for (int step = 0; step < 3000; ++step) {
    const std::string& type = types[rng() % types.size()];
    switch (rng() % 6) {
      case 0:
        // Pairs a copy of the store with a deep copy of the model, so later steps can change
        // neither expectation.
        snapshots.emplace_back(store, model);
        break;
      case 1:
      case 2:
        store.push_to_type(type, next);
        model.lists[type].push_back(next++);
        break;
      case 3: {
        // Looking a type up this way may add an empty list to the model. That does no harm, as the
        // comparison below treats an empty list and a missing one alike.
        const auto& nodes = model.lists[type];
        const std::uint32_t node = nodes.empty() ? 0 : nodes[rng() % nodes.size()];
        store.undo_append(type, node);
        model.undo_append(type, node);
        break;
      }
      case 4:
        // Removes a type in about one step of 48, so that lists live long enough to stack levels.
        if (rng() % 8 == 0) {
          store.remove(type);
          model.lists.erase(type);
        }
        break;
      default: {
        auto& nodes = model.lists[type];
        if (nodes.empty()) break;
        const Nodes doomed{nodes[rng() % nodes.size()]};
        const auto pairs = store.positions_of(type, doomed);
        ASSERT_TRUE(pairs);
        store.remove_positions(type, *pairs);
        // The model erases at the position the store reported, so a wrong position shows up as a
        // difference in the lists.
        nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(pairs->front().first));
      }
    }
    for (const std::string& name : types) {
      const auto found = model.lists.find(name);
      ASSERT_EQ(nodes_of(store, name), found == model.lists.end() ? Nodes{} : found->second) << name << " step " << step;
      // A base type that has not been written yet has no bucket, and so no levels to count.
      if (store.bucket(name) != nullptr) {
        ASSERT_LE(level_count(store, name), TypeBucket::kMaxLevels);
      }
    }
  }
  for (const auto& [copy, expected] : snapshots) {
    // Checked once the run is over, when the store has had every chance to write into a level it
    // shares with a copy.
    for (const auto& [name, nodes] : expected.lists) ASSERT_EQ(nodes_of(copy, name), nodes);
  }
}

}  // namespace
}  // namespace ombrel::graph::storage
