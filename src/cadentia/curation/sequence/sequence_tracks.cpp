#include "cadentia/curation/sequence/sequence_tracks.hpp"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cadentia/curation/audit/energy_arc.hpp"
#include "cadentia/curation/sequence/detail/transition_rows.hpp"

namespace cadentia::curation::sequence {
namespace {

using project::TrackCandidate;
using Tracks = std::span<const TrackCandidate* const>;

constexpr double kFirstTransition = 0.5;
constexpr double kNoEnergyFit = 0.5;
constexpr std::uint32_t kNoArtist = UINT32_MAX;

constexpr std::uint32_t kNoLink = UINT32_MAX;

// The partial orders of one search share their beginnings: each placed track is a link to the
// link placed before it, so an order is its last link, and extending it copies nothing.
class OrderLinks {
 public:
  // A link placing `track` after the order ending in `before` (kNoLink for none).
  std::uint32_t add(std::uint32_t track, std::uint32_t before) {
    links_.push_back({track, before});
    return static_cast<std::uint32_t>(links_.size() - 1);
  }
  std::uint32_t track(std::uint32_t link) const { return links_[link].track; }
  std::uint32_t before(std::uint32_t link) const { return links_[link].before; }

 private:
  struct Link {
    std::uint32_t track;   // index into the input
    std::uint32_t before;  // kNoLink for the first place
  };
  std::vector<Link> links_;
};

constexpr std::size_t kWordBits = 64;

struct BeamState {
  std::uint32_t last = kNoLink;        // the order's last link; kNoLink while it is empty
  std::vector<std::uint64_t> placed;   // one bit per input index
  double score = 0.0;
  double worst_transition_score = 1.0;
  std::uint64_t violations = 0;

  bool has(std::uint32_t track) const { return (placed[track / kWordBits] >> (track % kWordBits)) & 1u; }
};

struct Extension {
  std::uint32_t parent = 0;  // index into the beam
  std::uint32_t track = 0;
  double score = 0.0;
  double worst_transition_score = 1.0;
  std::uint64_t violations = 0;
};

thread_local std::size_t transition_budget = kTransitionBudget;

// What the search reads of the input, worked out once: the arc target of every place, each
// track's artist as a number and its hash's rank among the input's hashes; and the transition
// totals of the pairs the search meets, kept as rows by preceding track.
class SearchTables {
 public:
  SearchTables(Tracks tracks, const types::PlaylistPolicy& policy, std::size_t width)
      : tracks_(tracks), n_(tracks.size()), rows_(tracks, policy, transition_budget, width), fits_(n_) {
    const bool arc = policy.transition.arc != types::PlaylistArc::kNone;
    transition_weight_ = arc ? 0.72 : 1.0;
    arc_weight_ = arc ? 0.28 : 0.0;
    for (std::size_t p = 0; p < n_; ++p) targets_.push_back(audit::arc_target(policy.transition.arc, base_energy(policy), p, n_));
    number_artists(tracks);
    rank_hashes(tracks);
  }

  // The totals from `from` to each track; valid until the next call.
  std::span<const double> totals_from(std::uint32_t from) { return rows_.row(from); }
  // Each track's arc fit at `position` times the arc weight, the same for every state of a step;
  // valid until the next call.
  std::span<const double> weighted_fits(std::size_t position) {
    for (std::size_t i = 0; i < n_; ++i) {
      const auto& energy = tracks_[i]->energy;
      fits_[i] = (energy.has_value() ? audit::fit(*energy, targets_[position]) : kNoEnergyFit) * arc_weight_;
    }
    return fits_;
  }
  std::size_t size() const { return n_; }
  double transition_weight() const { return transition_weight_; }
  std::uint32_t artist(std::uint32_t track) const { return artists_[track]; }
  std::uint32_t hash_rank(std::uint32_t track) const { return ranks_[track]; }

 private:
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
  std::size_t n_;
  detail::TransitionRows rows_;
  std::vector<double> targets_;  // the arc's energy target per place
  std::vector<double> fits_;     // one step's weighted fits
  double transition_weight_ = 1.0;
  double arc_weight_ = 0.0;
  std::vector<std::uint32_t> artists_;
  std::vector<std::uint32_t> ranks_;
};

// The artists of the last gap - 1 tracks of the state's order, most recent first: those a
// track placed next must not share.
std::vector<std::uint32_t> recent_artists(const BeamState& state, std::uint64_t gap, const OrderLinks& links,
                                          const SearchTables& tables) {
  std::vector<std::uint32_t> artists;
  std::uint32_t link = state.last;
  for (std::uint64_t back = 1; back < gap && link != kNoLink; ++back, link = links.before(link)) {
    artists.push_back(tables.artist(links.track(link)));
  }
  return artists;
}

bool breaks_gap(std::span<const std::uint32_t> recent, std::uint32_t track, const SearchTables& tables) {
  const std::uint32_t artist = tables.artist(track);
  return artist != kNoArtist && std::ranges::find(recent, artist) != recent.end();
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

// Ranks extensions as the beam keeps them: fewer violations, then the higher worst transition,
// the higher score, the smaller hash sequence (the parent's place among the beam's sequences,
// then the track's hash rank); last the parent and the track, so that no two extensions tie.
class ExtensionRank {
 public:
  ExtensionRank(const std::vector<std::uint32_t>& places, const SearchTables& tables)
      : places_(places), tables_(tables) {}
  // Whether `a` ranks before `b`.
  bool operator()(const Extension& a, const Extension& b) const {
    if (a.violations != b.violations) return a.violations < b.violations;
    if (const auto c = std::strong_order(a.worst_transition_score, b.worst_transition_score); c != 0) return c > 0;
    if (const auto c = std::strong_order(a.score, b.score); c != 0) return c > 0;
    if (places_[a.parent] != places_[b.parent]) return places_[a.parent] < places_[b.parent];
    if (tables_.hash_rank(a.track) != tables_.hash_rank(b.track)) {
      return tables_.hash_rank(a.track) < tables_.hash_rank(b.track);
    }
    return a.parent != b.parent ? a.parent < b.parent : a.track < b.track;
  }

 private:
  const std::vector<std::uint32_t>& places_;
  const SearchTables& tables_;
};

// State `s` of the beam followed by track `i`, its transition from the state's last track being
// `transition` and its weighted arc fit `weighted_fit`, the state's recent artists `recent`.
Extension extension_of(const BeamState& state, std::uint32_t s, std::uint32_t i, double transition, double weighted_fit,
                       std::span<const std::uint32_t> recent, const SearchTables& tables) {
  const bool first = state.last == kNoLink;
  Extension e;
  e.parent = s;
  e.track = i;
  e.score = state.score + transition * tables.transition_weight() + weighted_fit;
  e.worst_transition_score =
      first ? state.worst_transition_score
            : (std::strong_order(transition, state.worst_transition_score) < 0 ? transition : state.worst_transition_score);
  e.violations = state.violations + (breaks_gap(recent, i, tables) ? 1 : 0);
  return e;
}

// The `width` best extensions of the beam's states by `rank`, best first. Each is ranked as it is
// built against the worst of the best so far, so no more than `width` are ever held: the same
// ones that ranking every extension together would keep, as no two rank alike.
std::vector<Extension> best_extensions(const std::vector<BeamState>& beam, std::size_t position, std::uint64_t gap,
                                       const OrderLinks& links, SearchTables& tables, std::size_t width,
                                       const ExtensionRank& rank) {
  std::vector<Extension> kept;  // a heap whose front ranks last
  if (width == 0) return kept;
  kept.reserve(width);
  const auto n = static_cast<std::uint32_t>(tables.size());
  const std::span<const double> fits = tables.weighted_fits(position);
  for (std::uint32_t s = 0; s < beam.size(); ++s) {
    const BeamState& state = beam[s];
    const bool first = state.last == kNoLink;
    const std::span<const double> totals = first ? std::span<const double>() : tables.totals_from(links.track(state.last));
    const std::vector<std::uint32_t> recent = recent_artists(state, gap, links, tables);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (state.has(i)) continue;
      const Extension e = extension_of(state, s, i, first ? kFirstTransition : totals[i], fits[i], recent, tables);
      if (kept.size() < width) {
        kept.push_back(e);
        std::ranges::push_heap(kept, rank);
      } else if (rank(e, kept.front())) {
        std::ranges::pop_heap(kept, rank);
        kept.back() = e;
        std::ranges::push_heap(kept, rank);
      }
    }
  }
  std::ranges::sort_heap(kept, rank);
  return kept;
}

BeamState extend(const BeamState& parent, const Extension& e, OrderLinks& links) {
  BeamState next{links.add(e.track, parent.last), parent.placed, e.score, e.worst_transition_score, e.violations};
  next.placed[e.track / kWordBits] |= std::uint64_t{1} << (e.track % kWordBits);
  return next;
}

// The tracks of the order ending in `last`, first to last.
Order order_of(std::uint32_t last, const OrderLinks& links, Tracks tracks) {
  Order order;
  for (std::uint32_t link = last; link != kNoLink; link = links.before(link)) order.push_back(tracks[links.track(link)]);
  std::ranges::reverse(order);
  return order;
}

}  // namespace

ScopedTransitionBudget::ScopedTransitionBudget(std::size_t budget_bytes) : outer_(transition_budget) {
  transition_budget = budget_bytes;
}

ScopedTransitionBudget::~ScopedTransitionBudget() { transition_budget = outer_; }

Order sequence_tracks(Tracks tracks, const types::PlaylistPolicy& policy, std::size_t width) {
  const std::size_t n = tracks.size();
  if (n < 2) return Order(tracks.begin(), tracks.end());
  SearchTables tables(tracks, policy, width);
  OrderLinks links;
  std::vector<BeamState> beam(1);
  beam.front().placed.assign((n + kWordBits - 1) / kWordBits, 0);
  std::vector<std::uint32_t> places(1, 0);  // by state: its place among the beam's hash sequences
  for (std::size_t position = 0; position < n && !beam.empty(); ++position) {
    const ExtensionRank rank(places, tables);
    const std::vector<Extension> extensions =
        best_extensions(beam, position, policy.diversity.min_artist_gap, links, tables, width, rank);
    std::vector<BeamState> next;
    next.reserve(extensions.size());
    for (const Extension& e : extensions) next.push_back(extend(beam[e.parent], e, links));
    places = hash_sequence_places(extensions, places, tables);
    beam = std::move(next);
  }
  if (beam.empty()) return Order(tracks.begin(), tracks.end());
  return order_of(beam.front().last, links, tracks);
}

}  // namespace cadentia::curation::sequence
