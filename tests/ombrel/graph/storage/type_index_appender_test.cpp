/*
 * Checks that appending through an open appender gives the same store as push_to_type, in content
 * and in level structure. A type's nodes lie in a stack of levels; copies of a store share them,
 * and a shared level must not be written again, so the next append opens a new one. An appender
 * stays open while its store is copied, cut, swapped or replaced, and has to notice each of these
 * before its next push. The last test covers truncation across shared and owned levels.
 */
#include "ombrel/graph/storage/type_index_appender.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/storage/type_index_store.hpp"
#include "ombrel/graph/storage/type_index_base_fixture.hpp"

namespace ombrel::graph::storage {
namespace {

using Nodes = std::vector<std::uint32_t>;

// Gives an empty list for a missing type too, so tests that care about the difference ask
// contains_key as well.
Nodes appender_list(const TypeIndexStore& store, std::string_view type) {
  const auto view = store.get(type);
  return view ? view->to_vec() : Nodes{};
}

// Zero means that the type has no bucket, either because it is unknown or because it is still
// served from the base.
std::size_t appender_levels(const TypeIndexStore& store, std::string_view type) {
  const TypeBucket* bucket = store.bucket(type);
  return bucket == nullptr ? 0 : bucket->levels().size();
}

TEST(TypeIndexAppender, ACopyTakenBetweenAppendsKeepsWhatItSawAndTheStoreKeepsEverything) {
  TypeIndexStore store;
  store.replace_with({{"Track", {0}}});
  TypeIndexAppender appender(store, "Track");
  for (std::uint32_t node = 1; node <= 5; ++node) appender.push(node);  // the tail has spare capacity
  // From here both stores share the level that ends in 5. Spare room in its buffer is no
  // permission to use it: an append in place would touch memory the copy also refers to.
  TypeIndexStore copy = store;
  appender.push(6);
  appender.push(7);
  copy.push_to_type("Track", 100);
  EXPECT_EQ(appender_list(copy, "Track"), (Nodes{0, 1, 2, 3, 4, 5, 100}));
  EXPECT_EQ(appender_list(store, "Track"), (Nodes{0, 1, 2, 3, 4, 5, 6, 7}));
  // The levels are now {0, 1, 2, 3, 4, 5} and {6, 7}. Node 6 opened the second one, and 7 could
  // join it because no copy was taken in between.
  EXPECT_EQ(appender_levels(store, "Track"), 2u) << "the appends after the copy went to a level of their own";

  const TypeIndexStore assigned_from = store;
  TypeIndexStore target;
  target = store;  // a copy by assignment shares the levels too
  // Both the copy made by construction and the one made by assignment must stop at 7, so
  // assignment has to mark the levels as shared just as construction does.
  appender.push(8);
  EXPECT_EQ(appender_list(target, "Track"), appender_list(assigned_from, "Track"));
  EXPECT_EQ(appender_list(store, "Track").back(), 8u);
}

TEST(TypeIndexAppender, FirstAppendCreatesTheTypeAsPushToTypeDoes) {
  struct Case {
    const char* name;
    bool removed_first;
    Nodes expected;
  };
  const Case cases[] = {
      {"a base type is copied out of the base first", false, {3, 4, 9}},
      {"a removed base type starts again empty", true, {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = TypeIndexStore::from_base(testing::type_index_base({{"Album", {3, 4}}}));
    // Removing a base type hides it, so the append below must not bring nodes 3 and 4 back.
    if (c.removed_first) (void)store.remove("Album");
    TypeIndexAppender appender(store, "Album");
    EXPECT_EQ(appender_list(store, "Album"), c.removed_first ? Nodes{} : (Nodes{3, 4})) << "opening appends nothing";
    appender.push(9);
    EXPECT_EQ(appender_list(store, "Album"), c.expected);
    EXPECT_TRUE(store.contains_key("Album"));
  }
  TypeIndexStore empty;
  TypeIndexAppender fresh(empty, "New");
  // Opening an appender on an unknown type leaves no empty entry behind; the type appears with the
  // first push.
  EXPECT_FALSE(empty.contains_key("New"));
  fresh.push(1);
  EXPECT_EQ(appender_list(empty, "New"), Nodes{1});
}

// Two stores take the same operations, one appending through push_to_type and one through
// appenders kept open across every other operation (and reopened now and then); they must hold
// the same lists in the same levels, and every snapshot of the appended store must keep what it
// held when it was taken.
TEST(TypeIndexAppender, AgreesWithPushToTypeAcrossEveryChangeOfTheStore) {
  std::mt19937 rng(29);
  const std::array<std::string, 3> types{"A", "B", "C"};
  const auto base = testing::type_index_base({{"B", {0, 3, 5}}});
  TypeIndexStore plain = TypeIndexStore::from_base(base);
  TypeIndexStore appended = TypeIndexStore::from_base(base);
  TypeIndexStore plain_spare;
  TypeIndexStore appended_spare;
  // Optional, because an appender is bound to a store and a type when it is made. It is opened at
  // the first use and can be dropped and opened again.
  std::array<std::optional<TypeIndexAppender>, 3> appenders;
  // Each snapshot of the appended store beside the lists it held; the plain store is copied
  // as often, so that both share their levels alike.
  std::vector<std::pair<TypeIndexStore, std::map<std::string, Nodes>>> snapshots;
  std::vector<TypeIndexStore> plain_copies;
  std::uint32_t next = 10;
  for (int step = 0; step < 6000; ++step) {
    const std::size_t t = rng() % types.size();
    const std::string& type = types[t];
    const unsigned op = rng() % 20;
    if (op < 9) {
      if (!appenders[t]) appenders[t].emplace(appended, type);
      appenders[t]->push(next);
      // The number moves on after both stores have taken it, so the two lists stay equal and no
      // node number is used twice.
      plain.push_to_type(type, next++);
    } else if (op == 9) {
      std::map<std::string, Nodes> lists;
      for (const std::string& name : types) lists[name] = appender_list(appended, name);
      snapshots.emplace_back(appended, std::move(lists));
      // Taking a copy decides where the next append goes. Without a matching copy of the plain
      // store the level counts would drift apart.
      plain_copies.push_back(plain);
    } else if (op == 10) {
      appenders[t].reset();
    } else if (op == 11) {
      const Nodes nodes = appender_list(plain, type);
      // For an empty list node 0 is undone, which must change nothing in either store.
      const std::uint32_t node = nodes.empty() ? 0 : nodes[rng() % nodes.size()];
      plain.undo_append(type, node);
      appended.undo_append(type, node);
    } else if (op == 12) {
      const std::size_t length = appender_list(plain, type).size();
      // Any length from 0 up to the whole list, so cutting everything and cutting nothing both
      // occur.
      const std::size_t keep = length == 0 ? 0 : rng() % (length + 1);
      plain.truncate(type, keep);
      // When op is 13 or 17 but the extra draw fails, control falls through to the plain push at
      // the end of the chain; removal and replacement thus stay rare enough for lists to grow.
      appended.truncate(type, keep);
    } else if (op == 13 && rng() % 4 == 0) {
      EXPECT_EQ(plain.remove(type), appended.remove(type));
    } else if (op == 14) {
      const Nodes nodes = appender_list(plain, type);
      // Skips the comparison below as well, which loses nothing because this step has changed
      // neither store.
      if (nodes.empty()) continue;
      const Nodes doomed{nodes[rng() % nodes.size()]};
      const auto plain_pairs = plain.positions_of(type, doomed);
      const auto appended_pairs = appended.positions_of(type, doomed);
      ASSERT_EQ(plain_pairs, appended_pairs);
      if (plain_pairs) {
        plain.remove_positions(type, *plain_pairs);
        appended.remove_positions(type, *appended_pairs);
      }
    } else if (op == 15) {
      plain.try_compact();
      appended.try_compact();
    } else if (op == 16) {
      std::swap(plain, plain_spare);  // as a rollback swaps the data out and back
      // The open appenders still refer to the object named appended, which now holds other data.
      // Their next push must go there and not into the buckets that moved to the spare.
      std::swap(appended, appended_spare);
    } else if (op == 17 && rng() % 8 == 0) {
      const std::unordered_map<std::string, Nodes> lists{{type, {next}}};
      ++next;
      plain.replace_with(lists);
      // Replaces the whole content, so the two other types vanish while their appenders may still
      // be open.
      appended.replace_with(lists);
    } else if (op == 18) {
      plain.entry_or_default(type).push_back(next);
      // Writes to the list directly, behind the back of any open appender for this type.
      appended.entry_or_default(type).push_back(next++);
    } else {
      plain.push_to_type(type, next);  // a plain push between the appender's own
      appended.push_to_type(type, next++);
    }
    for (const std::string& name : types) {
      ASSERT_EQ(appender_list(appended, name), appender_list(plain, name)) << name << " step " << step << " op " << op;
      ASSERT_EQ(appender_levels(appended, name), appender_levels(plain, name)) << name << " step " << step << " op " << op;
      // The spare is compared too, since a push through stale state after a swap would show up
      // there.
      ASSERT_EQ(appender_list(appended_spare, name), appender_list(plain_spare, name)) << name << " step " << step;
    }
  }
  // About one step in twenty takes a snapshot, some 300 in all. The bound guards against a run
  // that tests almost no sharing.
  ASSERT_GT(snapshots.size(), 100u);
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    for (const auto& [name, nodes] : snapshots[i].second) {
      // Compared after the last step, so that a late write into a shared level is caught as well.
      ASSERT_EQ(appender_list(snapshots[i].first, name), nodes) << name << " snapshot " << i;
    }
  }
}

TEST(TypeIndexStore, TruncateCases) {
  struct Case {
    const char* name;
    std::size_t keep;
    Nodes expected;
  };
  // Levels {1, 2, 3} (shared with a copy), {4} (shared), {5, 6} (owned).
  const Case cases[] = {
      {"nothing kept", 0, {}},
      {"inside the shared first level", 2, {1, 2}},
      {"at a level's end", 3, {1, 2, 3}},
      {"at the next level's end", 4, {1, 2, 3, 4}},
      {"inside the owned last level", 5, {1, 2, 3, 4, 5}},
      {"everything", 6, {1, 2, 3, 4, 5, 6}},
      {"more than there is", 60, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypeIndexStore store;
    store.replace_with({{"T", {1, 2, 3}}});
    const TypeIndexStore first = store;
    store.push_to_type("T", 4);
    const TypeIndexStore second = store;
    store.push_to_type("T", 5);
    store.push_to_type("T", 6);
    // Confirms the layout the cases rely on: each copy closed a level, and 5 and 6 share the last
    // one.
    ASSERT_EQ(appender_levels(store, "T"), 3u);
    store.truncate("T", c.keep);
    EXPECT_EQ(appender_list(store, "T"), c.expected);
    EXPECT_EQ(appender_list(first, "T"), (Nodes{1, 2, 3})) << "a copy keeps its levels";
    EXPECT_EQ(appender_list(second, "T"), (Nodes{1, 2, 3, 4}));
    // An append after the cut shows whether the new end is writable. With keep 2 the store must
    // read 1, 2, 7 while the first copy still reads 1, 2, 3.
    store.push_to_type("T", 7);
    Nodes grown = c.expected;
    grown.push_back(7);
    EXPECT_EQ(appender_list(store, "T"), grown);
    EXPECT_EQ(appender_list(first, "T"), (Nodes{1, 2, 3}));
  }
  auto based = TypeIndexStore::from_base(testing::type_index_base({{"Base", {7, 8, 9}}}));
  // The base is read-only, so the kept part has to go into a bucket of the store's own.
  based.truncate("Base", 1);
  EXPECT_EQ(appender_list(based, "Base"), Nodes{7});
  based.truncate("Unknown", 0);
  EXPECT_FALSE(based.contains_key("Unknown"));
}

}  // namespace
}  // namespace ombrel::graph::storage
