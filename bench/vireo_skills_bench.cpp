// Skill loading: a directory of 400 skill files loaded and parsed, beside its floor, reading the
// same files whole with std::ifstream. Beside the ratio: the growth from 200 files to 400, which
// a linear loader keeps near 2.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "vireo/server/skills/skill_loader.hpp"

namespace {

namespace fs = std::filesystem;
namespace skills = vireo::server::skills;

constexpr int kFiles = 400;
constexpr int kRounds = 7;

// Writes skill_0.md up to skill_{files-1}.md, each with front matter and a body of 2000
// characters, so the work per file is nearly constant.
void write_skills(const fs::path& dir, int files) {
  fs::create_directories(dir);
  for (int i = 0; i < files; ++i) {
    // Doubled braces come out of fmt as single ones. The temporary stream closes at the end of the
    // statement, so each file is complete before the next begins.
    std::ofstream(dir / fmt::format("skill_{}.md", i))
        << fmt::format("---\nname: skill_{0}\ndescription: Skill {0}\nreferences_tools: [cypher_query]\n"
                       "applies_when: {{tool_registered: cypher_query}}\n---\n\n# Skill {0}\n\n{1}\n",
                       i, std::string(2000, 'x'));
  }
}

// A failed load or a single warning gives 0, so a result equal to the file count also shows that
// the load raised no warnings.
std::size_t skills_loaded(const fs::path& dir) {
  const auto loaded = skills::load_skills_from_dir(dir, skills::SkillProvenance{skills::SkillProvenance::Project{}});
  return loaded && loaded->warnings.empty() ? loaded->skills.size() : 0;
}

// Sums the sizes of the files read, which gives the caller a value to pass to DoNotOptimize.
std::size_t bytes_read(const fs::path& dir) {
  std::size_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    bytes += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()).size();
  }
  return bytes;
}

void bench_skill_dir_load(benchmark::State& state) {
  // The process id keeps two runs at the same time out of each other's files.
  const fs::path root = fs::temp_directory_path() / fmt::format("vireo_skills_bench_{}", getpid());
  write_skills(root / "whole", kFiles);
  write_skills(root / "half", kFiles / 2);
  if (skills_loaded(root / "whole") != kFiles || skills_loaded(root / "half") != kFiles / 2) {
    state.SkipWithError("the skill counts disagree");
  }
  // Gives the library its own timing; the counters come from the best_seconds calls that follow.
  for (auto _ : state) benchmark::DoNotOptimize(skills_loaded(root / "whole"));
  const auto [ours, floor] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(skills_loaded(root / "whole")); },
      [&] { benchmark::DoNotOptimize(bytes_read(root / "whole")); });
  // The full directory is timed again beside the half one, so both sides of the growth ratio come
  // from the same set of rounds.
  const auto [twice, once] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(skills_loaded(root / "whole")); },
      [&] { benchmark::DoNotOptimize(skills_loaded(root / "half")); });
  state.counters["skills_vs_ifstream_read"] = ours / floor;
  state.counters["growth_twice_the_files"] = twice / once;
  // Seconds to microseconds per file: a load of 0.02 s is 20,000 us, or 50 us for each of 400
  // files.
  state.counters["skill_us_per_file"] = ours * 1e6 / kFiles;
  state.counters["load_average"] = bench_support::load_average();
  // With an error code, a failed removal is ignored instead of thrown.
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace

BENCHMARK(bench_skill_dir_load)->Unit(benchmark::kMillisecond)->Iterations(1);
