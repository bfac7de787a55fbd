/*
 * Feeds texts through the Tokens iterator and checks where it splits, how it lowercases, and when
 * a token points into the source text instead of at a lowercased copy.
 */
#include "ombrel/graph/algorithms/text_index/analyzer.hpp"

#include <gtest/gtest.h>

namespace ombrel::graph::algorithms::text_index {
namespace {

std::vector<std::string> tokens_of(std::string_view text) {
  std::vector<std::string> tokens;
  Tokens iterator(text);
  while (const auto token = iterator.next()) tokens.emplace_back(*token);
  return tokens;
}

TEST(Analyzer, SplitsOnNonWordCharactersAndLowercasesEachCodePoint) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  // Splitting is decided on the original text, before lowercasing: the combining accent U+0301
  // ends a token, yet the U+0307 that lowercasing U+0130 produces stays inside one. Unspaced
  // Japanese remains a single token, and an invalid byte separates like punctuation. A hex escape
  // swallows every hex digit after it, so the next letter must not be a to f.
  const Case cases[] = {
      {"Hello, WORLD! hello", {"hello", "world", "hello"}},
      {"x86-64 MP3", {"x86", "64", "mp3"}},
      {"3.14", {"3", "14"}},
      {"don't", {"don", "t"}},
      {"cafe\xCC\x81 au lait", {"cafe", "au", "lait"}},           // a decomposed é loses its accent
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"}},  // ΟΔΟΣ: no final sigma
      {"\xC4\xB0stanbul", {"i\xCC\x87stanbul"}},                  // U+0130 becomes i and U+0307
      {"Ⅻ² ½ ٣", {"ⅻ²", "½", "٣"}},                              // Nl, No and Nd numbers
      {"日本語テキスト", {"日本語テキスト"}},
      {"", {}},
      {"?! -- ...", {}},
      {"bad\xFFutf8", {"bad", "utf8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokens_of(c.text), c.tokens);
  }
}

TEST(Analyzer, ATokenWithNothingToLowercaseIsAViewOfTheText) {
  const std::string text = "already lower ÉCOLE";
  Tokens tokens(text);
  const auto first = tokens.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data(), text.data());
  ASSERT_TRUE(tokens.next());
  const auto third = tokens.next();
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, "école");
  EXPECT_FALSE(text.data() <= third->data() && third->data() < text.data() + text.size());
}

}  // namespace
}  // namespace ombrel::graph::algorithms::text_index
