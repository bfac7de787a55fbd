/*
 * Rates how well one track follows another. parts_of collects up to four parts (embedding,
 * features, tempo, key), leaving empty those the tracks lack data for, and total_of takes the
 * weighted mean of the parts present and subtracts the same-artist penalty. transition_score works
 * out the embedding similarity itself and reports every part, while transition_total takes the
 * similarity from its caller and returns just the total. Both go through the same two helpers, so
 * equal inputs give equal totals.
 */
#include "cadentia/curation/audit/transition_score.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace cadentia::curation::audit {
namespace {

using project::TrackCandidate;

constexpr std::size_t kEmbeddingLength = 48;
constexpr double kSquaredDistanceScale = 37.10000005364418;
constexpr double kZeroSimilarityDistance = 0.3799999952316284;  // 0.38f widened
constexpr double kMinTempoConfidence = 0.6;

double unit(double value) { return std::clamp(value, 0.0, 1.0); }

// The similarity of two vectors whose squared distance is `squared`.
double similarity_at(double squared) {
  const double scaled = unit(squared / kSquaredDistanceScale);
  // A squared distance of 1 gives sqrt(1 / 37.1) = 0.164 and 1 - 0.164 / 0.38 = 0.568. From a
  // squared distance of about 5.36 upward the similarity is 0.
  return unit(1.0 - std::sqrt(scaled) / kZeroSimilarityDistance);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A feature counts only when both tracks have it, and those that count weigh the same. Energies
// 0.8 and 0.6 with nothing else shared give 0.8.
std::optional<double> feature_component(const TrackCandidate& from, const TrackCandidate& to) {
  double sum = 0.0;
  int count = 0;
  for (const auto member : {&TrackCandidate::energy, &TrackCandidate::arousal_index, &TrackCandidate::tension_index}) {
    const auto& a = from.*member;
    const auto& b = to.*member;
    if (!a.has_value() || !b.has_value()) continue;
    sum += unit(1.0 - std::abs(*a - *b));
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

std::optional<double> tempo_component(const TrackCandidate& from, const TrackCandidate& to) {
  const auto confident = [](const TrackCandidate& c) {
    // The test for a bpm above zero keeps the division and the logarithm in the return below
    // defined.
    return c.bpm_confidence.has_value() && *c.bpm_confidence >= kMinTempoConfidence && c.bpm.has_value() &&
           *c.bpm > 0.0;
  };
  if (!confident(from) || !confident(to)) return std::nullopt;
  // Measures the gap in octaves, the same in both directions: 120 against 100 gives log2(1.2) =
  // 0.263 and a score of 0.737. Double or half tempo is a full octave apart and scores 0, not a
  // match.
  return unit(1.0 - std::min(1.0, std::abs(std::log2(*from.bpm / *to.bpm))));
}

std::optional<double> key_component(const TrackCandidate& from, const TrackCandidate& to) {
  if (!from.camelot.has_value() || !to.camelot.has_value()) return std::nullopt;
  const auto p = parse_camelot(*from.camelot);
  const auto q = parse_camelot(*to.camelot);
  if (!p.has_value() || !q.has_value()) return std::nullopt;
  // The same number with the other letter scores as high as a neighbouring number with the same
  // letter.
  if (p->number == q->number) return p->letter == q->letter ? 1.0 : 0.8;
  const int apart = std::abs(p->number - q->number);
  // The numbers form a ring of 12, so the shorter way round counts: 12 and 1 are 11 apart, min(11,
  // 1) = 1, and 12A to 1A scores 0.8. A change of letter and number together, such as 12A to 1B,
  // scores 0.2.
  return p->letter == q->letter && std::min(apart, 12 - apart) == 1 ? 0.8 : 0.2;
}

struct Component {
  double value;
  double weight;
};

// NaN is the signal to combined_score that a sum was not finite. An empty span, or weights that do
// not add up to more than zero, gives 0 and avoids the division.
double weighted_mean(std::span<const Component> present, double scale) {
  double total_weight = 0.0;
  double sum = 0.0;
  for (const Component& c : present) total_weight += c.weight / scale;
  for (const Component& c : present) sum += c.weight / scale * c.value;
  if (!std::isfinite(total_weight) || !std::isfinite(sum)) return std::numeric_limits<double>::quiet_NaN();
  return total_weight > 0.0 ? sum / total_weight : 0.0;
}

// Weights near the double range overflow the plain sums; dividing every weight by the largest
// magnitude among them gives the same mean with finite sums, and ordinary weights keep the
// plain result bit for bit.
double combined_score(std::span<const Component> present) {
  const double plain = weighted_mean(present, 1.0);
  // Two weights of 1e308 add up to infinity, so the plain mean is NaN; divided by the largest they
  // become 1 and 1, and the second pass has finite weights.
  if (!std::isnan(plain)) return plain;
  double largest = 0.0;
  for (const Component& c : present) largest = std::max(largest, std::abs(c.weight));
  return weighted_mean(present, largest);
}

}  // namespace

// Accepts an optional sign and leading zeros, so "+08A" gives 8 and A. Lowercase letters, spaces
// and a bare "+A" give none.
std::optional<CamelotCode> parse_camelot(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const char letter = text.back();  // an ASCII byte is always a whole character
  if (letter != 'A' && letter != 'B') return std::nullopt;
  const std::string_view number_text = text.substr(0, text.size() - 1);
  // The size check above guarantees at least one character before the letter, so front() is valid.
  const bool signed_text = number_text.front() == '+' || number_text.front() == '-';
  if (!all_digits(signed_text ? number_text.substr(1) : number_text)) return std::nullopt;
  // from_chars takes a minus sign but not a plus.
  const std::string_view parsed = number_text.front() == '+' ? number_text.substr(1) : number_text;
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), number);
  // Digits too large for 32 bits are reported as an error by from_chars and end here.
  if (error != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
  // This also turns away negative numbers, which parse without error.
  if (number < 1 || number > 12) return std::nullopt;
  return CamelotCode{number, letter};
}

std::optional<double> embedding_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != kEmbeddingLength || b.size() != kEmbeddingLength) return std::nullopt;
  double squared = 0.0;
  for (std::size_t i = 0; i < kEmbeddingLength; ++i) {
    // Both values are widened before subtracting, so the difference is not rounded to float.
    const double difference = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    squared += difference * difference;
  }
  return similarity_at(squared);
}

// `out` needs room for at least as many results as `others` has entries; result j belongs to
// others[j] and equals what embedding_similarity returns for that pair.
void embedding_similarities(std::span<const float> a, std::span<const std::span<const float>> others,
                            std::span<std::optional<double>> out) {
  std::size_t first = 0;
  // Each sum is a chain of dependent additions; running four side by side, each in its own
  // order, keeps every result as it is and the additions busy.
  constexpr std::size_t kLanes = 4;
  const auto usable = [&](std::size_t j) { return others[j].size() == kEmbeddingLength; };
  // When `a` has the wrong length this loop does not run, and the last loop fills every result
  // with none.
  for (; a.size() == kEmbeddingLength && first + kLanes <= others.size(); first += kLanes) {
    // One vector of the wrong length sends its group of four through the single-pair function,
    // which gives none for that vector and the usual result for the rest. The lanes below index
    // all 48 values unchecked and rely on this.
    if (!usable(first) || !usable(first + 1) || !usable(first + 2) || !usable(first + 3)) {
      for (std::size_t lane = 0; lane < kLanes; ++lane) out[first + lane] = embedding_similarity(a, others[first + lane]);
      continue;
    }
    std::array<double, kLanes> squared{};
    for (std::size_t i = 0; i < kEmbeddingLength; ++i) {
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const double difference = static_cast<double>(a[i]) - static_cast<double>(others[first + lane][i]);
        squared[lane] += difference * difference;
      }
    }
    for (std::size_t lane = 0; lane < kLanes; ++lane) out[first + lane] = similarity_at(squared[lane]);
  }
  // Handles the up to three vectors left after the last full group.
  for (; first < others.size(); ++first) out[first] = embedding_similarity(a, others[first]);
}

namespace {

// The four components of `from` followed by `to` and the same-artist penalty, with the pair's
// embedding similarity given.
struct PairParts {
  std::optional<double> embedding;
  std::optional<double> features;
  std::optional<double> tempo;
  std::optional<double> key;
  double same_artist_penalty = 0.0;
};

PairParts parts_of(const TrackCandidate& from, const TrackCandidate& to, std::optional<double> embedding,
                   const types::TransitionPolicy& weights) {
  PairParts parts{embedding, feature_component(from, to), tempo_component(from, to), key_component(from, to), 0.0};
  // An empty key does not count as a shared artist; without this test two tracks lacking a key
  // would be penalised as a match.
  if (!from.artist_key.empty() && from.artist_key == to.artist_key) parts.same_artist_penalty = weights.same_artist_penalty;
  return parts;
}

double total_of(const PairParts& parts, const types::TransitionPolicy& weights) {
  std::array<Component, 4> components{};
  std::size_t present = 0;
  const std::pair<const std::optional<double>*, double> weighted[] = {{&parts.embedding, weights.embedding_weight},
                                                                      {&parts.features, weights.feature_weight},
                                                                      {&parts.tempo, weights.tempo_weight},
                                                                      {&parts.key, weights.key_weight}};
  for (const auto& [value, weight] : weighted) {
    // Only parts with a value are packed to the front, and `present` then bounds the span, so an
    // absent part loses its weight too and does not drag the mean down as a zero.
    if (value->has_value()) components[present++] = {**value, weight};
  }
  // The penalty comes off after averaging, so the weights do not dilute it. Embedding 0.8 at
  // weight 2 and key 0.2 at weight 1 give 1.8 / 3 = 0.6, and a penalty of 0.25 leaves 0.35. The
  // clamp keeps a larger penalty from going below 0.
  return unit(combined_score(std::span(components).first(present)) - parts.same_artist_penalty);
}

std::optional<double> pair_embedding(const TrackCandidate& from, const TrackCandidate& to) {
  if (!from.embedding.has_value() || !to.embedding.has_value()) return std::nullopt;
  return embedding_similarity(from.embedding->values(), to.embedding->values());
}

}  // namespace

types::TransitionScore transition_score(const TrackCandidate& from, const TrackCandidate& to,
                                        std::uint64_t from_position, const types::PlaylistPolicy& policy) {
  const PairParts parts = parts_of(from, to, pair_embedding(from, to), policy.transition);
  types::TransitionScore score;
  score.from_position = from_position;
  score.to_position = from_position + 1;
  score.from_id = from.content_hash;
  score.to_id = to.content_hash;
  score.embedding = parts.embedding;
  score.features = parts.features;
  score.tempo = parts.tempo;
  score.key = parts.key;
  score.same_artist_penalty = parts.same_artist_penalty;
  score.total = total_of(parts, policy.transition);
  return score;
}

// The caller must pass the similarity of this very pair to get the total of transition_score.
// Passing none drops the embedding from the mean, even if both tracks have one.
double transition_total(const TrackCandidate& from, const TrackCandidate& to, std::optional<double> embedding,
                        const types::PlaylistPolicy& policy) {
  return total_of(parts_of(from, to, embedding, policy.transition), policy.transition);
}

}  // namespace cadentia::curation::audit
