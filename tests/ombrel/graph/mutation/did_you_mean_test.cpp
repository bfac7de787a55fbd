#include "ombrel/graph/mutation/did_you_mean.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace ombrel::graph::mutation {
namespace {

TEST(DidYouMean, SuggestsTheNearestCandidateWithinTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> candidates;
    std::string expected;
  };
  const Case cases[] = {
      {"Persn", {"Person", "Place"}, " Did you mean 'Person'?"},
      {"genre", {"genre"}, ""},  // an exact match is never suggested
      {"GENRE", {"genre"}, " Did you mean 'genre'?"},
      {"ab", {"ba"}, " Did you mean 'ba'?"},  // a swap costs 1
      {"abcdef", {"abcxyz"}, ""},             // distance 3, limit 2
      {"abcdef", {"abcxyf"}, " Did you mean 'abcxyf'?"},
      {"colour", {"colr", "colou"}, " Did you mean 'colou'?"},  // the nearer, not the first
      {"title", {"titel", "tilte"}, " Did you mean 'titel'?"},           // a tie keeps the earlier
      {"x", {}, ""},
      {"ÉTÉS", {"étés_emb", "été"}, " Did you mean 'été'?"},
      {"ÉTÉSX", {"étéyz"}, ""},  // 5 characters (8 bytes): limit 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(did_you_mean(c.name, c.candidates), c.expected);
  }
}

}  // namespace
}  // namespace ombrel::graph::mutation
