// The preset table: every preset starts from the general policy and changes only what it names.
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::types {
namespace {

// Fields not set here keep the defaults of their structs: no energy or arousal target, empty
// include and exclude lists, relative directions at kAny. A change here reaches each preset that
// does not override the value; a new max_duration_sec, for instance, leaves focus at 900.
PlaylistPolicy general_policy() {
  PlaylistPolicy p;
  p.version = 1;
  p.preset = PlaylistPreset::kGeneral;
  p.eligibility.require_music = true;
  p.eligibility.require_canonical = true;
  p.eligibility.allow_low_quality = false;
  p.eligibility.min_duration_sec = 60.0;
  p.eligibility.max_duration_sec = 600.0;
  p.diversity = DiversityPolicy{.max_per_artist = 2, .max_per_album = 2, .max_per_song = 1, .min_artist_gap = 3};
  p.targets.familiarity = FamiliarityPreference::kNeutral;
  // The four weights add up to 1.0 (0.55 + 0.25 + 0.1 + 0.1); the artist penalty stands outside
  // that sum.
  p.transition = TransitionPolicy{.embedding_weight = 0.55,
                                  .feature_weight = 0.25,
                                  .tempo_weight = 0.1,
                                  .key_weight = 0.1,
                                  .same_artist_penalty = 0.2,
                                  .arc = PlaylistArc::kFlat};
  p.audit = AuditThresholds{.min_unique_artist_ratio = 0.5,
                            .max_artist_share = 0.15,
                            .max_album_share = 0.2,
                            .min_mean_transition_score = 0.45,
                            .min_worst_transition_score = 0.2,
                            .max_mean_arc_error = 0.25};
  return p;
}

// Each ceiling lies above its target, as energy 0.6 over 0.36; a target beyond its ceiling would
// favour tracks that eligibility has already ruled out. Tension has a target but no bound.
void make_focus(PlaylistPolicy& p) {
  p.eligibility.max_duration_sec = 900.0;
  p.eligibility.max_vocalness = 0.35;
  p.eligibility.max_energy = 0.6;
  p.eligibility.max_arousal = 0.65;
  p.targets.energy = 0.36;
  p.targets.arousal = 0.38;
  p.targets.tension = 0.58;
  p.targets.vocalness = 0.1;
  p.targets.familiarity = FamiliarityPreference::kAvoid;
  p.transition.arc = PlaylistArc::kRiseAndFall;
  p.audit.min_mean_transition_score = 0.5;
}

// Energy has a floor (0.4) below its target (0.68), while arousal is only a target and excludes
// nothing.
void make_party(PlaylistPolicy& p) {
  p.eligibility.min_energy = 0.4;
  p.targets.energy = 0.68;
  p.targets.arousal = 0.7;
  p.targets.familiarity = FamiliarityPreference::kPrefer;
  p.transition.arc = PlaylistArc::kRise;
  p.audit.min_unique_artist_ratio = 0.45;
}

void make_workout(PlaylistPolicy& p) {
  p.eligibility.min_energy = 0.45;
  p.eligibility.min_arousal = 0.45;
  p.targets.energy = 0.75;
  p.targets.arousal = 0.78;
  p.transition.arc = PlaylistArc::kRise;
}

void make_chill(PlaylistPolicy& p) {
  p.eligibility.max_vocalness = 0.6;
  p.eligibility.max_energy = 0.52;
  p.eligibility.max_arousal = 0.58;
  p.targets.energy = 0.32;
  p.targets.arousal = 0.32;
  p.transition.arc = PlaylistArc::kFall;
}

// The caps drop from 2 to 1 together with the stricter audit limits. The inherited artist gap of 3
// has nothing left to separate, as no artist may appear twice.
void make_discovery(PlaylistPolicy& p) {
  p.diversity.max_per_artist = 1;
  p.diversity.max_per_album = 1;
  p.targets.familiarity = FamiliarityPreference::kAvoid;
  p.transition.arc = PlaylistArc::kNone;
  p.audit.min_unique_artist_ratio = 0.8;
  p.audit.max_artist_share = 0.08;
  p.audit.max_album_share = 0.08;
}

}  // namespace

PlaylistPolicy PlaylistPolicy::for_preset(PlaylistPreset preset) {
  PlaylistPolicy p = general_policy();
  p.preset = preset;
  // Without a default case, compilers can warn about an enumerator not handled here; one left out
  // would get the general rules under its own name.
  switch (preset) {
    case PlaylistPreset::kGeneral: break;
    case PlaylistPreset::kFocus: make_focus(p); break;
    case PlaylistPreset::kParty: make_party(p); break;
    case PlaylistPreset::kWorkout: make_workout(p); break;
    case PlaylistPreset::kChill: make_chill(p); break;
    case PlaylistPreset::kDiscovery: make_discovery(p); break;
  }
  return p;
}

}  // namespace cadentia::curation::types
