#include "common/text/utf8.hpp"

#include <gtest/gtest.h>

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_lower(c.text), c.lower);
  }
}

TEST(ToCodePoints, DecodesAndReplacesIllFormedSequences) {
  EXPECT_EQ(to_code_points("aé€😀"), U"aé€😀");
  EXPECT_EQ(to_code_points("a\xE2\x82z\xFF"), U"a\uFFFDz\uFFFD");  // a cut-short sequence counts once
  EXPECT_TRUE(to_code_points("").empty());
}

}  // namespace
}  // namespace common::text
