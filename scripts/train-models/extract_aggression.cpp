// Prints the 39 aggression model features of each WAV file named on the command line, one line
// per file, as the analysis computes them (resampled to 22050 Hz first). Built and run by
// train_models.py.
#include <cstdio>

#include "tymbra/aggression/model_features.hpp"
#include "tymbra/analyze/aggression_dsp/aggression_pass.hpp"
#include "tymbra/core/audio/load_with_tags.hpp"
#include "tymbra/core/audio/resample.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    auto audio = tymbra::core::audio::load_with_tags(argv[i], false);
    if (!audio) {
      std::fprintf(stderr, "%s: %s\n", argv[i], audio.error().message().c_str());
      return 1;
    }
    auto canonical = tymbra::core::audio::resample(audio->samples, audio->sample_rate, 22050);
    if (!canonical) return 1;
    auto summary = tymbra::analyze::aggression_dsp::aggression_pass(*canonical);
    if (!summary) {
      std::fprintf(stderr, "%s: %s\n", argv[i], summary.error().message().c_str());
      return 1;
    }
    const auto x = tymbra::aggression::model_features(*summary);
    for (std::size_t k = 0; k < x.size(); ++k) std::printf("%s%.9g", k ? " " : "", x[k]);
    std::printf(" %.9g\n", summary->tonal_coverage);
  }
  return 0;
}
