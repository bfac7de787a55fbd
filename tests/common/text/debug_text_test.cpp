#include "common/text/debug_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace common::text {
namespace {

TEST(DebugQuotedBytes, Table) {
  struct Case {
    std::string bytes;
    std::string quoted;
  };
  const Case cases[] = {
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\nb", "\"a\\nb\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"", "\"\""},
      {"a\xFF" "b", "\"a\\xFFb\""},
      // A sequence cut short shows each of its bytes; the valid text after it stays as it is.
      {"\xE2\x82" "x\xE2\x82\xAC", "\"\\xE2\\x82x\xE2\x82\xAC\""},
      {std::string("\0\x7F", 2), "\"\\0\\u{7f}\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(debug_quoted_bytes(c.bytes), c.quoted);
  }
  for (const char* valid : {"q\"", "line\nfeed", "\xC3\xA9"}) {
    SCOPED_TRACE(valid);
    EXPECT_EQ(debug_quoted_bytes(valid), debug_quoted(valid));
  }
}

}  // namespace
}  // namespace common::text
