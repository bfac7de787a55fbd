/*
 * Checks that lists of keys compare by their texts and order, and that a list owns what it holds:
 * its keys outlast the strings they came from, and a copy outlasts the emptying of its source.
 */
#include "cadentia/curation/project/key_list.hpp"

#include <string>

#include <gtest/gtest.h>

namespace cadentia::curation::project {
namespace {

TEST(KeyList, ComparesTextsWhereverTheyAreStored) {
  struct Case {
    const char* name;
    KeyList a;
    KeyList b;
    bool equal;
  };
  // Forty characters exceed the inline buffer of common std::string implementations, so short and
  // long texts are both covered.
  const std::string long_key(40, 'k');
  const Case cases[] = {
      {"default and empty", KeyList(), KeyList{}, true},
      {"same keys, two stores", KeyList{"dub", long_key}, KeyList{"dub", long_key}, true},
      {"a prefix", KeyList{"dub"}, KeyList{"dub", "ska"}, false},
      {"other order", KeyList{"dub", "ska"}, KeyList{"ska", "dub"}, false},
      {"one text differs", KeyList{"dub", long_key}, KeyList{"dub", long_key + "!"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(KeyList, KeepsItsOwnCopiesOfTheKeys) {
  KeyList list;
  {
    std::string short_key = "dub";
    std::string long_key(40, 'k');
    list = KeyList{short_key, long_key};
    // A list that had kept pointers to these strings would now read "ska" or freed memory.
    short_key.assign("ska");
    long_key.assign(40, 'z');
  }
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], "dub");
  EXPECT_EQ(list[1], std::string(40, 'k'));
  const KeyList copy = list;
  list = {};
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(copy, (KeyList{"dub", std::string(40, 'k')}));
}

}  // namespace
}  // namespace cadentia::curation::project
