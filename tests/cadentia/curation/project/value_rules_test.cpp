/*
 * Runs string_rule over the same bytes as plain text and as a string value, and expects both forms
 * to be kept or refused alike.
 */
#include "cadentia/curation/project/value_rules.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ombrel/datatypes/value.hpp"

namespace cadentia::curation::project {
namespace {

// A text is kept whole unless Unicode white space is all it holds; bytes that are not UTF-8
// are not white space.
TEST(StringRule, KeepsTheUntrimmedTextUnlessItIsBlank) {
  struct Case {
    const char* name;
    std::string text;
    bool kept;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"ASCII spaces", " \t\r\n\v\f", false},
      {"Unicode spaces", "\u3000\u00a0\u2028\u0085 ", false},
      {"a letter between spaces", " a ", true},
      {"a letter after Unicode space", "\u3000\u00a0x", true},
      {"a letter before Unicode space", "x\u3000\u00a0", true},
      {"zero width space is no white space", "\u200b", true},
      {"an invalid byte", " \xff ", true},
      {"a lone continuation byte before space", "\x80\u3000", true},
      {"a cut multibyte space", "\xe3\x80", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto from_text = string_rule(std::string_view(c.text));
    const auto from_value = string_rule(ombrel::datatypes::Value::string(c.text));
    // A kept text comes back with its outer spaces, so " a " stays three bytes long. The cut space
    // holds two of the three UTF-8 bytes of U+3000, which makes it malformed and therefore not
    // blank.
    EXPECT_EQ(from_text, c.kept ? std::optional(c.text) : std::nullopt);
    EXPECT_EQ(from_value, from_text);
  }
  // A value of another type ends as nullopt, the same result as a blank text.
  EXPECT_EQ(string_rule(ombrel::datatypes::Value::int64(1)), std::nullopt);
}

}  // namespace
}  // namespace cadentia::curation::project
