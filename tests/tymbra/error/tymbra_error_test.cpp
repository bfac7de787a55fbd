/*
 * Pins the user-facing message, the debug text and the position of the error kinds through one
 * table, whose rows stand in the same order as the kinds.
 */
#include "tymbra/error/tymbra_error.hpp"

#include <gtest/gtest.h>

namespace tymbra::error {
namespace {

TEST(TymbraError, DisplaysEveryKind) {
  struct Case {
    TymbraError error;
    const char* message;
    const char* debug;
  };
  // A row's index doubles as the expected kind index, so a kind inserted or moved needs its row in
  // the same place, or the rows after it fail. Messages show text raw, while debug text quotes it
  // and escapes quotes and newlines, as the Decode row shows. Debug text puts a lone unnamed value
  // in parentheses and named fields in braces; numbers stay unquoted, and a kind without data is
  // its bare name.
  const Case cases[] = {
      {AudioFile{"a.mp3: gone"}, "Audio file error: a.mp3: gone", "AudioFile(\"a.mp3: gone\")"},
      {UnsupportedFormat{"x"}, "Unsupported audio format: x", "UnsupportedFormat(\"x\")"},
      {Decode{"say \"hi\"\n"}, "Audio decoding error: say \"hi\"\n", "Decode(\"say \\\"hi\\\"\\n\")"},
      {InvalidParameter{"offset", "offset 0s exceeds file duration 0s"},
       "Invalid parameter `offset`: offset 0s exceeds file duration 0s",
       "InvalidParameter { param: \"offset\", reason: \"offset 0s exceeds file duration 0s\" }"},
      {ShapeMismatch{"1025", "1024"}, "Shape mismatch: expected 1025, got 1024",
       "ShapeMismatch { expected: \"1025\", got: \"1024\" }"},
      {InvalidAudio{"empty"}, "Audio validation failed: empty", "InvalidAudio(\"empty\")"},
      {Fft{"plan"}, "FFT error: plan", "Fft(\"plan\")"},
      {ConvergenceFailed{100}, "Convergence failed after 100 iterations", "ConvergenceFailed { iterations: 100 }"},
      {Numerical{"nan"}, "Numerical error: nan", "Numerical(\"nan\")"},
      {ModelError{"vocalness broke"}, "Genre model error: vocalness broke", "ModelError(\"vocalness broke\")"},
      {NoPitchDetected{}, "No pitch detected in signal", "NoPitchDetected"},
      {InsufficientData{2048, 10}, "Insufficient data: need at least 2048 samples, got 10",
       "InsufficientData { needed: 2048, got: 10 }"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].message);
    EXPECT_EQ(cases[i].error.kind().index(), i);  // the order of the kinds is fixed
    EXPECT_EQ(cases[i].error.message(), cases[i].message);
    EXPECT_EQ(cases[i].error.debug(), cases[i].debug);
  }
}

}  // namespace
}  // namespace tymbra::error
