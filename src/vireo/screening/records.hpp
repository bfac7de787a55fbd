#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The records of a stargazer screen: what a run is asked to do, what it found about each
// person, and the small requests of the overview. Plain values, never written to disk.
namespace vireo::screening {

// What one run is asked to do; the screen keeps the effective copy.
struct ScreenConfig {
  std::optional<std::size_t> max_stargazers;  // screen at most this many logins
  std::vector<std::string> keywords;          // lowercase; empty asks a repository run to derive
  std::vector<std::string> stack;             // language names, compared ignoring case
  std::size_t max_repos = 100;                // per-user cap on kept repositories
};

// A repository "owner/name" whose stargazers are screened.
struct RepoSeed {
  std::string repo;
};
// Explicit GitHub logins, screened in the given order.
struct UsersSeed {
  std::vector<std::string> logins;
};
using Seed = std::variant<RepoSeed, UsersSeed>;

// One repository of a screened user.
struct RepoLite {
  std::string name;
  bool fork = false;
  bool archived = false;
  std::optional<std::string> language;
  std::uint64_t stargazers_count = 0;
  std::uint64_t forks_count = 0;
  std::string pushed_at;   // "YYYY-MM-DD" or ""
  std::string created_at;  // "YYYY-MM-DD" or ""
  std::vector<std::string> topics;
  std::optional<std::string> description;  // trimmed, never empty
  std::uint64_t size = 0;
};

// One element of GitHub's repository list; a missing key or a value of another type gives the
// field's default, and an element that is not an object gives every default.
RepoLite repo_lite_from_json(const nlohmann::json& element);

// The cohort of a profile, in value order.
enum class Archetype : std::uint8_t { kEstablished, kSingle, kProlific, kCasual, kConsumers, kDormant };

// The texts of a cohort: the key a drill-down names, its title and its description.
struct ArchetypeInfo {
  std::string_view key;
  std::string_view title;
  std::string_view description;
};
const ArchetypeInfo& archetype_info(Archetype archetype);

// One screened person.
struct UserProfile {
  std::optional<std::uint64_t> followers;
  std::optional<std::uint64_t> colocation;
  std::string login;
  std::vector<std::string> top_languages;
  std::string latest_push;
  std::vector<RepoLite> relevant_repos;  // best first
  std::vector<std::string> matched_keywords;
  std::vector<std::pair<std::string, std::size_t>> stack_counts;
  std::vector<std::string> active_elsewhere;
  std::vector<RepoLite> repos;
  std::optional<RepoLite> flagship;
  std::optional<std::string> adopter_evidence;
  std::size_t total_repos = 0;
  std::size_t originals = 0;
  std::size_t forks = 0;
  std::uint64_t max_stars = 0;
  std::uint64_t total_stars = 0;
  double relatedness_pct = 0.0;
  double popularity_pct = 0.0;
  double effort_pct = 0.0;
  double recency_pct = 0.0;
  std::uint32_t relevance = 0;
  bool repos_capped = false;
  bool multi_keyword = false;
  bool stack_match = false;
  bool adopter = false;
  Archetype archetype = Archetype::kConsumers;
};

// The bookkeeping of one run.
struct ScreenMeta {
  std::string source;  // "stargazers" or "users"
  std::optional<std::vector<std::string>> derived_keywords;
  std::optional<std::vector<std::string>> derived_stack;
  std::optional<std::string> note;  // why the result is partial
  std::size_t total = 0;
  std::size_t api_calls = 0;
  bool rate_limited = false;
};

// One stored screen, never changed after insertion.
struct CachedScreen {
  ScreenConfig config;
  std::vector<UserProfile> profiles;  // screening order
  ScreenMeta meta;
};

// How much detail the overview prints.
enum class Scale : std::uint8_t { kSmall, kMedium, kLarge, kExtreme };

// The percentile a selection ranks by, in this order.
enum class RankAxis : std::uint8_t { kRelatedness, kPopularity, kEffort, kRecency };

// A filter-and-rank request applied to a cached screen.
struct Selection {
  std::optional<std::size_t> min_keywords;
  std::optional<std::string> active_since;  // compared byte-wise with latest_push
  bool adopters_only = false;
  bool stack_only = false;
  std::string label;
  std::size_t top = 0;
  RankAxis rank_by = RankAxis::kRelatedness;
};

}  // namespace vireo::screening
