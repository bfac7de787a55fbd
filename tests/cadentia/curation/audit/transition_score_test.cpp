/*
 * Pins down how two neighbouring tracks are scored: embedding, feature, tempo and key parts, each
 * present when both tracks supply usable data, then a weighted mean less a penalty for a shared
 * artist. The tests fix single parts by table first, then the weighting, the penalty and the clamp
 * to 0..1. Random tracks with a fixed generator seed check that the batched similarities equal the
 * single ones and that extreme weights leave the total finite and in range.
 */
#include "cadentia/curation/audit/transition_score.hpp"

#include <cmath>
#include <cstddef>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace cadentia::curation::audit {
namespace transition_score_test {
namespace {

using project::Embedding;
using project::TrackCandidate;
using types::PlaylistPolicy;

// Equal weights make the total the plain average of the parts that are present, so expected totals
// can be worked out by hand.
PlaylistPolicy unit_weights() {
  PlaylistPolicy policy;
  policy.transition.embedding_weight = 1.0;
  policy.transition.feature_weight = 1.0;
  policy.transition.tempo_weight = 1.0;
  policy.transition.key_weight = 1.0;
  return policy;
}

TrackCandidate keyed(const char* camelot) {
  TrackCandidate c;
  c.content_hash = "k";
  c.camelot = camelot;
  return c;
}

// A track every component can score: embedding, features, tempo and key.
TrackCandidate complete_track(std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  TrackCandidate c;
  c.content_hash = "r";
  std::vector<float> values(48);
  for (float& v : values) v = static_cast<float>(unit(rng));
  c.embedding = Embedding(std::move(values));
  c.energy = unit(rng);
  c.arousal_index = unit(rng);
  c.tension_index = unit(rng);
  // Tempos fall between 60 and 180, and the fixed confidence of 0.9 is above the level at which
  // tempo is scored.
  c.bpm = 60.0 + 120.0 * unit(rng);
  c.bpm_confidence = 0.9;
  // The factor 11.99 keeps the truncated number within 0..11 and the code within 1..12; a draw of
  // 0.5 gives 5.995, truncated to 5, hence 6.
  c.camelot = fmt::format("{}{}", 1 + static_cast<int>(unit(rng) * 11.99), unit(rng) < 0.5 ? "A" : "B");
  return c;
}

TEST(TransitionScore, Table) {
  const PlaylistPolicy policy = unit_weights();
  struct KeyCase {
    const char* from;
    const char* to;
    double key;
  };
  // The same code scores 1.0, and a step of one on the wheel or a change of letter scores 0.8.
  // Numbers wrap, so 12B to 1B is one step. Changing both, or moving two steps, drops to 0.2. A
  // leading zero or a single plus sign still reads as 8A.
  for (const KeyCase& c : {KeyCase{"8A", "8A", 1.0}, {"8A", "8B", 0.8}, {"8A", "9A", 0.8}, {"12B", "1B", 0.8},
                           {"8A", "9B", 0.2}, {"8A", "10A", 0.2}, {"08A", "+8A", 1.0}}) {
    SCOPED_TRACE(fmt::format("{} to {}", c.from, c.to));
    const auto score = transition_score(keyed(c.from), keyed(c.to), 3, policy);
    ASSERT_TRUE(score.key.has_value());
    EXPECT_EQ(*score.key, c.key);
    EXPECT_EQ(score.total, c.key);  // the only component present
    EXPECT_EQ(score.from_position, 3u);
    EXPECT_EQ(score.to_position, 4u);
  }
  // Rejected texts include a lower-case letter, stray spaces, numbers outside 1..12, two signs, a
  // number too large for an integer and a letter of more than one byte. An unreadable code drops
  // the key part instead of scoring it 0.
  for (const char* text : {"8a", "8A ", "13A", "0B", "A", "", "+-8A", "++8A", "8 A", "99999999999A", "8Á"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_camelot(text).has_value());
    EXPECT_FALSE(transition_score(keyed(text), keyed("8A"), 1, policy).key.has_value());
  }
  EXPECT_EQ(parse_camelot("-0012A"), std::nullopt);
  EXPECT_EQ(parse_camelot("+12B"), (CamelotCode{12, 'B'}));
}

// The batched similarities run four sums side by side: each must be exactly the one-at-a-time
// similarity, whatever the count and wherever a vector of the wrong length sits.
TEST(EmbeddingSimilarity, BatchedMatchesOneAtATime) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-0.06f, 0.06f);
  const auto vector_of = [&](std::size_t length) {
    std::vector<float> v(length);
    for (float& x : v) x = value(rng);
    return v;
  };
  // Wrong lengths sit at indexes 1 and 6, within the first and second group of four. Counts from 0
  // to 17 cover each possible remainder after groups of four.
  const std::size_t lengths[] = {48, 47, 48, 48, 48, 48, 0, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48};
  std::vector<std::vector<float>> stored;
  for (const std::size_t length : lengths) stored.push_back(vector_of(length));
  // With 47 values the roles turn round: index 1 is then the one vector of matching length.
  for (const std::size_t a_length : {48u, 47u}) {
    const std::vector<float> a = vector_of(a_length);
    for (std::size_t count = 0; count <= stored.size(); ++count) {
      SCOPED_TRACE(fmt::format("a of {}, {} others", a_length, count));
      std::vector<std::span<const float>> others(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(count));
      // The filler 2.0 lies outside the range of a similarity, so a slot left unwritten shows up
      // as a mismatch, also where no value is expected.
      std::vector<std::optional<double>> batched(count, 2.0);
      embedding_similarities(a, others, batched);
      for (std::size_t j = 0; j < count; ++j) EXPECT_EQ(batched[j], embedding_similarity(a, others[j])) << j;
    }
  }
}

TEST(TransitionScore, ComponentsNeedBothTracks) {
  const PlaylistPolicy policy = unit_weights();
  TrackCandidate a;
  TrackCandidate b;
  a.embedding = Embedding(std::vector<float>(48, 0.5f));
  // One value fewer than a has, so the two vectors cannot be compared and there is no embedding
  // part.
  b.embedding = Embedding(std::vector<float>(47, 0.5f));
  EXPECT_FALSE(transition_score(a, b, 1, policy).embedding.has_value());
  std::vector<float> far(48, 0.5f);
  b.embedding = Embedding(far);
  EXPECT_EQ(transition_score(a, b, 1, policy).embedding, 1.0);
  far[0] = 0.5f + 2.4f;  // squared distance 5.76, past the zero point
  b.embedding = Embedding(far);
  EXPECT_EQ(transition_score(a, b, 1, policy).embedding, 0.0);

  struct TempoCase {
    double from_bpm, to_bpm, confidence;
    std::optional<double> tempo;
  };
  // Half and double tempo score 0.0 and do not count as a match. A confidence of 0.6 is still
  // accepted while 0.59 is not, and a bpm of 0 gives no tempo part at all.
  for (const TempoCase& c : {TempoCase{120, 60, 0.9, 0.0}, {120, 120, 0.6, 1.0}, {120, 120, 0.59, std::nullopt},
                             {60, 120, 1.0, 0.0}, {120, 0, 1.0, std::nullopt}}) {
    SCOPED_TRACE(c.from_bpm);
    TrackCandidate from;
    TrackCandidate to;
    from.bpm = c.from_bpm;
    to.bpm = c.to_bpm;
    from.bpm_confidence = 0.9;
    to.bpm_confidence = c.confidence;
    EXPECT_EQ(transition_score(from, to, 1, policy).tempo, c.tempo);
  }

  TrackCandidate x;
  TrackCandidate y;
  x.energy = 0.2;
  y.energy = 0.6;
  x.tension_index = 0.5;
  y.tension_index = 0.5;
  x.arousal_index = 0.1;  // only on one side: not a term
  // Energy gives 1 - |0.2 - 0.6| = 0.6 and tension 1.0, so the mean over two terms is 0.8.
  // Counting the one-sided arousal would change the divisor.
  EXPECT_DOUBLE_EQ(*transition_score(x, y, 1, policy).features, (0.6 + 1.0) / 2);
}

TEST(TransitionScore, WeightsAndPenalty) {
  TrackCandidate a = keyed("8A");
  TrackCandidate b = keyed("8A");
  a.energy = 0.5;
  b.energy = 0.5;
  PlaylistPolicy zero;  // every weight 0
  // With no weight to divide by, the total is 0.0 and not the NaN of 0 / 0; the same holds when no
  // part is present.
  EXPECT_EQ(transition_score(a, b, 1, zero).total, 0.0);
  EXPECT_EQ(transition_score(TrackCandidate{}, TrackCandidate{}, 1, unit_weights()).total, 0.0);

  PlaylistPolicy penalised = unit_weights();
  penalised.transition.same_artist_penalty = 0.25;
  a.artist_key = "band";
  b.artist_key = "band";
  // Key and energy both score 1.0, so the total is 1.0 - 0.25 = 0.75.
  const auto same = transition_score(a, b, 1, penalised);
  EXPECT_EQ(same.total, 0.75);
  EXPECT_EQ(same.same_artist_penalty, 0.25);
  // Two empty artist keys are equal as strings but do not count as the same artist.
  a.artist_key.clear();
  b.artist_key.clear();
  const auto anonymous = transition_score(a, b, 1, penalised);
  EXPECT_EQ(anonymous.total, 1.0);
  EXPECT_EQ(anonymous.same_artist_penalty, 0.0);

  penalised.transition.same_artist_penalty = -3.0;  // a negative penalty cannot lift the total past 1
  a.artist_key = b.artist_key = "band";
  // Energy now scores 0.5 and key 1.0, a mean of 0.75. Subtracting -3.0 gives 3.75, which is
  // clamped to 1.0.
  a.energy = 0.0;
  EXPECT_EQ(transition_score(a, b, 1, penalised).total, 1.0);
}

TEST(TransitionScore, HugeWeightsKeepTheMean) {
  std::mt19937 rng(5);
  PlaylistPolicy huge;
  // Two such weights already sum to 2e308, beyond the largest double of about 1.8e308. The totals
  // must still equal those of unit weights exactly.
  huge.transition.embedding_weight = huge.transition.feature_weight = 1e308;
  huge.transition.tempo_weight = huge.transition.key_weight = 1e308;
  const PlaylistPolicy ones = unit_weights();
  for (int i = 0; i < 200; ++i) {
    TrackCandidate a = complete_track(rng);
    TrackCandidate b = complete_track(rng);
    // Every third pair lacks a key, so the mean is also taken over a partial set of weights.
    if (i % 3 == 0) b.camelot.reset();
    EXPECT_EQ(transition_score(a, b, 1, huge).total, transition_score(a, b, 1, ones).total);
  }

  std::uniform_real_distribution<double> sign(-1.0, 1.0);  // the range's width itself would overflow
  const auto any = [&] { return sign(rng) * 1e308; };
  for (int i = 0; i < 500; ++i) {
    PlaylistPolicy random;
    random.transition = {any(), any(), any(), any(), any(), types::PlaylistArc::kNone};
    TrackCandidate a = complete_track(rng);
    TrackCandidate b = complete_track(rng);
    // Even rounds share an artist and so bring the random penalty into play; odd rounds leave the
    // key empty.
    b.artist_key = a.artist_key = i % 2 == 0 ? "band" : "";
    const double total = transition_score(a, b, 1, random).total;
    EXPECT_TRUE(std::isfinite(total) && total >= 0.0 && total <= 1.0) << total;
  }
}

}  // namespace
}  // namespace transition_score_test
}  // namespace cadentia::curation::audit
