/*
 * Picks the profiles worth further requests and fills in their followers, outside activity and
 * co-location. Selections are passed as indexes into the profile vector, so it must not be
 * reordered or shrunk between selecting and enriching. flagged_profiles comes first because
 * follower_lookups builds on its result and add_activity reads the same kind of list. A failed
 * request leaves its field untouched and the run goes on, with the request still counted.
 */
#include "vireo/screening/detail/enrichment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <tuple>

#include <nlohmann/json.hpp>

#include "common/text/utf8.hpp"
#include "vireo/github/client.hpp"
#include "vireo/github/json_read.hpp"
#include "vireo/github/url_text.hpp"
#include "vireo/screening/probes.hpp"

namespace vireo::screening::detail {
namespace {

constexpr std::size_t kMaxFlagged = 15;
constexpr std::size_t kTopStarred = 8;
constexpr std::size_t kMaxLookups = 20;
constexpr std::size_t kMaxElsewhere = 6;
constexpr std::size_t kMaxProbed = 5;
constexpr std::size_t kRequestsPerProbe = 6;
constexpr std::array<std::string_view, 4> kActivityTypes{"PushEvent", "IssuesEvent", "PullRequestEvent",
                                                         "CommitCommentEvent"};

// Sums the counts over the stack's languages; a profile without any gives 0. The std::size_t start
// value sets the type the sum is kept in.
std::size_t stack_total(const UserProfile& profile) {
  return std::accumulate(profile.stack_counts.begin(), profile.stack_counts.end(), std::size_t{0},
                         [](std::size_t sum, const auto& entry) { return sum + entry.second; });
}

// Indexes 0 to n-1 of `profiles` that pass `keep`, stably sorted by `key` (larger first).
template <class Keep, class Key>
std::vector<std::size_t> ranked_indexes(const std::vector<UserProfile>& profiles, Keep keep, Key key) {
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (keep(profiles[i])) indexes.push_back(i);
  }
  // Sorts indexes rather than profiles, so the profiles stay in place. Equal keys keep their order
  // in the vector, which makes the later cuts repeatable.
  std::ranges::stable_sort(indexes, [&](std::size_t a, std::size_t b) { return key(profiles[a]) > key(profiles[b]); });
  return indexes;
}

// Taking the smaller size means a short list is never padded with zeros, which would be read as
// index 0.
void cut(std::vector<std::size_t>& indexes, std::size_t count) { indexes.resize(std::min(indexes.size(), count)); }

// The owner of repository name `name` ("owner/name"), lower-cased.
std::string owner_of(std::string_view name) { return common::text::to_lower(name.substr(0, name.find('/'))); }

bool is_activity(const nlohmann::json& event) {
  const nlohmann::json* type = github::member_of(event, "type");
  return type != nullptr && type->is_string() && std::ranges::find(kActivityTypes, type->get_ref<const std::string&>()) != kActivityTypes.end();
}

}  // namespace

std::vector<std::size_t> flagged_profiles(const std::vector<UserProfile>& profiles) {
  // The tuple compares left to right and true ranks above false, so an adopter without stars comes
  // before a non-adopter with 10000. Stars matter only when the other three are equal.
  auto flagged = ranked_indexes(
      profiles, [](const UserProfile& p) { return p.adopter || p.multi_keyword || p.stack_match; },
      [](const UserProfile& p) { return std::tuple(p.adopter, p.multi_keyword, stack_total(p), p.total_stars); });
  cut(flagged, kMaxFlagged);
  return flagged;
}

std::vector<std::size_t> follower_lookups(const std::vector<UserProfile>& profiles,
                                          const std::vector<std::size_t>& flagged) {
  std::vector<std::size_t> lookups = flagged;
  auto starred = ranked_indexes(profiles, [](const UserProfile&) { return true; },
                                [](const UserProfile& p) { return p.total_stars; });
  cut(starred, kTopStarred);
  for (const std::size_t index : starred) {
    if (std::ranges::find(lookups, index) == lookups.end()) lookups.push_back(index);
  }
  // Flagged indexes stand first, so the cut falls on the starred ones: 15 flagged and 8 other
  // starred make 23, and the last 3 starred are dropped.
  cut(lookups, kMaxLookups);
  return lookups;
}

void add_followers(std::vector<UserProfile>& profiles, const std::vector<std::size_t>& lookups, std::size_t& api_calls) {
  for (const std::size_t index : lookups) {
    UserProfile& profile = profiles[index];
    // Counted before the request is sent, so a failed one is included.
    ++api_calls;
    const auto reply = github::gh_get(fmt::format("users/{}", github::encode_path_segment(profile.login)));
    if (reply) profile.followers = github::unsigned_of(*reply, "followers");
  }
}

void add_activity(std::vector<UserProfile>& profiles, const std::vector<std::size_t>& flagged, std::size_t& api_calls) {
  for (const std::size_t index : flagged) {
    UserProfile& profile = profiles[index];
    ++api_calls;
    const auto reply =
        github::gh_get(fmt::format("users/{}/events/public?per_page=100", github::encode_path_segment(profile.login)));
    // An answered request replaces the list even when nothing qualifies; a failed one keeps the
    // old value.
    if (reply) profile.active_elsewhere = active_elsewhere_of(*reply, profile.login);
  }
}

std::vector<std::string> active_elsewhere_of(const nlohmann::json& events, std::string_view login) {
  std::vector<std::string> names;
  if (!events.is_array()) return names;
  const std::string own = common::text::to_lower(login);
  for (const auto& event : events) {
    // Stops at the sixth name, so later events are not examined.
    if (names.size() == kMaxElsewhere) break;
    const nlohmann::json* repo = github::member_of(event, "repo");
    const nlohmann::json* name = repo != nullptr ? github::member_of(*repo, "name") : nullptr;
    if (!is_activity(event) || name == nullptr || !name->is_string()) continue;
    const std::string& text = name->get_ref<const std::string&>();
    // Owners are compared in lower case, so for login "Ann" the repository "ann/x" counts as her
    // own. Repeats are found by exact spelling.
    if (owner_of(text) == own || std::ranges::find(names, text) != names.end()) continue;
    names.push_back(text);
  }
  return names;
}

void add_colocation(std::vector<UserProfile>& profiles, const std::vector<std::string>& stack, std::size_t& api_calls) {
  // Ranks the whole profile list again instead of taking the flagged indexes, since depth in the
  // stack alone decides here.
  auto probed = ranked_indexes(profiles, [](const UserProfile& p) { return p.stack_match; }, stack_total);
  cut(probed, kMaxProbed);
  for (const std::size_t index : probed) {
    profiles[index].colocation = probe_colocation(profiles[index], stack);
    // A flat 6 is added per probe, whatever the probe returns.
    api_calls += kRequestsPerProbe;
  }
}

}  // namespace vireo::screening::detail
