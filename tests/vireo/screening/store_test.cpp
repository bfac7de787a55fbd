/*
 * Pins how a seed becomes a cache key and that a new run under the same key takes the place of the
 * old one.
 */
#include "vireo/screening/store.hpp"

#include <gtest/gtest.h>

namespace vireo::screening {
namespace {

TEST(ScreenKey, Cases) {
  struct Case {
    Seed seed;
    const char* key;
  };
  // User names are sorted bytewise, so "Bob" comes before "alice". Duplicates and letter case are
  // kept, and a repository name is its own key unchanged.
  const Case cases[] = {
      {UsersSeed{{"b", "a"}}, "users:a,b"},
      {UsersSeed{{"a", "b"}}, "users:a,b"},
      {UsersSeed{{"b", "a", "a"}}, "users:a,a,b"},
      {UsersSeed{{"bob", "Bob", "alice"}}, "users:Bob,alice,bob"},
      {UsersSeed{}, "users:"},
      {RepoSeed{"Owner/Repo"}, "Owner/Repo"},
      {RepoSeed{"owner/repo"}, "owner/repo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(screen_key(c.seed), c.key);
  }
}

TEST(ScreenStore, FreshRunReplacesItsEntry) {
  const SharedScreenStore store = std::make_shared<ScreenStore>();
  const auto insert = [&](std::size_t total) {
    std::lock_guard lock(store->mutex);
    CachedScreen screen;
    screen.meta.total = total;
    // insert_or_assign overwrites an existing entry; emplace would keep the first total, 3.
    store->screens.insert_or_assign(screen_key(RepoSeed{"o/r"}), std::move(screen));
  };
  insert(3);
  insert(5);
  ASSERT_EQ(store->screens.size(), 1u);
  EXPECT_EQ(store->screens.at("o/r").meta.total, 5u);
}

}  // namespace
}  // namespace vireo::screening
