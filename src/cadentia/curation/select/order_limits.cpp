/*
 * Turns the ordering findings of an audit into limits that pair the policy's value with the one
 * the order reaches, and writes such limits back into a policy. Limits carry their numbers as
 * text: missed_order_limits formats them, and with_needed_values parses them again and finds the
 * field to set through two tables keyed by member name. merge_limits joins two lists by the same
 * names, so a name must be spelled alike in the tables and where a limit is built. No state is
 * kept between calls.
 */
#include "cadentia/curation/select/order_limits.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cadentia/curation/select/eligibility_relaxation.hpp"

namespace cadentia::curation::select {
namespace {

using project::TrackCandidate;
using types::AuditIssue;
using types::AuditThresholds;
using types::DiversityPolicy;

struct CountMember {
  std::string_view member;
  std::uint64_t DiversityPolicy::*field;
};
// A limit whose member is in neither this table nor kShares changes nothing in with_needed_values.
constexpr CountMember kCounts[] = {
    {"diversity.max_per_artist", &DiversityPolicy::max_per_artist},
    {"diversity.max_per_album", &DiversityPolicy::max_per_album},
    {"diversity.max_per_song", &DiversityPolicy::max_per_song},
    {"diversity.min_artist_gap", &DiversityPolicy::min_artist_gap},
};

struct ShareMember {
  std::string_view member;
  double AuditThresholds::*field;
};
// Kept apart from the counts because a pointer to member fixes the field's type, and that type
// decides how the needed text is parsed.
constexpr ShareMember kShares[] = {
    {"audit.min_unique_artist_ratio", &AuditThresholds::min_unique_artist_ratio},
    {"audit.max_artist_share", &AuditThresholds::max_artist_share},
    {"audit.max_album_share", &AuditThresholds::max_album_share},
    {"audit.min_mean_transition_score", &AuditThresholds::min_mean_transition_score},
    {"audit.min_worst_transition_score", &AuditThresholds::min_worst_transition_score},
    {"audit.max_mean_arc_error", &AuditThresholds::max_mean_arc_error},
};

bool found(const types::PlaylistAudit& audit, std::string_view code) {
  return std::ranges::any_of(audit.issues, [&](const AuditIssue& issue) { return issue.code == code; });
}

// The fewest places between two tracks of one artist in `order`: the largest gap it keeps.
std::uint64_t kept_gap(std::span<const TrackCandidate* const> order) {
  std::map<std::string_view, std::size_t> last;
  std::uint64_t kept = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::string_view artist = order[k]->artist_key;
    // A track without an artist key is never a repeat, but it still takes up a place and so widens
    // the gap around it.
    if (artist.empty()) continue;
    const auto [at, fresh] = last.try_emplace(artist, k);
    // Comparing with the artist's previous place is enough, as the closest pair is always two
    // neighbouring repeats. Artists A, B, A, A give 2 - 0 = 2, then 3 - 2 = 1, so 1 is returned.
    // With no repeat the result stays at the largest 64-bit value.
    if (!fresh) kept = std::min<std::uint64_t>(kept, k - std::exchange(at->second, k));
  }
  return kept;
}

// A score limit the order misses: its member, the policy's value and the order's, moved to three
// decimals in the order's favour.
BindingLimit score_limit(std::string_view member, double value, double kept, bool minimum) {
  // A mean of 0.7126 against a minimum is given as 0.712, which the order still meets; 0.713 would
  // fail it again.
  return {std::string(member), fmt::format("{}", value), fmt::format("{}", rounded_outward(kept, minimum))};
}

template <class Number>
std::optional<Number> number_of(std::string_view text) {
  Number n{};
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text has to be a number: read as a count, "3" gives 3, while "3.5" stops at the
  // point and gives none.
  if (fault != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::vector<BindingLimit> missed_order_limits(const types::PlaylistAudit& audit,
                                              std::span<const TrackCandidate* const> order,
                                              const types::PlaylistPolicy& policy) {
  std::vector<BindingLimit> limits;
  const AuditThresholds& thresholds = policy.audit;
  if (found(audit, "artist_gap")) {
    limits.push_back({"diversity.min_artist_gap", fmt::format("{}", policy.diversity.min_artist_gap),
                      fmt::format("{}", kept_gap(order))});
  }
  // The finding alone is not enough, since the score is optional and is dereferenced below.
  if (found(audit, "mean_transition") && audit.mean_transition_score) {
    limits.push_back(score_limit("audit.min_mean_transition_score", thresholds.min_mean_transition_score,
                                 *audit.mean_transition_score, true));
  }
  if (found(audit, "worst_transition") && audit.worst_transition_score) {
    limits.push_back(score_limit("audit.min_worst_transition_score", thresholds.min_worst_transition_score,
                                 *audit.worst_transition_score, true));
  }
  if (found(audit, "arc_deviation") && audit.mean_arc_error) {
    limits.push_back(
        score_limit("audit.max_mean_arc_error", thresholds.max_mean_arc_error, *audit.mean_arc_error, false));
  }
  return limits;
}

types::PlaylistPolicy with_needed_values(const types::PlaylistPolicy& policy, std::span<const BindingLimit> limits) {
  types::PlaylistPolicy relaxed = policy;
  for (const BindingLimit& limit : limits) {
    if (const auto* c = std::ranges::find(kCounts, limit.member, &CountMember::member); c != std::end(kCounts)) {
      // Text that does not parse leaves the policy's own value in place.
      if (const auto n = number_of<std::uint64_t>(limit.needed)) relaxed.diversity.*(c->field) = *n;
    } else if (const auto* s = std::ranges::find(kShares, limit.member, &ShareMember::member); s != std::end(kShares)) {
      if (const auto x = number_of<double>(limit.needed)) relaxed.audit.*(s->field) = *x;
    }
  }
  return relaxed;
}

void merge_limits(std::vector<BindingLimit>& limits, std::span<const BindingLimit> more) {
  for (const BindingLimit& limit : more) {
    // The search also covers entries this loop has appended, so a member repeated within `more`
    // ends up once, with the last needed value. `more` must not view `limits` itself, because
    // push_back may move its storage.
    const auto held = std::ranges::find(limits, limit.member, &BindingLimit::member);
    if (held == limits.end()) {
      limits.push_back(limit);
    } else {
      held->needed = limit.needed;
    }
  }
}

}  // namespace cadentia::curation::select
