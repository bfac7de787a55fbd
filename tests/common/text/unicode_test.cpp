/*
 * Tables of literal cases check upper-casing of UTF-8 text and the classification of single code
 * points. Each row runs under a trace, so a failure names its row and the later rows still run.
 */
#include "common/text/unicode.hpp"

#include <gtest/gtest.h>

namespace common::text {
namespace {

TEST(ToUpper, MapsEveryCodePointByTheFullMapping) {
  struct Case {
    const char* name;
    std::string_view text, upper;
  };
  // The result may differ in length from the input. In the ill-formed row the cut-short E2 82
  // gives one U+FFFD and the lone FF another, while the letters around them are still mapped.
  const Case cases[] = {
      {"ascii", "mp3 genre", "MP3 GENRE"},
      {"sharp s becomes two letters", "stra\u00DFe", "STRASSE"},
      {"ligature becomes three", "\uFB03x", "FFIX"},
      {"greek, final sigma and accents", "\u03AC\u03C2\u03C3", "\u0386\u03A3\u03A3"},
      {"dotless i and dotted capital I", "\u0131i\u0130", "II\u0130"},
      {"already upper and symbols", "\u00C9 \u20AC 1", "\u00C9 \u20AC 1"},
      {"empty", "", ""},
      {"ill-formed sequences", "a\xE2\x82z\xFF", "A\uFFFDZ\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_upper(c.text), c.upper);
  }
}

TEST(IsAlphanumeric, LettersAndTheThreeNumberCategories) {
  struct Case {
    char32_t c;
    bool expected;
  };
  const Case cases[] = {
      {U'a', true},      {U'\u00DF', true},  {U'\u4E2D', true},  // letters
      {U'\u0345', true},                                         // a combining mark that is Alphabetic
      {U'7', true},      {U'\u0663', true},                      // Nd
      {U'\u2167', true},                                         // Nl
      {U'\u00B2', true}, {U'\u00BD', true},                      // No
      {U'-', false},     {U' ', false},      {U'\u20AC', false}, {U'\u0301', false}, {U'_', false},
  };
  for (const auto& c : cases) {
    // The cast makes the trace print the code point as a number.
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    EXPECT_EQ(is_alphanumeric(c.c), c.expected);
  }
}

}  // namespace
}  // namespace common::text
