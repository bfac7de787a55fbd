#include "cadentia/cli/damage_text.hpp"

#include <gtest/gtest.h>

namespace cadentia::cli {
namespace {

using tymbra::core::audio::CutShort;
using tymbra::core::audio::DecodeDamage;

// A cut's lengths take the fewest decimals that tell them apart, so that a small loss shows.
TEST(DamageText, NamesEachKindAndShowsTheLossOfACut) {
  struct Case {
    DecodeDamage damage;
    const char* text;
  };
  const Case cases[] = {
      {{3, 0, std::nullopt}, "3 damaged frame(s) skipped"},
      {{0, 2, std::nullopt}, "2 frame(s) of another layout, rate or level skipped"},
      {{0, 0, CutShort{87.21, 90.02}}, "cut short, 87.2 s of 90.0 s decoded"},
      {{0, 0, CutShort{8.47, 8.52}}, "cut short, 8.47 s of 8.52 s decoded"},
      {{0, 0, CutShort{8.4991, 8.5026}}, "cut short, 8.499 s of 8.503 s decoded"},
      {{1, 4, CutShort{8.47, 8.52}},
       "1 damaged frame(s) skipped; 4 frame(s) of another layout, rate or level skipped; "
       "cut short, 8.47 s of 8.52 s decoded"},
  };
  for (const Case& c : cases) EXPECT_EQ(damage_text(c.damage), c.text);
}

}  // namespace
}  // namespace cadentia::cli
