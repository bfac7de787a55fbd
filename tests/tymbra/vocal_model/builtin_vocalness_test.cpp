/*
 * Builds the vocalness model embedded in the program and checks its shape, then checks that it
 * scores a synthetic voice over a backing higher than the backing alone. The audio is generated
 * here from fixed seeds, and both signals go through the full analysis with the same model. The
 * comparison is of rank, not of absolute scores, so it doesn't pin the model's exact output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tymbra/analyze/analysis_config.hpp"
#include "tymbra/analyze/analyze_signal.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/vocal_model/vocalness_model.hpp"

namespace tymbra::vocal_model {
namespace {

constexpr std::uint32_t kRate = 22050;

// A crude voice: a glottal pulse train with vibrato, shaped by three vowel formants that change
// every syllable, with syllable-rate loudness.
std::vector<float> voice(double seconds, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pick(0.0f, 1.0f);
  const float formants[][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480}, {300, 870, 2240}};
  const auto n = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> out(n);
  float phase = 0.0f;
  const float pitch = 110.0f + 100.0f * pick(rng);
  std::size_t vowel = 0;
  float y1[3] = {}, y2[3] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / kRate;
    // The vowel is redrawn every 5512 samples, a quarter of a second, and at i = 0, before its
    // first use. The final % 4 keeps the index in range should the product round up to 4.
    if (i % (kRate / 4) == 0) vowel = static_cast<std::size_t>(pick(rng) * 4) % 4;
    // `phase` counts pitch periods; the pulse is on for the first tenth of each.
    phase += (pitch * (1.0f + 0.02f * std::sin(2 * 3.14159f * 5.5f * t))) / kRate;
    const float pulse = phase - std::floor(phase) < 0.1f ? 1.0f : 0.0f;
    float sum = 0.0f;
    for (int f = 0; f < 3; ++f) {
      const float r = 0.97f, w = 2 * 3.14159f * formants[vowel][f] / kRate;
      // A two-pole resonator at the formant's frequency. With r below 1 its ringing dies away, and
      // y2 must take the old y1 before y1 is overwritten.
      const float y = pulse + 2 * r * std::cos(w) * y1[f] - r * r * y2[f];
      y2[f] = y1[f];
      y1[f] = y;
      sum += y / (1.0f + f);
    }
    out[i] = sum * (0.55f + 0.45f * std::sin(2 * 3.14159f * 4.0f * t));
  }
  float peak = 0.0f;
  for (const float v : out) peak = std::max(peak, std::fabs(v));
  // Scales the loudest sample to 0.5, so the mix levels below don't depend on the vowels drawn.
  for (float& v : out) v *= 0.5f / peak;
  return out;
}

std::vector<float> backing(double seconds) {
  auto clicks = fixtures::click_track(100.0, 4, seconds, kRate).samples;
  auto chords = fixtures::chord_progression({{48, 55, 64}, {45, 52, 60}}, 2.0, kRate);
  // The chord pattern is shorter than the clicks may be, so it is repeated by the modulo.
  for (std::size_t i = 0; i < clicks.size(); ++i) clicks[i] = 0.4f * clicks[i] + 0.3f * chords[i % chords.size()];
  return clicks;
}

TEST(BuiltinVocalnessModel, BuildsWithItsIdentifier) {
  auto model = VocalnessModel::from_json(VOCALNESS_MODEL_JSON);
  ASSERT_TRUE(model.has_value()) << model.error().message();
  EXPECT_EQ(model->vocal_index(), 1u);
  EXPECT_EQ(model->network().id, std::string(VOCALNESS_MODEL_ID));
  EXPECT_EQ(model->network().embedding_version, 2u);
  ASSERT_EQ(model->network().layers.size(), 2u);
  EXPECT_EQ(model->network().layers[0].weights.size(), 32u);
  // One row for each of 32 hidden units, with a weight for each of 48 inputs.
  EXPECT_EQ(model->network().layers[0].weights[0].size(), 48u);
  const std::vector<float> zeros(48, 0.0f);
  const float p = model->predict_vocalness(zeros);
  EXPECT_TRUE(p >= 0.0f && p <= 1.0f);
}

TEST(BuiltinVocalnessModel, RanksVoicedAboveInstrumental) {
  auto model = VocalnessModel::from_json(VOCALNESS_MODEL_JSON);
  ASSERT_TRUE(model.has_value());
  analyze::AnalysisConfig config;
  config.vocalness_model = std::make_shared<const VocalnessModel>(std::move(*model));
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const auto plain = backing(8.0);
    auto sung = voice(8.0, seed);
    // The same backing lies under the voice, at half level, so what the mix adds is the voice.
    for (std::size_t i = 0; i < sung.size(); ++i) sung[i] = 0.8f * sung[i] + 0.5f * plain[i];
    auto with_voice = analyze::analyze_signal(sung, kRate, config);
    auto without = analyze::analyze_signal(plain, kRate, config);
    ASSERT_TRUE(with_voice.has_value() && without.has_value());
    EXPECT_GT(*with_voice->vocalness, *without->vocalness);
    EXPECT_EQ(with_voice->provenance.vocalness_model_id, "tymbra-vocalness-v2");
  }
}

}  // namespace
}  // namespace tymbra::vocal_model
