#pragma once
// The enrichment steps of a screening run after the adopter search: which profiles are
// flagged, their follower counts, their activity in other people's repositories and the
// co-location probe. Each adds the requests it makes to `api_calls`.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vireo/screening/records.hpp"

namespace vireo::screening::detail {

// The indexes of the first 15 profiles that are adopters, hit several keywords or match the
// stack, ordered by adopter, several keywords, stack count and stars (each larger first).
std::vector<std::size_t> flagged_profiles(const std::vector<UserProfile>& profiles);

// The follower lookups: the flagged indexes, then those of the 8 most-starred profiles not
// among them, at most 20 in all.
std::vector<std::size_t> follower_lookups(const std::vector<UserProfile>& profiles,
                                          const std::vector<std::size_t>& flagged);

// Looks up the followers of each profile in `lookups`, one request each.
void add_followers(std::vector<UserProfile>& profiles, const std::vector<std::size_t>& lookups, std::size_t& api_calls);

// Reads the public events of each profile in `flagged`, one request each, into active_elsewhere.
void add_activity(std::vector<UserProfile>& profiles, const std::vector<std::size_t>& flagged, std::size_t& api_calls);

// Up to 6 repositories of other owners in `events` (a public events reply) that `login`
// pushed to, opened issues or pull requests in or commented commits of, first seen first.
std::vector<std::string> active_elsewhere_of(const nlohmann::json& events, std::string_view login);

// Probes the co-location of the 5 stack-matching profiles with the most stack repositories,
// counting 6 requests each. `stack` is not empty.
void add_colocation(std::vector<UserProfile>& profiles, const std::vector<std::string>& stack, std::size_t& api_calls);

}  // namespace vireo::screening::detail
