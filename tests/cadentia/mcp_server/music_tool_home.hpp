#pragma once
// A served music graph saved to a temporary .omb, under a temporary CADENTIA_HOME whose
// configuration names a temporary playlist folder: what the graph-reading music tools need.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cadentia/cli/curation_cli_fixture.hpp"
#include "cadentia/config/config.hpp"
#include "cadentia/graph/build.hpp"
#include "cadentia/mcp_server/music_server_fixture.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"

namespace cadentia::mcp_server::testing {

class MusicToolHome : public ::testing::Test {
 protected:
  static constexpr unsigned kTracks = 12;

  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "home");
    config::Config config;
    config.playlists_dir = lists().string();
    const auto configured = config.save();
    ASSERT_TRUE(configured.has_value()) << configured.error().message();
    graph_ = built_graph(cli::testing::curation_records(kTracks));
    const auto saved = graph::save(graph_, graph_path().string());
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    state_ = served(graph_, graph_path());
    server_ = music_server(state_);
  }

  std::filesystem::path graph_path() const { return dir_.path() / "music.omb"; }
  std::filesystem::path lists() const { return dir_.path() / "lists"; }
  bool store_is_empty() const { return !std::filesystem::exists(lists()) || std::filesystem::is_empty(lists()); }

  // Empties the active-graph slot.
  void unload() {
    state_.active().update([](std::optional<ombrel_mcp::tools::ActiveGraph>& active) { active.reset(); });
  }

  // The reply text of `tool` on the served graph; an error-marked result fails the test.
  std::string call(std::string_view tool, std::optional<common::json::Value> arguments) const {
    const Reply reply = call_music_tool(*server_, tool, std::move(arguments));
    EXPECT_FALSE(reply.is_error) << reply.text;
    return reply.text;
  }

  cadentia::testing::TempDir dir_;
  cadentia::testing::ScopedEnv home_env_{"CADENTIA_HOME", (dir_.path() / "home").c_str()};
  std::shared_ptr<DirGraph> graph_;
  GraphState state_ = GraphState::create(std::nullopt);
  std::shared_ptr<vireo::server::server::McpServer> server_;
};

// `text`, which must be JSON, as a value.
inline common::json::Value parsed(std::string_view text) {
  auto value = common::json::Value::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : common::json::Value();
}

// The "cadentia_error" failure envelope of `message`.
inline std::string cadentia_failure(std::string_view message) {
  return R"({"error":{"code":"cadentia_error","message":")" + std::string(message) + R"("},"ok":false})";
}

// The failure envelope of the playlist error `text`.
inline std::string playlist_failure(std::string_view text) {
  return cadentia_failure("playlist error: " + std::string(text));
}

inline constexpr std::string_view kNoActiveGraph =
    R"({"error":{"code":"no_active_graph","message":"no active graph is loaded"},"ok":false})";

// The member at `name` of a parsed reply's "result", or null.
inline common::json::Value result_member(const common::json::Value& reply, std::string_view name) {
  const common::json::Value* result = reply.find("result");
  const common::json::Value* member = result ? result->find(name) : nullptr;
  return member ? *member : common::json::Value();
}

}  // namespace cadentia::mcp_server::testing
