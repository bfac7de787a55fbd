/*
 * Pins the sample values of the window families, the errors for bad window specs, and the zero
 * padding that centres a window in a longer frame. Specs go through get_window, whose result holds
 * either the samples or an error, so the failure cases assert that it failed before they read the
 * message.
 */
#include "tymbra/dsp/windows/windows.hpp"

#include <gtest/gtest.h>

#include "tymbra/util/utils/pad_center.hpp"

namespace tymbra::dsp::windows {
namespace {

using types::CustomWindow;
using types::NamedWindow;
using types::ParameterizedWindow;

// The fatal size check leaves only this helper, not the calling test, but it does so before the
// loop could index past the shorter vector.
void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
}

// The windows are periodic: they divide by n, not n - 1, so an even length peaks at n / 2. For
// Hann at n = 4, 0.5 - 0.5 cos(2 pi i / 4) gives 0, 0.5, 1, 0.5; the symmetric form would give 0,
// 0.75, 0.75, 0.
TEST(GetWindow, NamedWindowsHaveTheirShapes) {
  expect_near(*get_window(NamedWindow{"HANN"}, 4), {0.0f, 0.5f, 1.0f, 0.5f});
  expect_near(*get_window(NamedWindow{"bartlett"}, 4), {0.0f, 0.5f, 1.0f, 0.5f});
  expect_near(*get_window(NamedWindow{"boxcar"}, 3), {1.0f, 1.0f, 1.0f});
  expect_near(*get_window(NamedWindow{"hamming"}, 2), {0.08f, 1.0f});
  expect_near(*get_window(NamedWindow{"blackman"}, 2), {0.0f, 1.0f});
  const auto k = *get_window(NamedWindow{"kaiser"}, 8);
  EXPECT_FLOAT_EQ(k[4], 1.0f);
  EXPECT_NEAR(k[3], k[5], 1e-6f);
  EXPECT_FLOAT_EQ((*get_window(NamedWindow{"gaussian"}, 8))[4], 1.0f);
}

TEST(GetWindow, EveryFamilyHandlesTinyLengths) {
  for (const char* name : {"hann", "hamming", "blackman", "ones", "triang", "tukey", "kaiser", "gaussian"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(get_window(NamedWindow{name}, 0)->empty());
    // One sample must be exactly 1; the periodic Hann formula alone would give 0 at i = 0.
    EXPECT_EQ(*get_window(NamedWindow{name}, 1), std::vector<float>{1.0f});
    EXPECT_EQ(get_window(NamedWindow{name}, 5)->size(), 5u);
  }
}

// Zero is the rectangular end of the range and 1 the Hann end; parameters outside are pulled to
// the nearer end.
TEST(GetWindow, TukeyClampsItsParameter) {
  EXPECT_EQ(tukey(6, 0.0f), std::vector<float>(6, 1.0f));
  EXPECT_EQ(tukey(6, -1.0f), std::vector<float>(6, 1.0f));
  EXPECT_EQ(tukey(6, 5.0f), tukey(6, 1.0f));
  expect_near(tukey(4, 1.0f), *get_window(NamedWindow{"hann"}, 4));
  EXPECT_EQ(*get_window(ParameterizedWindow{"Tukey", 0.25f}, 9), tukey(9, 0.25f));
}

// Messages keep the caller's spelling, although lookup ignores case. A name known without a
// parameter, such as hann, is still refused with one.
TEST(GetWindow, ReportsBadSpecs) {
  struct Case {
    types::WindowSpec spec;
    std::size_t n;
    const char* message;
  };
  const Case cases[] = {
      {NamedWindow{"Flattop"}, 4, "Invalid parameter `window`: unknown window function: 'Flattop'"},
      {ParameterizedWindow{"hann", 1.0f}, 4, "Invalid parameter `window`: unknown parameterized window: 'hann'"},
      {CustomWindow{{1, 2, 3}}, 4, "Shape mismatch: expected 4, got 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto w = get_window(c.spec, c.n);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), c.message);
  }
  EXPECT_EQ(*get_window(CustomWindow{{1, 2, 3}}, 3), (std::vector<float>{1, 2, 3}));
}

TEST(PadCenter, CentresOrRefuses) {
  const std::vector<float> data = {1, 2, 3};
  // Three zeros are to be added: 3 / 2 = 1 goes in front and the odd one out goes behind.
  EXPECT_EQ(*util::utils::pad_center(data, 6), (std::vector<float>{0, 1, 2, 3, 0, 0}));
  EXPECT_EQ(*util::utils::pad_center(data, 3), data);
  const auto refused = util::utils::pad_center(data, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Invalid parameter `size`: target size 2 < input length 3");
}

}  // namespace
}  // namespace tymbra::dsp::windows
