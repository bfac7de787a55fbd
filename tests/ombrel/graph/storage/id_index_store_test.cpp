/*
 * Checks that an id index split into layers shared between copies answers like one flat index. The
 * randomised test applies each write to a store and to the flat model beside it, copies and drops
 * such pairs, and compares their answers along the way and at the end. The other tests pin single
 * rules: unknown types, a removal in one copy that the other does not see, folding a layer once
 * its sharer is gone, and the limit on chain depth.
 */
#include "ombrel/graph/storage/id_index_store.hpp"

#include <gtest/gtest.h>

#include <random>

namespace ombrel::graph::storage {
namespace {

using schema::Value;
using U = std::optional<std::uint32_t>;

// Numbers keep one kind each (by the number mod 3), so that a removal is never ambiguous
// between look-alike keys; probes ask for every number in all three kinds.
Value id_of(std::uint32_t number) {
  // 7 % 3 is 1, so number 7 is stored only as int64(7), while 6 becomes a unique id and 8 a
  // float64.
  switch (number % 3) {
    case 0: return Value::unique_id(number);
    case 1: return Value::int64(number);
    default: return Value::float64(number);
  }
}

struct Graph {
  IdIndexStore store;
  TypeIdIndex model;  // the same writes on one flat index
};

// A failed ASSERT returns from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop as well. The store must already know type "T", or the exact lookup gives no value.
void expect_agree(const Graph& g) {
  for (std::uint32_t n = 0; n < 40; ++n) {
    for (const Value& probe : {Value::unique_id(n), Value::int64(n), Value::float64(n)}) {
      ASSERT_EQ(g.store.lookup("T", probe), g.model.get(probe)) << n << " as " << probe.type_name();
    }
    // An id that is not stored still gives a value here: the first part is empty and the length is
    // reported all the same.
    const auto exact = g.store.lookup_exact_with_len("T", id_of(n));
    ASSERT_TRUE(exact.has_value());
    ASSERT_EQ(exact->first, g.model.get_exact(id_of(n)));
    ASSERT_EQ(exact->second, g.model.size());
  }
  ASSERT_EQ(g.store.type_pairs("T")->size(), g.model.size());
}

TEST(IdIndexStore, LayeredCopiesAgreeWithAFlatModel) {
  std::mt19937 rng(3);
  std::vector<Graph> graphs(1);
  // Creates an empty "T" up front, since a comparison may be drawn before the first insert.
  graphs[0].store.entry_or_default("T");
  for (int step = 0; step < 3000; ++step) {
    Graph& g = graphs[rng() % graphs.size()];
    const std::uint32_t n = rng() % 40;
    const auto node = static_cast<std::uint32_t>(rng() % 5);
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2:
        g.store.entry_or_default("T").insert(id_of(n), node);
        g.model.insert(id_of(n), node);
        break;
      case 3: {
        // Evicting the node the model holds now makes the pair match whenever the id is present;
        // otherwise the random node makes this a removal of nothing.
        const std::optional<std::uint32_t> shown = g.model.get(id_of(n));
        const IdPair pair{id_of(n), shown.value_or(node)};
        g.store.evict_entries("T", {&pair, 1});
        g.model.remove_matching(pair.first, pair.second);
        break;
      }
      case 4:
        // The push may reallocate the vector and leave g dangling, so g must not be used after it
        // in this step.
        if (graphs.size() < 6) graphs.push_back(Graph{g.store, g.model});
        break;
      case 5:
        if (graphs.size() > 1) graphs.erase(graphs.begin() + static_cast<std::ptrdiff_t>(rng() % graphs.size()));
        break;
      case 6: g.store.try_compact(); break;
      default: ASSERT_NO_FATAL_FAILURE(expect_agree(g));
    }
  }
  for (const Graph& g : graphs) ASSERT_NO_FATAL_FAILURE(expect_agree(g));
}

TEST(IdIndexStore, UnknownTypesAndRemoval) {
  IdIndexStore store;
  EXPECT_FALSE(store.contains_key("T"));
  EXPECT_EQ(store.lookup("T", Value::int64(1)), U{});
  EXPECT_FALSE(store.lookup_exact_with_len("T", Value::int64(1)).has_value());
  EXPECT_FALSE(store.remove("T").has_value());
  store.entry_or_default("T").insert(Value::unique_id(1), 4);
  EXPECT_TRUE(store.contains_key("T"));
  const auto removed = store.remove("T");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->get(Value::unique_id(1)), U{4});
  EXPECT_FALSE(store.contains_key("T"));

  store.install("T", TypeIdIndex::from_pairs({{Value::unique_id(1), 4}}));
  store.evict_entries("U", {});
  EXPECT_FALSE(store.contains_key("U"));
  store.evict_entries("T", {});
  // The lookup also crosses kinds: the id was installed as a unique id and is found by an int64
  // probe.
  EXPECT_EQ(store.lookup("T", Value::int64(1)), U{4}) << "an empty eviction list changes nothing";
  EXPECT_EQ(store.install_if_absent("T", TypeIdIndex(), Value::int64(1)), U{4}) << "the existing entry wins";
  // A type without an entry takes the given index, and the id is then looked up in it, so 2 gives
  // 8.
  EXPECT_EQ(store.install_if_absent("V", TypeIdIndex::from_pairs({{Value::int64(2), 8}}), Value::int64(2)), U{8});
}

TEST(IdIndexStore, ARemovalInACopyIsATombstoneOverTheSharedParent) {
  IdIndexStore source;
  for (std::uint32_t n = 1; n <= 5; ++n) source.entry_or_default("T").insert(Value::int64(n), n);
  IdIndexStore copy = source;
  const IdPair five{Value::int64(5), 5};
  copy.evict_entries("T", {&five, 1});
  EXPECT_EQ(copy.lookup("T", Value::int64(5)), U{});
  EXPECT_EQ(source.lookup("T", Value::int64(5)), U{5});
  // The length counts visible pairs: five inherited less one tombstone give 4.
  EXPECT_EQ(copy.lookup_exact_with_len("T", Value::int64(1))->second, 4u);
  EXPECT_EQ(source.lookup_exact_with_len("T", Value::int64(1))->second, 5u);
  const IdPair absent{Value::int64(9), 9};
  copy.evict_entries("T", {&absent, 1});
  EXPECT_EQ(copy.lookup_exact_with_len("T", Value::int64(1))->second, 4u) << "nothing to remove";

  copy = IdIndexStore();  // the copy goes: the source's layer folds into its parent
  source.try_compact();
  EXPECT_EQ(source.entry_or_default("T").layer(), nullptr);
  EXPECT_EQ(source.lookup_exact_with_len("T", Value::int64(1))->second, 5u);
}

TEST(IdIndexStore, The33rdChainedCopyFlattensFirst) {
  std::vector<IdIndexStore> chain(1);
  chain[0].entry_or_default("T").insert(Value::unique_id(1), 1);
  // Each copy is written at once, which puts a new layer over the one it was copied from: copy k
  // has depth k and holds k + 1 ids.
  for (int k = 1; k <= 32; ++k) {
    chain.push_back(chain.back());
    chain.back().entry_or_default("T").insert(Value::unique_id(static_cast<std::uint32_t>(k + 1)), k + 1);
    ASSERT_EQ(chain.back().entry_or_default("T").layer()->depth, k);
  }
  IdIndexStore last = chain.back();
  EXPECT_EQ(last.entry_or_default("T").layer()->depth, 1) << "the source was flattened at depth 32";
  EXPECT_EQ(chain.back().entry_or_default("T").layer()->depth, 1);
  EXPECT_EQ(last.lookup_exact_with_len("T", Value::unique_id(1))->second, 33u);
  EXPECT_EQ(last.lookup("T", Value::int64(33)), U{33});
  // Flattening the end of the chain leaves earlier links alone: the first copy still sees its own
  // two ids.
  EXPECT_EQ(chain[1].lookup_exact_with_len("T", Value::unique_id(1))->second, 2u);
}

}  // namespace
}  // namespace ombrel::graph::storage
