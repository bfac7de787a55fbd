#include "ombrel/graph/dir_graph/text_index_map.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "ombrel/graph/algorithms/text_index_store.hpp"

namespace ombrel::graph::dir_graph {
namespace {

std::shared_ptr<algorithms::TextIndexStore> empty_store() {
  return std::make_shared<algorithms::TextIndexStore>("title", algorithms::text_index::TextIndex{}, 0,
                                                      IndexFreshness(2));
}

TextIndexMap one_store() {
  TextIndexMap map;
  map[{"Track", "title"}] = empty_store();
  return map;
}

// A reader that kept a store pointer trusts it while the stamp holds: every road that can put
// another store under a key, or take one away, must move the stamp.
TEST(TextIndexMap, EveryChangeMovesTheStampAndNoReadDoes) {
  struct Case {
    const char* name;
    std::function<void(TextIndexMap&)> touch;
    bool changes;
  };
  const Case cases[] = {
      {"assign through []", [](TextIndexMap& m) { m[{"Track", "title"}] = empty_store(); }, true},
      {"add through []", [](TextIndexMap& m) { m[{"Album", "name"}] = empty_store(); }, true},
      {"replace through find", [](TextIndexMap& m) { m.find({"Track", "title"})->second = empty_store(); }, true},
      {"replace while iterating",
       [](TextIndexMap& m) {
         for (auto& [key, store] : m) store = empty_store();
       },
       true},
      {"erase", [](TextIndexMap& m) { EXPECT_TRUE(m.erase({"Track", "title"})); }, true},
      {"erase of no store", [](TextIndexMap& m) { EXPECT_FALSE(m.erase({"Album", "name"})); }, true},
      {"clear", [](TextIndexMap& m) { m.clear(); }, true},
      {"swap",
       [](TextIndexMap& m) {
         TextIndexMap other;
         swap(m, other);
       },
       true},
      {"copy assignment", [](TextIndexMap& m) { m = one_store(); }, true},
      {"move assignment",
       [](TextIndexMap& m) {
         TextIndexMap other = one_store();
         m = std::move(other);
       },
       true},
      {"const reads",
       [](TextIndexMap& m) {
         const TextIndexMap& read = m;
         EXPECT_NE(read.find({"Track", "title"}), read.end());
         EXPECT_NE(read.at({"Track", "title"}), nullptr);
         EXPECT_EQ(read.size(), 1u);
         EXPECT_FALSE(read.empty());
         for (const auto& entry : read) EXPECT_NE(entry.second, nullptr);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextIndexMap map = one_store();
    const std::uint64_t before = map.stamp();
    c.touch(map);
    EXPECT_EQ(map.stamp() != before, c.changes);
  }
}

// Stamps are unique in the process: a map that takes another's stores, or a copy of them,
// never takes a stamp some reader may have seen on either map.
TEST(TextIndexMap, CopiesAndMovesTakeStampsNoMapHadBefore) {
  TextIndexMap source = one_store();
  const std::uint64_t source_stamp = source.stamp();
  const TextIndexMap copy(source);
  EXPECT_NE(copy.stamp(), source_stamp);
  EXPECT_EQ(source.stamp(), source_stamp);
  EXPECT_EQ(copy.at({"Track", "title"}), source.at({"Track", "title"}));
  TextIndexMap target = one_store();
  const std::uint64_t target_stamp = target.stamp();
  target = source;
  EXPECT_NE(target.stamp(), target_stamp);
  EXPECT_NE(target.stamp(), source_stamp);
  const TextIndexMap moved(std::move(source));
  EXPECT_NE(moved.stamp(), source_stamp);
  EXPECT_NE(source.stamp(), source_stamp);  // NOLINT(bugprone-use-after-move): the moved-from map is empty and new
  EXPECT_EQ(moved.size(), 1u);
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
