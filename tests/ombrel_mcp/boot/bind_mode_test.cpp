#include "ombrel_mcp/boot/bind_mode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/log/testing/scoped_capture.hpp"

namespace ombrel_mcp::boot {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;
using vireo::log::Level;
using vireo::log::testing::ScopedCapture;
using vireo::server::manifest::Manifest;
using vireo::server::server::ServerOptions;

constexpr std::string_view kUnresolvedWarning =
    "declared source_root does not resolve — continuing without it; graph tools are unaffected";

Manifest manifest_in(const fs::path& dir, std::vector<std::string> roots) {
  Manifest manifest;
  manifest.path = dir / "g_mcp.yaml";
  manifest.source_roots = std::move(roots);
  return manifest;
}

std::expected<BoundMode, BootError> bind_graph_file(const fs::path& graph, const Manifest* manifest, Cli cli = {}) {
  auto state = tools::GraphState::create(std::nullopt);
  state.set_read_only(true);
  return bind_mode(GraphMode{graph}, cli, manifest, state, ServerOptions::from_manifest(manifest, "test"));
}

std::vector<std::string> served_roots(const ServerOptions& options) {
  return options.source_roots ? options.source_roots() : std::vector<std::string>{};
}

// The text of the field `name` of `event`; empty when it has none.
std::string field(const vireo::log::Event& event, std::string_view name) {
  for (const auto& f : event.fields) {
    if (f.name == name) return f.text;
  }
  return {};
}

TEST(Bind, GraphServesTheDeclaredRootsThatResolve) {
  TempDir temp;
  const fs::path graph = temp.path() / "g.omb";
  tools::testing::write_graph_file(graph);
  fs::create_directory(temp.path() / "docs");
  struct Case {
    const char* name;
    std::vector<std::string> declared;
    std::vector<std::string> served;
    std::vector<std::pair<std::string, std::string>> unresolved;  // none: no status
  };
  const std::string docs = fs::canonical(temp.path() / "docs").string();
  const std::string missing = (temp.path() / "missing").string();
  const std::string gone = (temp.path() / "gone").string();
  const Case cases[] = {
      {"only missing roots", {"missing", "gone"}, {}, {{"missing", missing}, {"gone", gone}}},
      {"one of two missing", {"docs", "missing"}, {docs}, {{"missing", missing}}},
      {"all resolve", {"docs"}, {docs}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCapture capture;
    const Manifest manifest = manifest_in(temp.path(), c.declared);
    auto bound = bind_graph_file(graph, &manifest);
    ASSERT_TRUE(bound.has_value()) << bound.error().render();
    EXPECT_EQ(served_roots(bound->options), c.served);
    ASSERT_EQ(capture.count(Level::kWarn, kUnresolvedWarning), c.unresolved.size());
    if (c.unresolved.empty()) {
      EXPECT_FALSE(bound->status.has_value());
      EXPECT_TRUE(bound->options.source_root_notes.empty());
      continue;
    }
    ASSERT_TRUE(bound->status.has_value());
    EXPECT_EQ(bound->status->unresolved, c.unresolved);
    EXPECT_EQ(bound->status->resolved_count, c.served.size());
    ASSERT_EQ(bound->options.source_root_notes.size(), c.unresolved.size());
    EXPECT_EQ(bound->options.source_root_notes[0],
              "declared source root \"" + c.unresolved[0].first + "\" did not resolve: \"" + c.unresolved[0].second +
                  "\" is not an existing directory");
    std::vector<vireo::log::Event> warnings;
    for (const auto& event : capture.events()) {
      if (event.message == kUnresolvedWarning) warnings.push_back(event);
    }
    EXPECT_EQ(warnings[0].target, "ombrel_mcp::modes");
    EXPECT_EQ(field(warnings[0], "manifest"), manifest.path.string());
    EXPECT_EQ(field(warnings[0], "declared"), c.unresolved[0].first);
    EXPECT_EQ(field(warnings[0], "path"), c.unresolved[0].second);
  }
}

// Without declared roots the graph's own directory is not served: beside a graph may lie files
// no agent should read.
TEST(Bind, GraphWithoutDeclaredRootsServesNoRoot) {
  TempDir temp;
  const fs::path graph = temp.path() / "g.omb";
  tools::testing::write_graph_file(graph);
  const Manifest manifest = manifest_in(temp.path(), {});
  for (const Manifest* given : {static_cast<const Manifest*>(nullptr), &manifest}) {
    auto bound = bind_graph_file(graph, given);
    ASSERT_TRUE(bound.has_value()) << bound.error().render();
    EXPECT_FALSE(bound->options.source_roots);
    EXPECT_FALSE(bound->status.has_value());
  }
}

TEST(Bind, GraphReportsHowItOpened) {
  TempDir temp;
  const fs::path existing = temp.path() / "g.omb";
  tools::testing::write_graph_file(existing);
  Cli memory;
  memory.storage = "memory";
  struct Case {
    const char* name;
    fs::path graph;
    Cli cli;
    std::string disposition;
  };
  const Case cases[] = {
      {"a missing path in memory storage", temp.path() / "new.omb", memory, "created"},
      {"an existing file", existing, {}, "opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCapture capture;
    ASSERT_TRUE(bind_graph_file(c.graph, nullptr, c.cli).has_value());
    const auto events = capture.events();
    const auto ready = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.message == "graph ready"; });
    ASSERT_NE(ready, events.end());
    EXPECT_EQ(ready->level, Level::kInfo);
    EXPECT_EQ(ready->target, "ombrel_mcp::modes");
    EXPECT_EQ(field(*ready, "path"), c.graph.string());
    EXPECT_EQ(field(*ready, "disposition"), c.disposition);
  }
}

TEST(Bind, Errors) {
  TempDir temp;
  const fs::path not_a_graph = temp.path() / "notes.omb";
  cadentia::testing::write_file(not_a_graph, "plain text, no graph");
  Cli weird;
  weird.storage = "weird";

  auto refused = bind_graph_file(not_a_graph, nullptr);
  ASSERT_FALSE(refused.has_value());
  const std::string text = refused.error().render();
  EXPECT_TRUE(text.starts_with("ombrel graph open/create failed: ")) << text;
  EXPECT_EQ(text.find("ombrel graph open/create failed", 1), std::string::npos) << text;

  auto storage = bind_graph_file(not_a_graph, nullptr, weird);
  ASSERT_FALSE(storage.has_value());
  EXPECT_EQ(storage.error().render(), ombrel::graph::storage::parse_storage_mode("weird").error());

  auto state = tools::GraphState::create(std::nullopt);
  auto unbuilt = bind_mode(SourceRootMode{temp.path()}, {}, nullptr, state, ServerOptions::from_manifest(nullptr, "t"));
  ASSERT_FALSE(unbuilt.has_value());
  EXPECT_EQ(unbuilt.error().render(), "internal error: source-root mode is not built yet");
}

TEST(Bind, BareServesTheDeclaredRoots) {
  TempDir temp;
  fs::create_directory(temp.path() / "docs");
  const Manifest manifest = manifest_in(temp.path(), {"docs"});
  auto state = tools::GraphState::create(std::nullopt);
  auto bound = bind_mode(BareMode{}, {}, &manifest, state, ServerOptions::from_manifest(&manifest, "t"));
  ASSERT_TRUE(bound.has_value()) << bound.error().render();
  EXPECT_EQ(served_roots(bound->options), std::vector<std::string>{fs::canonical(temp.path() / "docs").string()});
  EXPECT_FALSE(state.schema().has_value());  // nothing was opened
}

TEST(Bind, DescribeUnresolved) {
  const SourceRootStatus status{{{"docs", "/srv/docs"}, {"src", "/srv/src"}}, 0};
  EXPECT_EQ(status.describe_unresolved(), "\"docs\" → /srv/docs, \"src\" → /srv/src");
  EXPECT_EQ(SourceRootStatus{}.describe_unresolved(), "");
  const SourceRootStatus quoted{{{"a \"b\"", "/x"}}, 1};
  EXPECT_EQ(quoted.describe_unresolved(), "\"a \\\"b\\\"\" → /x");
}

}  // namespace
}  // namespace ombrel_mcp::boot
