/*
 * Literal tables drive the UTF-8 functions: lower-casing, validation, decoding to code points and
 * trimming of white space. Ill-formed bytes are treated in two ways: to_lower and to_code_points
 * put U+FFFD in their place, while the trim functions leave them as they are.
 */
#include "common/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace common::text {
namespace {

TEST(ToLower, MapsEveryCodePointByTheFullMapping) {
  struct Case {
    const char* name;
    std::string_view text, lower;
  };
  const Case cases[] = {
      {"ascii", "MP3 Genre", "mp3 genre"},
      {"latin and greek", "ÀÉÎ ΣΑΣ", "àéî σασ"},  // no final-sigma rule
      {"dotted capital I becomes two code points", "İstanbul", "i\xCC\x87stanbul"},
      {"cyrillic", "ПРИВЕТ", "привет"},
      {"already lower and symbols", "ß €", "ß €"},
      {"ill-formed sequences, a cut-short one counted once", "A\xE2\x82Z\xFF", "a\uFFFDz\uFFFD"},
      {"empty", "", ""},
      {"ascii past the short-string size", "ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{", "abcdefghijklmnopqrstuvwxyz@[`{"},
      {"ascii start, then latin, then ascii again", "The BAND Ä Z", "the band ä z"},
      {"ascii start, then an ill-formed byte", "AB\x80" "C", "ab\uFFFDc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_lower(c.text), c.lower);
  }
}

// Runs of ASCII are checked several bytes at a time: a sequence is judged wherever it falls
// against those runs, at their start, inside them, or cut off at the text's end.
TEST(IsValidUtf8, JudgesASequenceWhereverItFalls) {
  // ED A0 80 has the shape of a three-byte sequence but encodes the surrogate U+D800, which UTF-8
  // forbids. C3 and E2 82 lack their last byte, so they are ill-formed before another letter as
  // well as at the end.
  const struct {
    const char* inserted;
    bool valid;
  } cases[] = {{"\xc3\xa9", true}, {"\xf0\x9f\x8e\xb5", true}, {"\xff", false}, {"\xc3", false},
               {"\xed\xa0\x80", false}, {"\xe2\x82", false}};
  for (const auto& c : cases) {
    // Position 0 puts the sequence before the 17 letters and 17 puts it after them, so both ends
    // of the text are covered.
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string text(17, 'a');
      text.insert(at, c.inserted);
      SCOPED_TRACE(testing::Message() << "sequence " << &c - cases << " at " << at);
      EXPECT_EQ(is_valid_utf8(text), c.valid);
    }
  }
}

TEST(ToCodePoints, DecodesAndReplacesIllFormedSequences) {
  EXPECT_EQ(to_code_points("aé€😀"), U"aé€😀");
  EXPECT_EQ(to_code_points("a\xE2\x82z\xFF"), U"a\uFFFDz\uFFFD");  // a cut-short sequence counts once
  EXPECT_TRUE(to_code_points("").empty());
}

TEST(TrimUnicode, RemovesWhiteSpaceOfEveryKindAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string_view text, trimmed;
  };
  // U+00A0 is C2 A0 in UTF-8, so a trim that looked at single bytes would wrongly remove a lone
  // A0. C0 A0 is the forbidden two-byte form of U+0020 and must stay too.
  const Case cases[] = {
      {"ascii blanks and controls", " \t\n\v\f\r8\r\n", "8"},
      {"no-break, ideographic and line separator", "\u00A0\u3000x y\u2028", "x y"},
      {"next line and narrow no-break", "\u0085a\u202F", "a"},
      {"ascii and wider white space mixed at both ends", " \u00A0 x \u3000 ", "x"},
      {"ascii text with wider white space behind a blank", "x\u2003 ", "x"},
      {"inner white space stays", "a \u00A0 b", "a \u00A0 b"},
      {"only white space", " \u2003 ", ""},
      {"empty", "", ""},
      {"zero-width space is not white space", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"a lone 0xA0 byte is not a no-break space", "\xA0x\xA0", "\xA0x\xA0"},
      {"an overlong space is not a space", "\xC0\xA0x", "\xC0\xA0x"},
      {"a cut-short sequence at the end stays", "x \xE2\x80", "x \xE2\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_unicode(c.text), c.trimmed);
  }
}

TEST(TrimUnicode, OneEndOnly) {
  struct Case {
    const char* name;
    std::string_view text, start_trimmed, end_trimmed;
  };
  // In the first row the start trim removes the blank and U+3000 but keeps U+00A0 and the last
  // blank; the end trim does the reverse.
  const Case cases[] = {
      {"ascii and wider white space", " \u3000x\u00A0 ", "x\u00A0 ", " \u3000x"},
      {"only white space", "\u2003 \t", "", ""},
      {"none", "x", "x", "x"},
      {"a cut-short sequence stays", "\xE2\x80 x \xE2\x80", "\xE2\x80 x \xE2\x80", "\xE2\x80 x \xE2\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_unicode_start(c.text), c.start_trimmed);
    EXPECT_EQ(trim_unicode_end(c.text), c.end_trimmed);
  }
}

}  // namespace
}  // namespace common::text
