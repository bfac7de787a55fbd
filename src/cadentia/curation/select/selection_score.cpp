#include "cadentia/curation/select/selection_score.hpp"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cadentia/curation/audit/energy_arc.hpp"
#include "cadentia/curation/audit/transition_score.hpp"

namespace cadentia::curation::select {
namespace {

using project::TrackCandidate;
using types::RelativeDirection;

constexpr double kNeutral = 0.5;
constexpr double kScoreEps = std::numeric_limits<double>::epsilon();
using Selection = std::span<const TrackCandidate* const>;

double unit(double value) { return std::clamp(value, 0.0, 1.0); }

double mean_or(const std::vector<double>& terms, double none) {
  if (terms.empty()) return none;
  double sum = 0.0;
  for (const double t : terms) sum += t;
  return sum / static_cast<double>(terms.size());
}

// The parts of a score that do not depend on the selection.
struct FixedParts {
  double fit = kNeutral;
  double quality = kNeutral;
  double familiarity = kNeutral;
  std::optional<double> seed{};  // none when the score has no seed part
};

double fit_part(const TrackCandidate& c, const types::FeatureTargets& t) {
  const std::optional<double> pairs[][2] = {{c.energy, t.energy},
                                            {c.arousal_index, t.arousal},
                                            {c.tension_index, t.tension},
                                            {c.vocalness, t.vocalness},
                                            {audit::usable_aggression(c), t.aggression}};
  std::vector<double> terms;
  for (const auto& [value, target] : pairs) {
    if (value.has_value() && target.has_value()) terms.push_back(audit::fit(*value, *target));
  }
  return mean_or(terms, kNeutral);
}

double familiarity_part(const TrackCandidate& c, types::FamiliarityPreference preference) {
  const double value = c.popularity.has_value() ? unit(*c.popularity) : kNeutral;
  switch (preference) {
    case types::FamiliarityPreference::kAvoid: return 1.0 - value;
    case types::FamiliarityPreference::kNeutral: return kNeutral;
    case types::FamiliarityPreference::kPrefer: return value;
  }
  return kNeutral;
}

double relative_target(double mean, RelativeDirection direction, double margin) {
  switch (direction) {
    case RelativeDirection::kLower: return unit(mean - margin);
    case RelativeDirection::kHigher: return unit(mean + margin);
    case RelativeDirection::kSimilar:
    case RelativeDirection::kAny: break;
  }
  return unit(mean);
}

double seed_part(const TrackCandidate& c, const ScoreInputs& in) {
  const types::FeatureTargets& t = in.policy.targets;
  std::vector<double> terms;
  if (t.seed_similarity != types::SeedSimilarityPreference::kNeutral) {
    if (const auto s = audit::max_seed_similarity(c, in.references)) {
      terms.push_back(t.seed_similarity == types::SeedSimilarityPreference::kAvoid ? 1.0 - *s : *s);
    }
  }
  for (const audit::SeedFeature& f : audit::seed_features(c, in.baselines, t)) {
    if (f.direction == RelativeDirection::kAny) continue;
    const bool comparable = f.value.has_value() && f.baseline.has_value();
    terms.push_back(comparable ? audit::fit(*f.value, relative_target(*f.baseline, f.direction, f.margin)) : 0.0);
  }
  return terms.empty() ? 0.225 : 0.45 * mean_or(terms, 0.0);
}

FixedParts fixed_parts(const TrackCandidate& c, const ScoreInputs& in) {
  FixedParts parts;
  parts.fit = fit_part(c, in.policy.targets);
  parts.quality = c.recording_quality.has_value() ? unit(*c.recording_quality) : kNeutral;
  parts.familiarity = familiarity_part(c, in.policy.targets.familiarity);
  if (!in.references.empty() && audit::has_seed_targets(in.policy.targets)) parts.seed = seed_part(c, in);
  return parts;
}

// Summed left to right, each product formed first, in both forms.
double combine(const FixedParts& p, double novelty, double distinctness, double duration) {
  if (!p.seed.has_value()) {
    return 0.5 * p.fit + 0.2 * p.quality + 0.1 * p.familiarity + 0.1 * novelty + 0.05 * distinctness +
           0.05 * duration;
  }
  return 0.3 * p.fit + *p.seed + 0.1 * p.quality + 0.05 * p.familiarity + 0.05 * novelty + 0.025 * distinctness +
         0.025 * duration;
}

// The keys already in a selection, as novelty compares them.
struct NoveltyKeys {
  std::set<std::string_view> artists;  // non-empty keys only, as for albums
  std::set<std::string_view> albums;
  std::set<std::string_view> songs;

  void add(const TrackCandidate& c) {
    if (!c.artist_key.empty()) artists.insert(c.artist_key);
    if (!c.album_id.empty()) albums.insert(c.album_id);
    songs.insert(song_key_of(c));
  }
};

double novelty_part(const TrackCandidate& c, const NoveltyKeys& keys, std::size_t selected) {
  if (selected == 0) return 1.0;
  const double a = !c.artist_key.empty() && !keys.artists.contains(c.artist_key) ? 1.0 : 0.0;
  const double b = !c.album_id.empty() && !keys.albums.contains(c.album_id) ? 1.0 : 0.0;
  const double s = keys.songs.contains(song_key_of(c)) ? 0.0 : 1.0;
  return (a + b + s) / 3.0;
}

// Whether `similarity` is above `best` by the total order of doubles, or there is no best yet.
bool raises(std::optional<double> best, double similarity) {
  return !best.has_value() || std::strong_order(similarity, *best) > 0;
}

// The higher of two similarities by the total order of doubles.
std::optional<double> higher(std::optional<double> best, double similarity) {
  return raises(best, similarity) ? similarity : best;
}

double distinctness_part(std::optional<double> max_similarity) {
  return max_similarity.has_value() ? unit(1.0 - *max_similarity) : kNeutral;
}

bool is_reference(const TrackCandidate& c, audit::SeedList references) {
  return std::ranges::any_of(references, [&](const TrackCandidate* r) { return r->content_hash == c.content_hash; });
}

double add_duration(double total, const TrackCandidate& c) { return total + c.duration_sec.value_or(0.0); }

double duration_part(const TrackCandidate& c, std::size_t selected, double total, const types::PlaylistBrief& brief) {
  if (!brief.target_duration_sec.has_value() || selected >= brief.target_tracks) return kNeutral;
  const double open = static_cast<double>(brief.target_tracks - selected);
  const double need = std::max(0.0, static_cast<double>(*brief.target_duration_sec) - total) / open;
  if (need <= kScoreEps) return kNeutral;
  return unit(c.duration_sec.value_or(0.0) / need);
}

// Whether `challenger` beats the best so far: a higher score, or an equal one with a smaller hash.
bool beats(double score, const TrackCandidate& challenger, double best_score, const TrackCandidate* best) {
  if (best == nullptr) return true;
  const auto order = std::strong_order(score, best_score);
  return order > 0 || (order == 0 && challenger.content_hash < best->content_hash);
}

constexpr std::uint32_t kNoKey = UINT32_MAX;

// Each distinct key text of the pool as a small number.
class KeyNumbers {
 public:
  std::uint32_t number(std::string_view key) {
    return numbers_.try_emplace(key, static_cast<std::uint32_t>(numbers_.size())).first->second;
  }
  std::uint32_t find(std::string_view key) const {
    const auto found = numbers_.find(key);
    return found == numbers_.end() ? kNoKey : found->second;
  }
  std::size_t size() const { return numbers_.size(); }

 private:
  std::unordered_map<std::string_view, std::uint32_t> numbers_;
};

// A pool member's keys as numbers; kNoKey for an empty artist or album.
struct MemberKeys {
  std::uint32_t artist = kNoKey;
  std::uint32_t album = kNoKey;
  std::uint32_t song = kNoKey;
  std::uint32_t hash = kNoKey;
  bool empty_song = false;
};

// The pool's running view of a growing selection, kept on numbered keys so that a pick costs no
// text lookups: each member's fixed parts and its highest similarity to the selected tracks
// distinctness compares, the key counts the caps and novelty read, the selected hashes and the
// duration total. Each is updated as a track is added exactly as the selection's bookkeeping and
// scoring from scratch would find it. Each member's score is kept too, and worked out again only
// when one of its inputs changes: its novelty when the added track shares one of its keys, its
// distinctness when its highest similarity rises, and every score on the first addition or when
// the brief has a duration target.
class GreedyState {
 public:
  GreedyState(Selection pool, const ScoreInputs& inputs) : pool_(pool), inputs_(inputs) {
    fixed_.reserve(pool.size());
    members_.reserve(pool.size());
    for (const TrackCandidate* c : pool) {
      fixed_.push_back(fixed_parts(*c, inputs));
      const std::string_view song = song_key_of(*c);
      members_.push_back({c->artist_key.empty() ? kNoKey : artists_.number(c->artist_key),
                          c->album_id.empty() ? kNoKey : albums_.number(c->album_id), songs_.number(song),
                          hashes_.number(c->content_hash), song.empty()});
    }
    for (std::size_t i = 0; i < pool.size(); ++i) {
      if (!pool[i]->embedding.has_value()) continue;
      embedded_.push_back(i);
      embedded_values_.push_back(pool[i]->embedding->values());
    }
    added_similarity_.resize(embedded_.size());
    similarity_.resize(pool.size());
    artist_counts_.resize(artists_.size());
    album_counts_.resize(albums_.size());
    song_counts_.resize(songs_.size());
    selected_hashes_.resize(hashes_.size());
    list_members();
    scores_.resize(pool.size());
    for (std::size_t i = 0; i < pool.size(); ++i) rescore(i);
  }

  void add(const TrackCandidate& track) {
    const bool rescore_all = selected_ == 0 || inputs_.brief.target_duration_sec.has_value();
    const std::uint32_t artist = bump(artists_, artist_counts_, track.artist_key);
    const std::uint32_t album = bump(albums_, album_counts_, track.album_id);
    const std::string_view song = song_key_of(track);
    const std::uint32_t song_number = bump(songs_, song_counts_, song);
    empty_song_selected_ = empty_song_selected_ || song.empty();
    if (const std::uint32_t h = hashes_.find(track.content_hash); h != kNoKey) selected_hashes_[h] = 1;
    total_ = add_duration(total_, track);
    ++selected_;
    add_similarities(track, rescore_all);
    if (rescore_all) {
      for (std::size_t i = 0; i < pool_.size(); ++i) rescore(i);
      return;
    }
    rescore_members(by_artist_, artist);
    rescore_members(by_album_, album);
    rescore_members(by_song_, song_number);
  }

  // Not selected yet, and within the caps (as within_caps against the selection's counts).
  bool open(std::size_t i, const DiversityCaps& caps) const {
    const MemberKeys& k = members_[i];
    if (selected_hashes_[k.hash]) return false;
    return (k.artist == kNoKey || artist_counts_[k.artist] < caps.artist) &&
           (k.album == kNoKey || album_counts_[k.album] < caps.album) &&
           (k.empty_song || song_counts_[k.song] < caps.song);
  }

  double score(std::size_t i) const { return scores_[i]; }

 private:
  // Counts the key when a pool member has it and returns its number; a key no member has needs
  // no count (kNoKey).
  static std::uint32_t bump(const KeyNumbers& numbers, std::vector<std::uint64_t>& counts, std::string_view key) {
    const std::uint32_t k = numbers.find(key);
    if (k != kNoKey) ++counts[k];
    return k;
  }

  void list_members() {
    by_artist_.resize(artists_.size());
    by_album_.resize(albums_.size());
    by_song_.resize(songs_.size());
    for (std::uint32_t i = 0; i < members_.size(); ++i) {
      if (members_[i].artist != kNoKey) by_artist_[members_[i].artist].push_back(i);
      if (members_[i].album != kNoKey) by_album_[members_[i].album].push_back(i);
      by_song_[members_[i].song].push_back(i);
    }
  }

  // Raises the highest similarities by the added track's; the members whose highest one rose
  // are scored again, unless every member is about to be.
  void add_similarities(const TrackCandidate& track, bool rescore_all) {
    if (!track.embedding.has_value() || is_reference(track, inputs_.references)) return;
    audit::embedding_similarities(track.embedding->values(), embedded_values_, added_similarity_);
    for (std::size_t k = 0; k < embedded_.size(); ++k) {
      const auto s = added_similarity_[k];
      std::optional<double>& highest = similarity_[embedded_[k]];
      if (!s.has_value() || !raises(highest, *s)) continue;
      highest = *s;
      if (!rescore_all) rescore(embedded_[k]);
    }
  }

  void rescore_members(const std::vector<std::vector<std::uint32_t>>& members, std::uint32_t key) {
    if (key == kNoKey) return;
    for (const std::uint32_t i : members[key]) rescore(i);
  }

  void rescore(std::size_t i) {
    const TrackCandidate& c = *pool_[i];
    scores_[i] = combine(fixed_[i], novelty(i), distinctness_part(similarity_[i]),
                         duration_part(c, selected_, total_, inputs_.brief));
  }

  double novelty(std::size_t i) const {
    if (selected_ == 0) return 1.0;
    const MemberKeys& k = members_[i];
    const double a = k.artist != kNoKey && artist_counts_[k.artist] == 0 ? 1.0 : 0.0;
    const double b = k.album != kNoKey && album_counts_[k.album] == 0 ? 1.0 : 0.0;
    const bool song_seen = k.empty_song ? empty_song_selected_ : song_counts_[k.song] > 0;
    const double s = song_seen ? 0.0 : 1.0;
    return (a + b + s) / 3.0;
  }

  Selection pool_;
  const ScoreInputs& inputs_;
  std::vector<FixedParts> fixed_;
  std::vector<MemberKeys> members_;
  std::vector<std::optional<double>> similarity_;
  // The members with a vector, by place, their vectors, and each one's similarity to the track
  // added last (scratch).
  std::vector<std::size_t> embedded_;
  std::vector<std::span<const float>> embedded_values_;
  std::vector<std::optional<double>> added_similarity_;
  KeyNumbers artists_, albums_, songs_, hashes_;
  std::vector<std::uint64_t> artist_counts_, album_counts_, song_counts_;
  std::vector<char> selected_hashes_;
  std::vector<std::vector<std::uint32_t>> by_artist_, by_album_, by_song_;  // members by key number
  std::vector<double> scores_;  // each member's score against the selection so far
  bool empty_song_selected_ = false;
  double total_ = 0.0;
  std::size_t selected_ = 0;
};

}  // namespace

double selection_score(const TrackCandidate& candidate, Selection selection, const ScoreInputs& inputs) {
  NoveltyKeys keys;
  std::optional<double> similarity;
  double total = 0.0;
  for (const TrackCandidate* s : selection) {
    keys.add(*s);
    total = add_duration(total, *s);
    if (!candidate.embedding.has_value() || !s->embedding.has_value() || is_reference(*s, inputs.references)) continue;
    if (const auto sim = audit::embedding_similarity(candidate.embedding->values(), s->embedding->values())) {
      similarity = higher(similarity, *sim);
    }
  }
  return combine(fixed_parts(candidate, inputs), novelty_part(candidate, keys, selection.size()),
                 distinctness_part(similarity), duration_part(candidate, selection.size(), total, inputs.brief));
}

void greedy_fill(Selection pool, const DiversityCaps& caps, const ScoreInputs& inputs, SelectionBook& book) {
  if (book.tracks.size() >= inputs.brief.target_tracks) return;
  GreedyState state(pool, inputs);
  for (const TrackCandidate* placed : book.tracks) state.add(*placed);
  while (book.tracks.size() < inputs.brief.target_tracks) {
    const TrackCandidate* best = nullptr;
    double best_score = 0.0;
    for (std::size_t i = 0; i < pool.size(); ++i) {
      if (!state.open(i, caps)) continue;
      const TrackCandidate& c = *pool[i];
      const double score = state.score(i);
      if (beats(score, c, best_score, best)) {
        best = &c;
        best_score = score;
      }
    }
    if (best == nullptr) return;
    book.add(*best);
    state.add(*best);
  }
}

}  // namespace cadentia::curation::select
