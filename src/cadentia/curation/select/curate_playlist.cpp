#include "cadentia/curation/select/curate_playlist.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cadentia/curation/audit/audit_playlist.hpp"
#include "cadentia/curation/audit/audit_playlist_for_brief.hpp"
#include "cadentia/curation/audit/eligibility.hpp"
#include "cadentia/curation/audit/explain_playlist.hpp"
#include "cadentia/curation/audit/seed_checks.hpp"
#include "cadentia/curation/project/project_tracks.hpp"
#include "cadentia/curation/project/value_rules.hpp"
#include "cadentia/curation/select/binding_limits.hpp"
#include "cadentia/curation/select/diversity_caps.hpp"
#include "cadentia/curation/select/duration_first.hpp"
#include "cadentia/curation/select/eligibility_relaxation.hpp"
#include "cadentia/curation/select/order_limits.hpp"
#include "cadentia/curation/select/selection_score.hpp"
#include "cadentia/curation/sequence/searched_order.hpp"
#include "cadentia/curation/sequence/sequence_tracks.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"

namespace cadentia::curation::select {
namespace {

using project::TrackCandidate;
using sequence::Order;
using types::AuditIssue;
using types::PlaylistBrief;
using types::PlaylistPolicy;
using types::SeedRole;

constexpr std::array<std::string_view, 4> kOrderingCodes = {"artist_gap", "arc_deviation", "mean_transition",
                                                            "worst_transition"};

// Rejections per finding code: the first message met under the code and how many candidates
// carried it.
struct TallyEntry {
  std::string message;
  std::uint64_t count = 0;
};
using Tally = std::map<std::string, TallyEntry, std::less<>>;

// Counts one candidate under `code`, keeping the message when the code is new.
void count_code(Tally& tally, std::string_view code, const std::string& message) {
  auto [entry, fresh] = tally.try_emplace(std::string(code), TallyEntry{message, 0});
  ++entry->second.count;
}

// Counts a candidate once under each code among its findings.
void count_codes(Tally& tally, const std::vector<audit::Finding>& findings) {
  std::set<std::string_view> counted;
  for (const audit::Finding& f : findings) {
    if (counted.insert(f.code).second) count_code(tally, f.code, f.message);
  }
}

class RunIssues {
 public:
  void add(std::string code, std::string message) {
    issues_.push_back({types::AuditSeverity::kError, std::move(code), std::move(message), {}});
  }
  std::vector<AuditIssue>& list() { return issues_; }
  bool empty() const { return issues_.empty(); }

 private:
  std::vector<AuditIssue> issues_;
};

// The projection both as the lookup by hash (the later of two with one hash kept) and as the
// list in projection order that the pool is built from. Distinct hashes, as a build makes them,
// let the lookup take the projection over whole, which then lists it in that same order.
struct Projection {
  std::vector<TrackCandidate> twins;  // the projection itself, kept only when a hash repeats
  project::CandidateMap lookup;
  std::vector<const TrackCandidate*> in_order;
};

Projection projection_of(std::vector<TrackCandidate> candidates) {
  Projection p;
  const bool distinct = std::ranges::adjacent_find(candidates, {}, &TrackCandidate::content_hash) == candidates.end();
  if (distinct) {
    p.lookup = project::CandidateMap(std::move(candidates));
    for (const TrackCandidate& c : p.lookup) p.in_order.push_back(&c);
  } else {
    p.lookup = project::CandidateMap(candidates);
    p.twins = std::move(candidates);
    for (const TrackCandidate& c : p.twins) p.in_order.push_back(&c);
  }
  return p;
}

bool serves_as_reference(SeedRole role) { return role == SeedRole::kReference || role == SeedRole::kPinnedAndReference; }

void request_checks(RunIssues& issues, const PlaylistBrief& brief, const PlaylistPolicy& policy) {
  if (brief.target_tracks == 0) issues.add("invalid_target", "target_tracks must be greater than zero");
  if (brief.seed_role != SeedRole::kReference && brief.seed_ids.size() > brief.target_tracks) {
    issues.add("too_many_seeds",
               fmt::format("{} seeds exceed the target of {} tracks", brief.seed_ids.size(), brief.target_tracks));
  }
  if (brief.seed_role == SeedRole::kPinned && audit::has_seed_targets(policy.targets)) {
    issues.add("seed_target_without_reference",
               "seed-relative targets require seed_role reference or pinned_and_reference");
  }
  const types::DiversityPolicy& d = policy.diversity;
  if (d.max_per_artist == 0 || d.max_per_album == 0 || d.max_per_song == 0) {
    issues.add("invalid_policy", "diversity caps must be greater than zero");
  }
}

// Places the pinned seeds in `book` and returns the reference seeds, in brief order.
std::vector<const TrackCandidate*> place_seeds(RunIssues& issues, SelectionBook& book,
                                               const project::CandidateMap& lookup, const DiversityCaps& caps,
                                               const PlaylistBrief& brief, const PlaylistPolicy& policy) {
  std::set<std::string_view> seen;
  std::vector<const TrackCandidate*> references;
  for (const std::string& id : brief.seed_ids) {
    if (!seen.insert(id).second) {
      issues.add("duplicate_seed", fmt::format("seed {} occurs more than once", id));
      continue;
    }
    const TrackCandidate* found = lookup.find(id);
    if (found == nullptr) {
      issues.add("missing_seed", fmt::format("seed {} is not in the graph", id));
      continue;
    }
    const TrackCandidate& seed = *found;
    if (serves_as_reference(brief.seed_role)) references.push_back(&seed);
    if (brief.seed_role == SeedRole::kReference) continue;
    const std::vector<audit::Finding> findings = audit::eligibility_issues(seed, policy);
    if (!findings.empty()) {
      const bool unknown = std::ranges::any_of(findings, [](const audit::Finding& f) { return f.code == "aggression_unknown"; });
      if (unknown) {
        issues.add("aggression_unknown", fmt::format("seed {}: {}", id, audit::aggression_unknown_message(seed)));
      }
      issues.add("ineligible_seed", fmt::format("seed {} violates policy: {}", id, findings.front().message));
      continue;
    }
    if (!within_caps(seed, caps, book)) {
      issues.add("seed_diversity_conflict", fmt::format("seed {} exceeds a diversity cap", id));
      continue;
    }
    book.add(seed);
  }
  return references;
}

struct Pool {
  std::vector<const TrackCandidate*> members;
  std::vector<const TrackCandidate*> ineligible;  // rejected by an eligibility rule
  Tally eligibility;  // aggression-unknown rejections only
  Tally seed_intent;
};

Pool build_pool(std::span<const TrackCandidate* const> candidates, const PlaylistBrief& brief,
                const PlaylistPolicy& policy, audit::SeedList references, const audit::SeedBaselines& baselines) {
  const std::set<std::string_view> seeds(brief.seed_ids.begin(), brief.seed_ids.end());
  Pool pool;
  for (const TrackCandidate* candidate : candidates) {
    const TrackCandidate& c = *candidate;
    if (seeds.contains(c.content_hash)) continue;
    // Only the aggression-unknown rejections are told, so the other findings need no message.
    const std::vector<std::string_view> codes = audit::eligibility_codes(c, policy);
    if (!codes.empty()) {
      if (std::ranges::find(codes, "aggression_unknown") != codes.end()) {
        count_code(pool.eligibility, "aggression_unknown", audit::aggression_unknown_message(c));
      }
      pool.ineligible.push_back(&c);
      continue;
    }
    if (!references.empty()) {
      const std::vector<audit::Finding> seed_findings =
          audit::seed_constraint_issues(c, references, baselines, policy);
      if (!seed_findings.empty()) {
        count_codes(pool.seed_intent, seed_findings);
        continue;
      }
    }
    pool.members.push_back(&c);
  }
  return pool;
}

std::vector<std::string> ids_of(const Order& order) {
  std::vector<std::string> ids;
  ids.reserve(order.size());
  for (const TrackCandidate* t : order) ids.push_back(t->content_hash);
  return ids;
}

bool has_ordering_issue(const types::PlaylistAudit& audit) {
  return std::ranges::any_of(audit.issues, [](const AuditIssue& issue) {
    return std::ranges::find(kOrderingCodes, issue.code) != kOrderingCodes.end();
  });
}

// The ordered playlist and its audit, kept in step as the repair replaces the order.
struct Ordered {
  Order order;
  std::vector<std::string> ids;
  types::PlaylistAudit audit;
};

class OrderAuditor {
 public:
  OrderAuditor(const project::CandidateMap& lookup, const PlaylistBrief& brief, const PlaylistPolicy& policy)
      : lookup_(lookup), brief_(brief), policy_(policy) {}
  Ordered audited(Order order) const {
    std::vector<std::string> ids = ids_of(order);
    types::PlaylistAudit audit = audit::audit_playlist_for_brief(lookup_, ids, brief_, policy_);
    return {std::move(order), std::move(ids), std::move(audit)};
  }

 private:
  const project::CandidateMap& lookup_;
  const PlaylistBrief& brief_;
  const PlaylistPolicy& policy_;
};

bool rates_better(const Order& challenger, const Order& current, const PlaylistPolicy& policy) {
  return sequence::compare_metrics(sequence::sequence_metrics(challenger, policy), challenger,
                                   sequence::sequence_metrics(current, policy), current) > 0;
}

// The wider search, then the swaps, each kept only when it rates better and audited again.
// Returns the repair indicator: 1 plus the improving swap passes.
std::uint64_t repair_order(Ordered& ordered, const SelectionBook& book, const OrderAuditor& auditor,
                           const PlaylistPolicy& policy) {
  Order wider = sequence::searched_order(book.tracks, policy, sequence::kRetryBeamWidth);
  if (rates_better(wider, ordered.order, policy)) ordered = auditor.audited(std::move(wider));
  sequence::SwapRepair swapped = sequence::swap_repair(ordered.order, policy);
  if (swapped.improving_passes > 0 && rates_better(swapped.order, ordered.order, policy)) {
    ordered = auditor.audited(std::move(swapped.order));
  }
  return 1 + swapped.improving_passes;
}

// One selection and ordering of a brief under a policy, as far as the supply check.
struct Run {
  RunIssues issues;
  SelectionBook book;
  std::vector<const TrackCandidate*> references;
  audit::SeedBaselines baselines;
  Pool pool;
  bool duration_fallback = false;
  Ordered ordered;
  std::uint64_t repair = 0;
};

Run select_and_order(const Projection& projection, const PlaylistBrief& brief, const PlaylistPolicy& policy) {
  const project::CandidateMap& lookup = projection.lookup;
  const DiversityCaps caps = DiversityCaps::of(policy, brief.target_tracks);
  Run run;
  request_checks(run.issues, brief, policy);
  run.references = place_seeds(run.issues, run.book, lookup, caps, brief, policy);
  const std::size_t pinned = run.book.tracks.size();
  run.baselines = audit::SeedBaselines::from_tracks(run.references);
  run.pool = build_pool(projection.in_order, brief, policy, run.references, run.baselines);

  greedy_fill(run.pool.members, caps, ScoreInputs{run.references, run.baselines, brief, policy}, run.book);
  run.duration_fallback = duration_first_selection(run.book, pinned, run.pool.members, caps, brief);

  const OrderAuditor auditor(lookup, brief, policy);
  run.ordered = auditor.audited(sequence::searched_order(run.book.tracks, policy, sequence::kBeamWidth));
  if (has_ordering_issue(run.ordered.audit)) run.repair = repair_order(run.ordered, run.book, auditor, policy);
  return run;
}

// The pinned seeds and the eligible pool: the tracks a selection could take.
std::vector<const TrackCandidate*> available_tracks(const Run& run) {
  std::vector<const TrackCandidate*> available(run.book.tracks.begin(), run.book.tracks.end());
  for (const TrackCandidate* member : run.pool.members) {
    if (!run.book.contains(member->content_hash)) available.push_back(member);
  }
  return available;
}

// The ineligible tracks that the seed intent would still let in once their rules were relaxed.
std::vector<const TrackCandidate*> relaxable_tracks(const Run& run, const PlaylistPolicy& policy) {
  if (run.references.empty()) return run.pool.ineligible;
  std::vector<const TrackCandidate*> relaxable;
  for (const TrackCandidate* track : run.pool.ineligible) {
    if (audit::seed_constraint_issues(*track, run.references, run.baselines, policy).empty()) {
      relaxable.push_back(track);
    }
  }
  return relaxable;
}

// Rounds of the relaxed request: its order's thresholds steer the repair of the order, so the
// values an order keeps are tried again until a playlist passes under them.
constexpr int kOrderTrials = 4;

// The ordering thresholds the playlist of the relaxed request misses, with the values that let
// its order pass.
std::vector<BindingLimit> order_limits(const Projection& projection, const PlaylistBrief& brief, PlaylistPolicy policy) {
  std::vector<BindingLimit> limits;
  for (int trial = 0; trial < kOrderTrials; ++trial) {
    const Run run = select_and_order(projection, brief, policy);
    if (run.ordered.ids.size() < brief.target_tracks) break;  // the order of a short playlist tells nothing
    const std::vector<BindingLimit> missed = missed_order_limits(run.ordered.audit, run.ordered.order, policy);
    if (missed.empty()) break;
    policy = with_needed_values(policy, missed);
    merge_limits(limits, missed);
  }
  return limits;
}

std::string track_count_text(std::size_t n) { return fmt::format("{} track{}", n, n == 1 ? "" : "s"); }

// Counts tried above the fewest tracks that could last the brief's duration.
constexpr std::uint64_t kDurationTrials = 6;

// The fewest tracks, other than the brief's target, whose playlist under `policy` passes its
// audit and lasts the brief's duration: tried from the fewest of the eligible tracks that last
// it, longest first, upward; none when those tries all fail.
std::optional<std::uint64_t> duration_fit(const Projection& projection, const Run& run, const PlaylistBrief& brief,
                                          const PlaylistPolicy& policy) {
  std::vector<double> lengths;
  for (const TrackCandidate* track : available_tracks(run)) lengths.push_back(track->duration_sec.value_or(0.0));
  std::ranges::sort(lengths, std::greater<>());
  const double wanted = static_cast<double>(*brief.target_duration_sec);
  std::uint64_t fewest = 0;
  for (double total = 0.0; fewest < lengths.size() && total + audit::kAuditEpsilon < wanted; ++fewest) {
    total += lengths[fewest];
  }
  const std::uint64_t last = std::min<std::uint64_t>(fewest + kDurationTrials, lengths.size());
  for (std::uint64_t n = std::max<std::uint64_t>(fewest, 1); n <= last; ++n) {
    if (n == brief.target_tracks) continue;
    PlaylistBrief tried = brief;
    tried.target_tracks = n;
    const Run trial = select_and_order(projection, tried, policy);
    const bool passes = trial.ordered.ids.size() == n && trial.issues.empty() && audit::no_errors(trial.ordered.audit.issues);
    if (passes) return n;
  }
  return std::nullopt;
}

// "; for the 1200s asked, target_tracks 25 → 15 meets it with the policy as it is", or nothing.
std::string duration_text(const Projection& projection, const Run& run, const PlaylistBrief& brief,
                          const PlaylistPolicy& policy) {
  if (!brief.target_duration_sec) return {};
  const std::optional<std::uint64_t> fit = duration_fit(projection, run, brief, policy);
  if (!fit) return {};
  std::string text = fmt::format("; for the {}s asked, target_tracks {} → {} meets it with the policy as it is",
                                 *brief.target_duration_sec, brief.target_tracks, *fit);
  if (brief.target_tracks == PlaylistBrief{}.target_tracks) {
    text += fmt::format(" ({} is the target_tracks of a brief that names none)", brief.target_tracks);
  }
  return text;
}

// The shortfall, told as what removed the tracks: the size of the library, the caller's own
// inclusions and exclusions with what they leave (held: never named to loosen), each other
// eligibility member that rejected tracks with the value that keeps enough of them, then the
// target the library can fill at most, the diversity members that bind over the tracks the
// relaxed policy admits, the ordering thresholds that the playlist of those values misses and,
// for a duration brief, the track count that meets its duration as the policy stands.
std::string shortfall_text(const Projection& projection, const Run& run, const PlaylistBrief& brief,
                           const PlaylistPolicy& policy) {
  const std::size_t length = run.ordered.ids.size();
  std::vector<const TrackCandidate*> available = available_tracks(run);
  const std::uint64_t missing = brief.target_tracks - std::min<std::uint64_t>(available.size(), brief.target_tracks);
  const Relaxation relaxation = relax_eligibility(run.pool.ineligible, relaxable_tracks(run, policy), policy, missing);
  std::string text = fmt::format("policy can supply only {} of {} requested tracks without relaxing hard constraints; "
                                 "the library has {}",
                                 length, brief.target_tracks, track_count_text(projection.lookup.size()));
  if (const std::string held = held_text(relaxation, projection.lookup.size()); !held.empty()) text += "; " + held;
  if (!relaxation.members.empty()) {
    text += fmt::format(", of which eligibility removes {}: {}", run.pool.ineligible.size() - relaxation.held_removed,
                        removing_text(relaxation.members));
  }
  available.insert(available.end(), relaxation.admitted.begin(), relaxation.admitted.end());
  const std::uint64_t reachable = std::min<std::uint64_t>(available.size(), brief.target_tracks);
  std::vector<BindingLimit> limits = binding_limits(available, relaxation.policy, reachable);
  if (reachable > 0 && reachable < brief.target_tracks) {
    limits.insert(limits.begin(), {"target_tracks", fmt::format("{}", brief.target_tracks), fmt::format("{}", reachable)});
  }
  if (reachable > 0) {
    PlaylistBrief relaxed = brief;
    relaxed.target_tracks = reachable;
    merge_limits(limits, order_limits(projection, relaxed, with_needed_values(relaxation.policy, limits)));
  }
  if (!limits.empty()) text += fmt::format("; these bind, with the values that would allow {}: {}", reachable, binding_text(limits));
  return text + duration_text(projection, run, brief, policy);
}

void supply_issues(RunIssues& issues, const Projection& projection, const Run& run, const PlaylistBrief& brief,
                   const PlaylistPolicy& policy) {
  if (run.ordered.ids.size() >= brief.target_tracks) return;
  issues.add("infeasible_selection", shortfall_text(projection, run, brief, policy));
  for (const auto& [code, entry] : run.pool.eligibility) {
    issues.add(code, fmt::format("{} candidate(s) rejected: {}", entry.count, entry.message));
  }
  for (const auto& [code, entry] : run.pool.seed_intent) {
    issues.add(code, fmt::format("{} candidate(s) rejected by seed intent: {}", entry.count, entry.message));
  }
}

// A duration brief whose playlist has its tracks but not its length: the shortfall names the
// track count that lasts it.
void name_duration_fit(types::PlaylistAudit& audit, const Projection& projection, const Run& run,
                       const PlaylistBrief& brief, const PlaylistPolicy& policy) {
  const auto shortfall = std::ranges::find(audit.issues, "duration_shortfall", &AuditIssue::code);
  if (shortfall == audit.issues.end() || run.ordered.ids.size() < brief.target_tracks) return;
  shortfall->message += duration_text(projection, run, brief, policy);
}

// The first Library node's fingerprint of the build inputs, when it is a text that is not blank.
std::optional<std::string> library_fingerprint(const ombrel::graph::dir_graph::DirGraph& graph) {
  const auto query = graph.backend.begin_query();
  const auto listed = graph.type_indices.get("Library");
  if (!listed.has_value()) return std::nullopt;
  const std::vector<std::uint32_t> nodes = listed->to_vec();
  if (nodes.empty()) return std::nullopt;
  const auto view = graph.backend.node_view(nodes.front());
  if (!view.has_value()) return std::nullopt;
  return project::string_rule(
      ombrel::graph::languages::cypher::executor::resolve_node_property(*view, "build_input_fingerprint", graph));
}

}  // namespace

std::expected<types::CuratedPlaylist, error::CadentiaError> curate_playlist(
    const ombrel::graph::dir_graph::DirGraph& graph, const PlaylistBrief& brief, const PlaylistPolicy& policy) {
  auto projected = project::project_tracks(graph);
  if (!projected.has_value()) return std::unexpected(std::move(projected.error()));
  const Projection projection = projection_of(std::move(*projected));
  Run run = select_and_order(projection, brief, policy);
  supply_issues(run.issues, projection, run, brief, policy);
  Ordered& ordered = run.ordered;
  types::PlaylistAudit& audit = ordered.audit;
  name_duration_fit(audit, projection, run, brief, policy);
  for (AuditIssue& issue : run.issues.list()) {
    // The audit of the brief finds some of the request's faults too; each is told once.
    const bool told = std::ranges::any_of(
        audit.issues, [&](const AuditIssue& held) { return held.code == issue.code && held.message == issue.message; });
    if (!told) audit.issues.push_back(std::move(issue));
  }
  audit.passed = audit::no_errors(audit.issues);

  types::PlaylistExplanation explanation = audit::explain_playlist_for_brief(projection.lookup, ordered.ids, brief, policy);
  explanation.summary = audit::summary_lines(audit);
  explanation.summary.push_back(fmt::format("deterministic constrained selection and sequencing chose {} of {} requested tracks",
                                            ordered.ids.size(), brief.target_tracks));
  if (audit::has_seed_targets(policy.targets)) {
    explanation.summary.push_back(
        fmt::format("typed seed-relative policy applied against {} reference seed(s)", run.references.size()));
  }
  if (run.duration_fallback) explanation.summary.push_back("duration-first fallback satisfied the requested minimum");

  types::CuratedPlaylist result;
  result.exportable = ordered.ids.size() == brief.target_tracks && audit.passed;
  result.build_input_fingerprint = library_fingerprint(graph);
  result.brief = brief;
  result.policy = policy;
  result.audit = std::move(audit);
  result.explanation = std::move(explanation);
  result.repair_attempts = run.repair + (run.duration_fallback ? 1 : 0);
  result.track_ids = std::move(ordered.ids);
  return result;
}

}  // namespace cadentia::curation::select
