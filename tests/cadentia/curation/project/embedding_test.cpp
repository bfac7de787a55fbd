/*
 * Tests that embeddings compare by length and values, whether they own their vector or view part
 * of a shared one.
 */
#include "cadentia/curation/project/embedding.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace cadentia::curation::project {
namespace {

TEST(Embedding, ComparesValuesWhereverTheyAreStored) {
  struct Case {
    const char* name;
    std::vector<float> a;
    std::vector<float> b;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", {}, {}, true},
      {"same values", {0.5f, -1.0f}, {0.5f, -1.0f}, true},
      {"shorter", {0.5f}, {0.5f, -1.0f}, false},
      {"one value differs", {0.5f, -1.0f}, {0.5f, -1.5f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Embedding(c.a) == Embedding(c.b), c.equal);
  }
  const std::vector<float> store_values{9.0f, 0.5f, -1.0f, 9.0f};
  const auto store = std::make_shared<const std::vector<float>>(store_values);
  // The view starts at index 1 and spans two values, so the 9.0 on either side must not enter the
  // comparison. The shared pointer is passed along with the span that points into it.
  EXPECT_EQ(Embedding(store, std::span(*store).subspan(1, 2)), Embedding({0.5f, -1.0f}))
      << "a view into a shared store equals a vector of its own";
}

}  // namespace
}  // namespace cadentia::curation::project
