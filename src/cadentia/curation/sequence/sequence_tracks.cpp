#include "cadentia/curation/sequence/sequence_tracks.hpp"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cadentia/curation/audit/energy_arc.hpp"
#include "cadentia/curation/audit/transition_score.hpp"

namespace cadentia::curation::sequence {
namespace {

using project::TrackCandidate;
using Tracks = std::span<const TrackCandidate* const>;

constexpr double kFirstTransition = 0.5;
constexpr double kNoEnergyFit = 0.5;
constexpr std::uint32_t kNoArtist = UINT32_MAX;

struct BeamState {
  std::vector<std::uint32_t> order;  // indices into the input
  std::vector<char> placed;          // per input index
  double score = 0.0;
  double worst_transition_score = 1.0;
  std::uint64_t violations = 0;
};

struct Extension {
  std::uint32_t parent = 0;  // index into the beam
  std::uint32_t track = 0;
  double score = 0.0;
  double worst_transition_score = 1.0;
  std::uint64_t violations = 0;
};

// Inputs up to this size keep every pair's transition total (at most 128 MiB); larger ones score
// each pair when the search meets it.
constexpr std::size_t kMostCachedTracks = 4096;

// What the search reads of the input, worked out once: the transition total of every ordered
// pair (a total does not depend on the place it is numbered from), the arc target of every
// place, each track's artist as a number and its hash's rank among the input's hashes.
class SearchTables {
 public:
  SearchTables(Tracks tracks, const types::PlaylistPolicy& policy) : tracks_(tracks), policy_(policy), n_(tracks.size()) {
    if (n_ <= kMostCachedTracks) {
      totals_.resize(n_ * n_);
      for (std::size_t a = 0; a < n_; ++a) {
        for (std::size_t b = 0; b < n_; ++b) {
          if (a != b) totals_[a * n_ + b] = score_pair(a, b);
        }
      }
    }
    const bool arc = policy.transition.arc != types::PlaylistArc::kNone;
    transition_weight_ = arc ? 0.72 : 1.0;
    arc_weight_ = arc ? 0.28 : 0.0;
    for (std::size_t p = 0; p < n_; ++p) targets_.push_back(audit::arc_target(policy.transition.arc, base_energy(policy), p, n_));
    number_artists(tracks);
    rank_hashes(tracks);
  }

  double total(std::uint32_t from, std::uint32_t to) const {
    return totals_.empty() ? score_pair(from, to) : totals_[from * n_ + to];
  }
  double fit(std::size_t position, std::uint32_t track) const {
    const auto& energy = tracks_[track]->energy;
    return energy.has_value() ? audit::fit(*energy, targets_[position]) : kNoEnergyFit;
  }
  double transition_weight() const { return transition_weight_; }
  double arc_weight() const { return arc_weight_; }
  std::uint32_t artist(std::uint32_t track) const { return artists_[track]; }
  std::uint32_t hash_rank(std::uint32_t track) const { return ranks_[track]; }

 private:
  double score_pair(std::size_t from, std::size_t to) const {
    return audit::transition_score(*tracks_[from], *tracks_[to], 0, policy_).total;
  }
  void number_artists(Tracks tracks) {
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    for (const TrackCandidate* t : tracks) {
      if (t->artist_key.empty()) {
        artists_.push_back(kNoArtist);
      } else {
        artists_.push_back(numbers.try_emplace(t->artist_key, static_cast<std::uint32_t>(numbers.size())).first->second);
      }
    }
  }
  // Equal hashes share a rank, so comparing ranks orders as comparing the texts.
  void rank_hashes(Tracks tracks) {
    std::vector<std::uint32_t> by_hash(n_);
    std::iota(by_hash.begin(), by_hash.end(), 0u);
    std::ranges::sort(by_hash, {}, [&](std::uint32_t i) -> const std::string& { return tracks[i]->content_hash; });
    ranks_.resize(n_);
    for (std::size_t k = 0; k < n_; ++k) {
      const bool same = k > 0 && tracks[by_hash[k]]->content_hash == tracks[by_hash[k - 1]]->content_hash;
      ranks_[by_hash[k]] = same ? ranks_[by_hash[k - 1]] : static_cast<std::uint32_t>(k);
    }
  }

  Tracks tracks_;
  const types::PlaylistPolicy& policy_;
  std::size_t n_;
  std::vector<double> totals_;   // empty past kMostCachedTracks
  std::vector<double> targets_;  // the arc's energy target per place
  double transition_weight_ = 1.0;
  double arc_weight_ = 0.0;
  std::vector<std::uint32_t> artists_;
  std::vector<std::uint32_t> ranks_;
};

bool breaks_gap(const BeamState& state, std::uint32_t track, std::uint64_t gap, const SearchTables& tables) {
  const std::uint32_t artist = tables.artist(track);
  if (artist == kNoArtist || gap <= 1) return false;
  const std::size_t placed = state.order.size();
  const std::size_t reach = static_cast<std::size_t>(std::min<std::uint64_t>(gap - 1, placed));
  for (std::size_t back = 1; back <= reach; ++back) {
    if (tables.artist(state.order[placed - back]) == artist) return true;
  }
  return false;
}

// Each kept extension's place in the next beam ordered by its hash sequence, equal sequences
// sharing one. Every state of a beam has the same length, so an extension's sequence orders as
// (its parent's place, its track's hash rank), from the parents' places `places`.
std::vector<std::uint32_t> hash_sequence_places(const std::vector<Extension>& kept,
                                                const std::vector<std::uint32_t>& places, const SearchTables& tables) {
  std::vector<std::uint64_t> keys(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    keys[k] = (std::uint64_t{places[kept[k].parent]} << 32) | tables.hash_rank(kept[k].track);
  }
  std::vector<std::uint32_t> by_key(kept.size());
  std::iota(by_key.begin(), by_key.end(), 0u);
  std::ranges::sort(by_key, {}, [&](std::uint32_t k) { return keys[k]; });
  std::vector<std::uint32_t> next(kept.size());
  for (std::size_t k = 0; k < by_key.size(); ++k) {
    const bool same = k > 0 && keys[by_key[k]] == keys[by_key[k - 1]];
    next[by_key[k]] = same ? next[by_key[k - 1]] : static_cast<std::uint32_t>(k);
  }
  return next;
}

std::vector<Extension> extensions_of(const std::vector<BeamState>& beam, std::size_t position,
                                     std::uint64_t gap, const SearchTables& tables, std::size_t n) {
  std::vector<Extension> out;
  out.reserve(beam.size() * (n - position));
  for (std::uint32_t s = 0; s < beam.size(); ++s) {
    const BeamState& state = beam[s];
    for (std::uint32_t i = 0; i < n; ++i) {
      if (state.placed[i]) continue;
      const bool first = state.order.empty();
      const double transition = first ? kFirstTransition : tables.total(state.order.back(), i);
      Extension e;
      e.parent = s;
      e.track = i;
      e.score = state.score + transition * tables.transition_weight() + tables.fit(position, i) * tables.arc_weight();
      e.worst_transition_score =
          first ? state.worst_transition_score
                : (std::strong_order(transition, state.worst_transition_score) < 0 ? transition
                                                                                    : state.worst_transition_score);
      e.violations = state.violations + (breaks_gap(state, i, gap, tables) ? 1 : 0);
      out.push_back(e);
    }
  }
  return out;
}

BeamState extend(const BeamState& parent, const Extension& e) {
  BeamState next{parent.order, parent.placed, e.score, e.worst_transition_score, e.violations};
  next.order.push_back(e.track);
  next.placed[e.track] = 1;
  return next;
}

}  // namespace

Order sequence_tracks(Tracks tracks, const types::PlaylistPolicy& policy, std::size_t width) {
  const std::size_t n = tracks.size();
  if (n < 2) return Order(tracks.begin(), tracks.end());
  const SearchTables tables(tracks, policy);
  std::vector<BeamState> beam(1);
  beam.front().placed.assign(n, 0);
  std::vector<std::uint32_t> places(1, 0);  // by state: its place among the beam's hash sequences
  for (std::size_t position = 0; position < n && !beam.empty(); ++position) {
    std::vector<Extension> extensions = extensions_of(beam, position, policy.diversity.min_artist_gap, tables, n);
    const auto better = [&](const Extension& a, const Extension& b) {
      if (a.violations != b.violations) return a.violations < b.violations;
      if (const auto c = std::strong_order(a.worst_transition_score, b.worst_transition_score); c != 0) return c > 0;
      if (const auto c = std::strong_order(a.score, b.score); c != 0) return c > 0;
      if (places[a.parent] != places[b.parent]) return places[a.parent] < places[b.parent];
      if (tables.hash_rank(a.track) != tables.hash_rank(b.track)) {
        return tables.hash_rank(a.track) < tables.hash_rank(b.track);
      }
      return a.parent != b.parent ? a.parent < b.parent : a.track < b.track;
    };
    const std::size_t kept = std::min(width, extensions.size());
    if (kept < extensions.size()) {
      std::ranges::nth_element(extensions, extensions.begin() + static_cast<std::ptrdiff_t>(kept), better);
      extensions.resize(kept);
    }
    std::ranges::sort(extensions, better);
    std::vector<BeamState> next;
    next.reserve(kept);
    for (const Extension& e : extensions) next.push_back(extend(beam[e.parent], e));
    places = hash_sequence_places(extensions, places, tables);
    beam = std::move(next);
  }
  if (beam.empty()) return Order(tracks.begin(), tracks.end());
  Order order;
  order.reserve(n);
  for (const std::uint32_t i : beam.front().order) order.push_back(tracks[i]);
  return order;
}

}  // namespace cadentia::curation::sequence
