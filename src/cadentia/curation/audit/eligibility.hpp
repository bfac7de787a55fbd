#pragma once
// The hard rules deciding whether a track may appear in a playlist under a policy.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::audit {

// One broken rule: a fixed snake_case code and its message. The caller gives it a severity.
struct Finding {
  std::string code;
  std::string message;
  bool operator==(const Finding&) const = default;
};

// Every rule the candidate breaks under the policy's eligibility record and its aggression
// target, one finding per rule in the fixed rule order; empty when the track is eligible.
// Bounds are strict: a value equal to its bound passes.
std::vector<Finding> eligibility_issues(const project::TrackCandidate& candidate,
                                        const types::PlaylistPolicy& policy);

// The codes of eligibility_issues(candidate, policy), in the same order, without making their
// messages. The views are of static texts.
std::vector<std::string_view> eligibility_codes(const project::TrackCandidate& candidate,
                                                const types::PlaylistPolicy& policy);

// The include and exclude rule of one category: the track values and both lists compared as
// group keys. Appends (not_included_code, "track does not match an included {kind}") when
// `include` is not empty and shares nothing with `values`, then (excluded_code, "track matches
// an excluded {kind}") when `exclude` shares something with them.
void check_categories(std::vector<Finding>& findings, std::string_view not_included_code,
                      std::string_view excluded_code, std::string_view kind,
                      std::span<const std::string_view> values, std::span<const std::string> include,
                      std::span<const std::string> exclude);

// Why the candidate's aggression evidence cannot be used, by its status.
std::string aggression_unknown_message(const project::TrackCandidate& candidate);

}  // namespace cadentia::curation::audit
