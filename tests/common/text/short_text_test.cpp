#include "common/text/short_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace common::text {
namespace {

// Every length around the word sizes, against a copy and against a copy differing in one byte
// at each position: the words compared must cover every byte.
TEST(SameText, AgreesWithByteComparisonAtEveryLengthAndPosition) {
  for (std::size_t size = 0; size <= 20; ++size) {
    SCOPED_TRACE(size);
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + i));
    const std::string copy = text;
    EXPECT_TRUE(same_text(text, copy));
    EXPECT_FALSE(same_text(text, copy + "x"));
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = copy;
      changed[at] = '\xFF';
      EXPECT_FALSE(same_text(text, changed)) << at;
    }
  }
}

}  // namespace
}  // namespace common::text
