// Prints the 48-value similarity embedding of each WAV file named on the command line, one line
// per file, as the analysis computes it at the file's own rate. Built and run by train_models.py.
#include <cstdio>

#include "tymbra/analyze/analysis_config.hpp"
#include "tymbra/analyze/analyze_signal.hpp"
#include "tymbra/core/audio/load_with_tags.hpp"

int main(int argc, char** argv) {
  tymbra::analyze::AnalysisConfig config;
  config.features = tymbra::analyze::FeatureSet{"embedding"};
  for (int i = 1; i < argc; ++i) {
    auto audio = tymbra::core::audio::load_with_tags(argv[i], false);
    if (!audio) {
      std::fprintf(stderr, "%s: %s\n", argv[i], audio.error().message().c_str());
      return 1;
    }
    auto analysis = tymbra::analyze::analyze_signal(audio->samples, audio->sample_rate, config);
    if (!analysis || !analysis->embedding) {
      std::fprintf(stderr, "%s: %s\n", argv[i], analysis ? "no embedding" : analysis.error().message().c_str());
      return 1;
    }
    for (std::size_t k = 0; k < analysis->embedding->size(); ++k) {
      std::printf("%s%.9g", k ? " " : "", (*analysis->embedding)[k]);
    }
    std::printf("\n");
  }
  return 0;
}
