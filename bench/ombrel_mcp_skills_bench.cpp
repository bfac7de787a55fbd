// Skill installation at boot: a project folder of 400 skills, each naming a tool of its own,
// served as prompts with their hints injected on a server holding those tools, beside its floor,
// the same server built and the same folder loaded without serving anything, measured in the same
// run. Beside the ratio: the growth from 200 skills to 400, which stays near 2 when installation
// is linear in the skills.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "ombrel_mcp/skills/install.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/server/skills/skill_loader.hpp"

namespace {

namespace fs = std::filesystem;
namespace server = vireo::server::server;

constexpr int kSkills = 400;
constexpr int kRounds = 7;

// A manifest `name`.yaml in `dir` with a project folder of `count` skills, skill i naming tool_i.
vireo::server::manifest::Manifest project_of(const fs::path& dir, std::string_view name, int count) {
  const fs::path skills = dir / fmt::format("{}.skills", name);
  fs::create_directories(skills);
  for (int i = 0; i < count; ++i) {
    std::ofstream(skills / fmt::format("skill_{}.md", i)) << fmt::format(
        "---\nname: skill_{0}\ndescription: Use tool_{0} well.\nreferences_tools: [tool_{0}]\n---\n# Skill {0}\n\n{1}\n",
        i, std::string(1500, 'x'));
  }
  std::ofstream(dir / fmt::format("{}.yaml", name)) << "name: bench\n";
  return vireo::server::manifest::load(dir / fmt::format("{}.yaml", name)).value();
}

std::shared_ptr<server::McpServer> server_with_tools(const vireo::server::manifest::Manifest& manifest, int count) {
  auto built = *server::McpServer::create(server::ServerOptions::from_manifest(&manifest, "bench"));
  for (int i = 0; i < count; ++i) {
    server::Tool tool;
    tool.name = fmt::format("tool_{}", i);
    tool.description = "A tool.";
    tool.input_schema = std::make_shared<const common::json::Value>(common::json::Value::object());
    built->tools().add_route(server::ToolRoute{std::move(tool), [](const server::ToolCallContext&) {
      return std::expected<server::CallToolResult, vireo::protocol::ErrorObject>(server::CallToolResult::text(""));
    }});
  }
  return built;
}

std::size_t installed(const vireo::server::manifest::Manifest& manifest, int count,
                      const ombrel_mcp::tools::GraphState& state) {
  auto built = server_with_tools(manifest, count);
  if (!ombrel_mcp::skills::install_skills(*built, manifest, state, false)) return 0;
  return built->prompts().size();
}

std::size_t loaded_only(const vireo::server::manifest::Manifest& manifest, int count, const fs::path& dir) {
  auto built = server_with_tools(manifest, count);
  const auto loaded = vireo::server::skills::load_skills_from_dir(
      dir, vireo::server::skills::SkillProvenance{vireo::server::skills::SkillProvenance::Project{}});
  return loaded ? loaded->skills.size() + built->tools().enabled_names().size() : 0;
}

void bench_install_skills(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / fmt::format("ombrel_mcp_skills_bench_{}", getpid());
  const auto whole = project_of(root, "whole", kSkills);
  const auto half = project_of(root, "half", kSkills / 2);
  const auto graph = ombrel_mcp::tools::GraphState::create(std::nullopt);
  if (installed(whole, kSkills, graph) != kSkills || installed(half, kSkills / 2, graph) != kSkills / 2) {
    state.SkipWithError("not every skill was served");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(installed(whole, kSkills, graph));
  const auto [ours, floor] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(installed(whole, kSkills, graph)); },
      [&] { benchmark::DoNotOptimize(loaded_only(whole, kSkills, root / "whole.skills")); });
  const auto [twice, once] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(installed(whole, kSkills, graph)); },
      [&] { benchmark::DoNotOptimize(installed(half, kSkills / 2, graph)); });
  state.counters["install_vs_load"] = ours / floor;
  state.counters["growth_twice_the_skills"] = twice / once;
  state.counters["install_us_per_skill"] = ours * 1e6 / kSkills;
  state.counters["load_average"] = bench_support::load_average();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace

BENCHMARK(bench_install_skills)->Unit(benchmark::kMillisecond)->Iterations(1);
