// Stargazer screening. FIGURE_rerank_1000_vs_scoring: the time of a re-rank of a cached screen
// of 1,000 generated people with new keywords, as a call of screen_stargazers runs it (the
// store locked, the entry found, every person profiled again and given back the enrichment of
// the run, all ranked and the overview rendered), divided by the time of its floor:
// profile_user over the same repositories, normalize_scores and build_overview alone. The best
// of 15 alternated rounds of each, in processor time of the calling thread. Limit: 1.3.
// growth_twice_the_people: the re-rank of 1,000 people divided by that of 500 (about 2 when a
// re-rank is linear).
#include <benchmark/benchmark.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/best_of.hpp"
#include "vireo/screening/overview.hpp"
#include "vireo/screening/rerank.hpp"
#include "vireo/screening/scoring.hpp"
#include "vireo/screening/store.hpp"

namespace {

using namespace vireo::screening;

constexpr int kRounds = 15;
constexpr const char* kKey = "owner/project";
const CalendarAnchors kAnchors = anchors_for_year(2026);
const char* const kLanguages[] = {"Rust", "Python", "Go", "C++", "TypeScript", "Zig"};
const char* const kWords[] = {"graph", "vector", "search", "agent", "storage", "parser", "cli", "web"};

// Twelve repositories of person `person`, with languages, stars, dates, topics and descriptions
// that vary from person to person.
std::vector<RepoLite> repos_of(int person) {
  std::vector<RepoLite> repos;
  for (int r = 0; r < 12; ++r) {
    const int seed = person * 31 + r * 7;
    repos.push_back(RepoLite{.name = fmt::format("{}-{}-{}", kWords[seed % 8], kWords[(seed / 8) % 8], r),
                             .fork = r % 5 == 4,
                             .archived = r % 11 == 10,
                             .language = std::string(kLanguages[seed % 6]),
                             .stargazers_count = static_cast<std::uint64_t>((seed * seed) % 1500) / (r + 1),
                             .forks_count = static_cast<std::uint64_t>(seed % 40),
                             .pushed_at = fmt::format("{}-{:02}-{:02}", 2019 + seed % 8, seed % 12 + 1, seed % 28 + 1),
                             .created_at = fmt::format("{}-01-01", 2012 + seed % 7),
                             .topics = {kWords[(seed + 3) % 8], kWords[(seed + 5) % 8]},
                             .description = fmt::format("a {} for {} work", kWords[(seed + 1) % 8], kWords[(seed + 2) % 8]),
                             .size = static_cast<std::uint64_t>(seed % 9000)});
  }
  return repos;
}

// A finished screen of `people` people, some enriched with followers, activity and adoption.
CachedScreen generated_screen(int people) {
  CachedScreen screen;
  screen.config = ScreenConfig{.max_stargazers = std::nullopt, .keywords = {"graph", "search"}, .stack = {"Rust"},
                               .max_repos = 100};
  screen.meta.source = "stargazers";
  screen.meta.total = static_cast<std::size_t>(people);
  for (int p = 0; p < people; ++p) {
    UserProfile profile = profile_user(fmt::format("user{:04}", p), repos_of(p), p % 9 == 0, screen.config, kAnchors);
    if (p % 4 == 0) profile.followers = static_cast<std::uint64_t>(p * 13 % 5000);
    if (p % 10 == 0) profile.active_elsewhere = {"other/one", "other/two"};
    if (p % 25 == 0) {
      profile.adopter = true;
      profile.adopter_evidence = "Cargo.toml: project = 1";
    }
    screen.profiles.push_back(std::move(profile));
  }
  normalize_scores(screen.profiles);
  return screen;
}

const ScreenConfig kCall{.max_stargazers = std::nullopt, .keywords = {"vector", "agent"}, .stack = {}, .max_repos = 100};

std::size_t reranked_size(ScreenStore& store) {
  std::lock_guard lock(store.mutex);
  return rerank_overview(kKey, store.screens.at(kKey), kCall, std::nullopt, kAnchors).size();
}

std::size_t scoring_size(const CachedScreen& screen) {
  const ScreenConfig config = rerank_config(screen.config, kCall);
  std::vector<UserProfile> profiles;
  profiles.reserve(screen.profiles.size());
  for (const auto& cached : screen.profiles) {
    profiles.push_back(profile_user(cached.login, cached.repos, cached.repos_capped, config, kAnchors));
  }
  normalize_scores(profiles);
  return build_overview(kKey, profiles, screen.meta, config, std::nullopt, kAnchors).size();
}

void fill(ScreenStore& store, int people) { store.screens.insert_or_assign(kKey, generated_screen(people)); }

void bench_rerank_vs_scoring(benchmark::State& state) {
  ScreenStore store;
  fill(store, 1000);
  const CachedScreen& screen = store.screens.at(kKey);
  // A re-rank without new arguments gives the overview the run gave.
  const std::string same = rerank_overview(kKey, screen, ScreenConfig{}, std::nullopt, kAnchors);
  if (same != build_overview(kKey, screen.profiles, screen.meta, screen.config, std::nullopt, kAnchors) ||
      same.find("user0000") == std::string::npos) {
    state.SkipWithError("a re-rank with the run's own configuration does not give the run's overview");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(reranked_size(store));
  const auto [ours, floor] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(reranked_size(store)); },
      [&] { benchmark::DoNotOptimize(scoring_size(screen)); });
  ScreenStore half;
  fill(half, 500);
  const auto [thousand, five_hundred] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(reranked_size(store)); },
      [&] { benchmark::DoNotOptimize(reranked_size(half)); });
  state.counters["rerank_ms"] = ours * 1e3;
  state.counters["scoring_ms"] = floor * 1e3;
  state.counters["growth_twice_the_people"] = thousand / five_hundred;
  state.counters["FIGURE_rerank_1000_vs_scoring"] = ours / floor;
}
BENCHMARK(bench_rerank_vs_scoring)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
