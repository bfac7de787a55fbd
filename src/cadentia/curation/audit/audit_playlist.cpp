/*
 * Audits an ordered list of track ids by passing one PlaylistAudit through a fixed sequence of
 * steps that add metrics and issues to it. The ids are first resolved to candidates, and the
 * metrics, caps, gaps, transitions and energy arc then work from that resolved list, so an id that
 * is not found counts in none of them. Measuring has to come before the diversity checks, which
 * read the ratios it stored. The pass flag is set last, from the issues gathered. The resolved
 * list and the count maps borrow from the candidate map, which must outlive them.
 */
#include "cadentia/curation/audit/audit_playlist.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cadentia/curation/audit/eligibility.hpp"
#include "cadentia/curation/audit/energy_arc.hpp"
#include "cadentia/curation/audit/transition_score.hpp"

namespace cadentia::curation::audit {
namespace {

using project::TrackCandidate;
using types::AuditSeverity;
using types::PlaylistAudit;
using types::PlaylistPolicy;

// The candidates of the ids found, in list order, repeats included.
using Resolved = std::vector<const TrackCandidate*>;
// Key texts, borrowed from the candidates, to their counts in byte order.
using Counts = std::map<std::string_view, std::uint64_t>;
// Counted keys to the texts messages show for them, where the two differ.
using ShownKeys = std::map<std::string_view, std::string_view>;

void error_issue(PlaylistAudit& audit, std::string code, std::string message,
                 std::vector<std::uint64_t> positions = {}) {
  audit.issues.push_back({AuditSeverity::kError, std::move(code), std::move(message), std::move(positions)});
}

bool in_unit_range(double value) { return std::isfinite(value) && value >= 0.0 && value <= 1.0; }

// Absent values are skipped, and a bad policy is only reported: the later steps still run with the
// values as given. With a minimum of 0.8 and a maximum of 0.6 both are in range but the order is
// wrong, and a track scored 0.7 is then also reported as too low and too high.
void check_aggression_policy(PlaylistAudit& audit, const PlaylistPolicy& policy) {
  const auto& e = policy.eligibility;
  const auto check = [&](const std::optional<double>& value, std::string_view name) {
    if (value.has_value() && !in_unit_range(*value)) {
      error_issue(audit, "invalid_aggression_policy", fmt::format("{} must be finite and between 0 and 1", name));
    }
  };
  check(e.min_aggression, "min_aggression");
  check(e.max_aggression, "max_aggression");
  check(policy.targets.aggression, "aggression target");
  if (e.min_aggression.has_value() && e.max_aggression.has_value() && *e.min_aggression > *e.max_aggression) {
    error_issue(audit, "invalid_aggression_policy", "min_aggression must not exceed max_aggression");
  }
}

Resolved resolve_ids(PlaylistAudit& audit, const project::CandidateMap& candidates,
                     std::span<const std::string> track_ids, const PlaylistPolicy& policy) {
  Resolved resolved;
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < track_ids.size(); ++i) {
    const std::string& id = track_ids[i];
    const std::uint64_t position = i + 1;
    // A repeated id is reported and counted but not dropped: [a, a, b] gives duplicate_ids 1 and,
    // if both are in the graph, three resolved entries, so the repeat weighs in the shares, caps
    // and gaps too.
    if (!seen.insert(id).second) {
      error_issue(audit, "duplicate_track", fmt::format("track id {} occurs more than once", id), {position});
      ++audit.duplicate_ids;
    }
    // Skipping a missing id makes the resolved list shorter than the input. In [a, x, b] with x
    // missing, b is at place 3 for the issues raised here but at place 2 for gaps and transitions.
    const TrackCandidate* found = candidates.find(id);
    if (found == nullptr) {
      error_issue(audit, "missing_track", fmt::format("track id {} is not present in the graph", id), {position});
      continue;
    }
    for (Finding& finding : eligibility_issues(*found, policy)) {
      error_issue(audit, std::move(finding.code), std::move(finding.message), {position});
    }
    resolved.push_back(found);
  }
  return resolved;
}

// Albums are counted by identity, so two albums that share an album key stay apart; album_keys
// supplies the text to show for an identity in messages. The views point into the candidates' own
// strings.
struct KeyCounts {
  Counts artists;
  Counts albums;  // by album identity
  Counts songs;
  ShownKeys album_keys;  // album identity to its album key
};

KeyCounts count_keys(const Resolved& resolved) {
  KeyCounts counts;
  for (const TrackCandidate* c : resolved) {
    // A track with an empty artist key belongs to no artist group, yet it still counts in the
    // number of tracks.
    if (!c->artist_key.empty()) ++counts.artists[c->artist_key];
    if (!c->album_id.empty()) {
      ++counts.albums[c->album_id];
      // The first album key met for an identity is kept for the messages.
      counts.album_keys.try_emplace(c->album_id, c->album_key);
    }
    // Without a song key the content hash stands in, so listing such a track twice still counts as
    // a repeated song.
    ++counts.songs[c->song_key.has_value() ? std::string_view(*c->song_key) : std::string_view(c->content_hash)];
  }
  return counts;
}

// Gives 0 for an empty map, and the divisor is at least 1, so an empty playlist does not divide by
// zero. Counts of 3 and 1 among 5 tracks, one of them without a key, give 3/5 = 0.6.
double largest_share(const Counts& counts, std::uint64_t tracks) {
  std::uint64_t largest = 0;
  for (const auto& [key, count] : counts) largest = std::max(largest, count);
  return static_cast<double>(largest) / static_cast<double>(std::max<std::uint64_t>(tracks, 1));
}

void measure(PlaylistAudit& audit, const Resolved& resolved, const KeyCounts& counts) {
  audit.track_count = resolved.size();
  // Adding to -0 leaves the first duration unchanged, and the total stays -0 when no track has a
  // duration. Code that prints the total has to allow for that sign.
  audit.total_duration_sec = -0.0;
  for (const TrackCandidate* c : resolved) {
    if (c->duration_sec.has_value()) audit.total_duration_sec += *c->duration_sec;
  }
  audit.unique_artists = counts.artists.size();
  audit.unique_albums = counts.albums.size();
  audit.unique_songs = counts.songs.size();
  // Tracks without an artist key are in this divisor but not in the artist count, so they lower
  // the ratio: artists a, a, b and one empty key give 2/4 = 0.5.
  const auto tracks = static_cast<double>(std::max<std::uint64_t>(audit.track_count, 1));
  audit.unique_artist_ratio = static_cast<double>(audit.unique_artists) / tracks;
  audit.max_artist_share = largest_share(counts.artists, audit.track_count);
  audit.max_album_share = largest_share(counts.albums, audit.track_count);
}

// Raises one issue per key over the cap, in byte order of the keys and without positions. A count
// equal to the cap passes.
void cap_issues(PlaylistAudit& audit, const Counts& counts, std::uint64_t cap, std::string_view code,
                std::string_view word, const ShownKeys& shown = {}) {
  for (const auto& [key, count] : counts) {
    if (count <= cap) continue;
    const auto named = shown.find(key);
    const std::string_view text = named == shown.end() ? key : named->second;
    error_issue(audit, std::string(code), fmt::format("{} {} occurs {} times; maximum is {}", word, text, count, cap));
  }
}

// Collects the 1-based places of each artist among the resolved tracks, then compares neighbouring
// places. Each artist gets at most one issue, which carries the places of all its close pairs.
void gap_issues(PlaylistAudit& audit, const Resolved& resolved, std::uint64_t gap) {
  if (gap == 0) return;
  std::map<std::string_view, std::vector<std::uint64_t>> places;
  for (std::size_t k = 0; k < resolved.size(); ++k) {
    if (!resolved[k]->artist_key.empty()) places[resolved[k]->artist_key].push_back(k + 1);
  }
  for (const auto& [key, at] : places) {
    std::vector<std::uint64_t> marked;
    for (std::size_t j = 1; j < at.size(); ++j) {
      // The difference of two places must reach the gap: with a gap of 3, places 1 and 4 pass
      // while 1 and 3 do not.
      if (at[j] - at[j - 1] >= gap) continue;
      // Keeps the shared place of two successive close pairs from being listed twice: places 1, 2,
      // 3 under a gap of 3 yield 1, 2, 3 and not 1, 2, 2, 3.
      if (marked.empty() || marked.back() != at[j - 1]) marked.push_back(at[j - 1]);
      marked.push_back(at[j]);
    }
    if (marked.empty()) continue;
    error_issue(audit, "artist_gap", fmt::format("artist {} repeats within the minimum gap of {} positions", key, gap),
                std::move(marked));
  }
}

// Needs the ratios and shares that measure stored. An empty playlist has a ratio of 0, so it
// misses a minimum that is more than the tolerance above 0.
void diversity_issues(PlaylistAudit& audit, const types::AuditThresholds& limits) {
  if (limits.min_unique_artist_ratio > audit.unique_artist_ratio + kAuditEpsilon) {
    error_issue(audit, "artist_diversity",
                fmt::format("unique artist ratio {:.3f} is below {:.3f}", audit.unique_artist_ratio,
                            limits.min_unique_artist_ratio));
  }
  // A single track already holds 1/n of a playlist, so the limit is never taken below that. With 3
  // tracks and a limit of 0.2 the allowed share becomes 0.333: three different artists pass, while
  // two tracks by one artist make 0.667 and fail.
  const double fair_share = 1.0 / static_cast<double>(std::max<std::uint64_t>(audit.track_count, 1));
  const double artist_allowed = std::max(limits.max_artist_share, fair_share);
  if (audit.max_artist_share > artist_allowed + kAuditEpsilon) {
    error_issue(audit, "artist_concentration",
                fmt::format("largest artist share {:.3f} exceeds {:.3f}", audit.max_artist_share, artist_allowed));
  }
  const double album_allowed = std::max(limits.max_album_share, fair_share);
  if (audit.max_album_share > album_allowed + kAuditEpsilon) {
    error_issue(audit, "album_concentration",
                fmt::format("largest album share {:.3f} exceeds {:.3f}", audit.max_album_share, album_allowed));
  }
}

// Works apart from the duplicate check: with a cap of 1, an id listed twice and found raises both
// duplicate_track and song_repetition.
void song_issues(PlaylistAudit& audit, const Counts& songs, std::uint64_t cap) {
  for (const auto& [key, count] : songs) {
    if (count > cap) error_issue(audit, "song_repetition", fmt::format("Song {} occurs {} times", key, count));
  }
}

void transition_issues(PlaylistAudit& audit, const Resolved& resolved, const PlaylistPolicy& policy) {
  for (std::size_t i = 1; i < resolved.size(); ++i) {
    // The zero-based index of the later track is also the 1-based place of the earlier one, so i
    // serves as the position of the pair.
    audit.transitions.push_back(transition_score(*resolved[i - 1], *resolved[i], i, policy));
  }
  // Fewer than two resolved tracks give no transition, so the mean and worst scores are not set
  // and neither limit is tested.
  if (audit.transitions.empty()) return;
  double sum = 0.0;
  double worst = audit.transitions.front().total;
  for (const auto& t : audit.transitions) {
    sum += t.total;
    worst = std::min(worst, t.total);
  }
  const double mean = sum / static_cast<double>(audit.transitions.size());
  audit.mean_transition_score = mean;
  audit.worst_transition_score = worst;
  const auto& limits = policy.audit;
  if (limits.min_mean_transition_score > mean + kAuditEpsilon) {
    error_issue(audit, "mean_transition",
                fmt::format("mean transition score {:.3f} is below {:.3f}", mean, limits.min_mean_transition_score));
  }
  if (limits.min_worst_transition_score > worst + kAuditEpsilon) {
    std::vector<std::uint64_t> positions;
    for (const auto& t : audit.transitions) {
      // Picks every transition tied with the worst, not just the first. Nothing removes a track
      // shared by two tied neighbours, so its place appears twice, as in 1, 2, 2, 3.
      if (t.total - worst > kAuditEpsilon) continue;
      positions.push_back(t.from_position);
      positions.push_back(t.to_position);
    }
    error_issue(audit, "worst_transition",
                fmt::format("worst transition score {:.3f} is below {:.3f}", worst, limits.min_worst_transition_score),
                std::move(positions));
  }
}

// Compares each known energy with the arc's target at that place and averages the absolute
// differences. Without an energy target the arc is built around 0.5.
void arc_issues(PlaylistAudit& audit, const Resolved& resolved, const PlaylistPolicy& policy) {
  if (resolved.empty()) return;
  const double base = policy.targets.energy.value_or(0.5);
  double error_sum = 0.0;
  std::size_t measured = 0;
  for (std::size_t k = 0; k < resolved.size(); ++k) {
    if (!resolved[k]->energy.has_value()) continue;
    // The place and the full length go into the target, so a track without energy does not shift
    // the arc for those after it. The mean divides by the measured tracks only: errors of 0.1 and
    // 0.2 among three tracks give 0.15.
    error_sum += std::abs(*resolved[k]->energy - arc_target(policy.transition.arc, base, k, resolved.size()));
    ++measured;
  }
  if (measured == 0) {
    // A warning does not stop the audit from passing, and the mean arc error is left unset.
    audit.issues.push_back({AuditSeverity::kWarning, "missing_arc_stats",
                            "no selected track has energy; arc could not be audited", {}});
    return;
  }
  const double mean = error_sum / static_cast<double>(measured);
  audit.mean_arc_error = mean;
  // Without an arc the mean error is still recorded but not held to the limit.
  if (policy.transition.arc != types::PlaylistArc::kNone && mean > policy.audit.max_mean_arc_error + kAuditEpsilon) {
    error_issue(audit, "arc_deviation",
                fmt::format("mean energy-arc error {:.3f} exceeds {:.3f}", mean, policy.audit.max_mean_arc_error));
  }
}

}  // namespace

// True for an empty list as well; warnings are ignored.
bool no_errors(std::span<const types::AuditIssue> issues) {
  return std::ranges::none_of(issues, [](const types::AuditIssue& i) { return i.severity == AuditSeverity::kError; });
}

// The order of the calls is also the order of the issues in the result. Resolving and counting
// come first because the later steps read what they return.
PlaylistAudit audit_playlist(const project::CandidateMap& candidates, std::span<const std::string> track_ids,
                             const PlaylistPolicy& policy) {
  PlaylistAudit audit;
  check_aggression_policy(audit, policy);
  const Resolved resolved = resolve_ids(audit, candidates, track_ids, policy);
  const KeyCounts counts = count_keys(resolved);
  measure(audit, resolved, counts);
  cap_issues(audit, counts.artists, policy.diversity.max_per_artist, "artist_cap", "artist");
  cap_issues(audit, counts.albums, policy.diversity.max_per_album, "album_cap", "album", counts.album_keys);
  gap_issues(audit, resolved, policy.diversity.min_artist_gap);
  diversity_issues(audit, policy.audit);
  song_issues(audit, counts.songs, policy.diversity.max_per_song);
  transition_issues(audit, resolved, policy);
  arc_issues(audit, resolved, policy);
  // Has to stay after the last step that can add an issue, or a failing playlist could be marked
  // as passed.
  audit.passed = no_errors(audit.issues);
  return audit;
}

std::expected<PlaylistAudit, error::CadentiaError> audit_playlist(const ombrel::graph::dir_graph::DirGraph& graph,
                                                                  std::span<const std::string> track_ids,
                                                                  const PlaylistPolicy& policy) {
  auto candidates = project::candidate_map(graph);
  if (!candidates.has_value()) return std::unexpected(std::move(candidates.error()));
  return audit_playlist(*candidates, track_ids, policy);
}

}  // namespace cadentia::curation::audit
