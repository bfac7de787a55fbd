/*
 * Reads the `extensions` block of a manifest together with the command-line flags and checks both
 * the resulting settings and the log events. read_with writes a manifest to a temporary directory,
 * captures the log around read_first_extensions and returns the two results side by side. The big
 * table covers faults, warnings and the merging of flags with manifest keys. The width of the
 * query pool depends on an environment variable, so those rows run in child processes, started
 * from the same test that checks them.
 */
#include "ombrel_mcp/boot/extensions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "ombrel/graph/core/parallel/worker_count.hpp"
#include "ombrel_mcp/boot/boot_fixtures.hpp"
#include "ombrel_mcp/recipe_queries/config.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/support/child_process.hpp"

namespace ombrel_mcp::boot {
namespace {

using Names = std::vector<std::string>;
using vireo::log::Level;

// The target expected on every event here; run_event fills it in.
constexpr std::string_view kRun = "ombrel_mcp::server_run";
constexpr std::string_view kUnknownKeys =
    "manifest extensions: key(s) this server does not read — check the spelling, or ignore this if a skill's "
    "`applies_when: extension_enabled:` names them";
// Logged as one field, so the order of the keys is part of what the test compares.
constexpr std::string_view kKnownKeys =
    "cypher_recipes,value_codecs,ontology,graph_watch,parallel,tools_allow,write_scope,csv_http_server,embedder,"
    "writable";
constexpr std::string_view kRetired =
    "extensions.graph_watch is retired — a --graph server now refreshes automatically on every tool call; remove "
    "the key";
// Expected when writes are asked for while force_read_only is set. The `overridden` field names
// the source: the manifest key, the flag, or both.
constexpr std::string_view kInert =
    "this build pins the server read-only, so the write opt-in is inert; mutations              stay refused";
constexpr std::string_view kBothScopes =
    "write_scope pinned by both --write-scope and extensions.write_scope; the effective scope is their intersection";
// A warning, not an error: the read still succeeds and returns the scope.
constexpr std::string_view kScopeReadOnly =
    "--write-scope / extensions.write_scope is set on a server whose cypher_query is read-only; every mutation is "
    "refused already. Add --writable, or extensions.writable: true, to serve scoped writes.";
constexpr std::string_view kParallelOn =
    "parallel runtime enabled for reads (--parallel / extensions.parallel); mutations stay sequential";

std::string run_event(Level level, std::string_view message, const std::vector<vireo::log::Field>& fields = {}) {
  return testing::shown_event(level, kRun, message, fields);
}

// `write_scope` is the raw text of the option, not yet split at its commas.
Cli flags(bool writable, std::optional<std::string> write_scope = std::nullopt) {
  Cli cli;
  cli.writable = writable;
  cli.write_scope = std::move(write_scope);
  return cli;
}

// The settings of the manifest with `extensions` (YAML flow; none without) and the events logged.
struct Read {
  std::expected<ExtensionSettings, BootError> settings;
  Names events;
};

// An empty `extensions` means no manifest at all, so the reader gets a null pointer; an empty
// block has to be written as "{}".
Read read_with(std::string_view extensions, const Cli& cli, bool force_read_only) {
  cadentia::testing::TempDir dir;
  std::optional<vireo::server::manifest::Manifest> manifest;
  if (!extensions.empty()) manifest = testing::manifest_in(dir.path(), fmt::format("extensions: {}\n", extensions));
  // Starts after the manifest has been loaded, so that events from loading it don't mix with those
  // of the read.
  vireo::log::testing::ScopedCapture capture;
  auto settings = read_first_extensions(manifest ? &*manifest : nullptr, cli, force_read_only);
  return {std::move(settings), testing::shown_events(capture.events())};
}

// Rows default to a server pinned read-only and a read that succeeds without events. For the two
// lists, nullopt means that nothing was set, while an empty list is a setting of its own.
TEST(Extensions, Table) {
  struct Case {
    const char* name;
    std::string_view extensions;
    Cli cli;
    bool force_read_only = true;
    std::string error = {};  // rendered; empty: the read succeeds
    Names events = {};
    std::optional<Names> tools_allow = {};
    std::optional<Names> write_scope = {};
    bool mutations = false;
  };
  // One recipe, `r`, with two queries, `a` and `b`: the event in its row must report 1 and 2.
  const std::string one_recipe =
      "{cypher_recipes: {r: {description: d, queries: {"
      "a: {description: d, cypher: 'MATCH (n) RETURN n.name AS name', parameters: {type: object, properties: {}, "
      "required: [], additionalProperties: false}}, "
      "b: {description: d, cypher: 'MATCH (n) RETURN count(n) AS n', parameters: {type: object, properties: {}, "
      "required: [], additionalProperties: false}}}}}}";
  // Unknown keys are sorted by byte, so "Alpha" comes before "zeta" although the YAML has them the
  // other way round. The flag's scope is split at commas, trimmed and freed of empty entries, but
  // keeps duplicates: " Plan, Task,," becomes Plan,Task. With [Task, Note] from the manifest, only
  // Task is in both and remains. Disjoint scopes give an empty list, which must not turn into
  // nullopt, the value for no scope at all.
  const Case cases[] = {
      {"no manifest", "", {}},
      {"unknown keys in byte order", "{zeta: 1, Alpha: 2, parallel: false}", {}, true, "",
       {run_event(Level::kWarn, kUnknownKeys, {{"unknown", "Alpha,zeta"}, {"known", std::string(kKnownKeys)}})}},
      {"unknown keys warn before a later fault", "{zeta: 1, graph_watch: 5}", {}, true,
       "extensions.graph_watch must be a boolean (true or false)",
       {run_event(Level::kWarn, kUnknownKeys, {{"unknown", "zeta"}, {"known", std::string(kKnownKeys)}})}},
      {"graph_watch false is retired too", "{graph_watch: false}", {}, true, "", {run_event(Level::kWarn, kRetired)}},
      {"recipe catalog of the wrong form", "{cypher_recipes: 5}", {}, true,
       "extensions.cypher_recipes parse failed: must be a mapping of recipe names"},
      {"empty recipe catalog", "{cypher_recipes: {}}", {}},
      {"recipe catalog counted", one_recipe, {}, true, "",
       {run_event(Level::kInfo, "Cypher recipe catalog validated", {{"recipes", "1"}, {"queries", "2"}})}},
      {"tools_allow as a text", "{tools_allow: x}", {}, true, "extensions.tools_allow must be a list of tool names"},
      {"tools_allow empty", "{tools_allow: []}", {}, true, "", {}, Names{}},
      {"tools_allow keeps order and duplicates", "{tools_allow: [b, a, b]}", {}, true, "", {}, Names{"b", "a", "b"}},
      {"tools_allow with a number", "{tools_allow: [a, 7]}", {}, true,
       "extensions.tools_allow entries must be tool names (strings); found 7"},
      {"tools_allow with a mapping", "{tools_allow: [a, {b: [1, 2]}]}", {}, true,
       R"(extensions.tools_allow entries must be tool names (strings); found {"b":[1,2]})"},
      {"writable of the wrong form", "{writable: yes please}", {}, true,
       "extensions.writable must be a boolean (true or false)"},
      {"opt-in by both on a pinned build", "{writable: true}", flags(true), true, "",
       {run_event(Level::kWarn, kInert, {{"overridden", "extensions.writable: true and --writable"}})}},
      {"opt-in by the manifest on a pinned build", "{writable: true}", {}, true, "",
       {run_event(Level::kWarn, kInert, {{"overridden", "extensions.writable: true"}})}},
      {"opt-in by the flag on a pinned build", "", flags(true), true, "",
       {run_event(Level::kWarn, kInert, {{"overridden", "--writable"}})}},
      {"writable false logs nothing", "{writable: false}", {}, true, ""},
      {"opt-in without the pin", "{writable: true}", {}, false, "", {}, std::nullopt, std::nullopt, true},
      {"scope of both on a read-only server", "{write_scope: [Task, Note]}", flags(false, " Plan, Task,,"), true, "",
       {run_event(Level::kInfo, kBothScopes, {{"manifest", "Task,Note"}, {"flag", "Plan,Task"}, {"effective", "Task"}}),
        run_event(Level::kWarn, kScopeReadOnly)},
       std::nullopt, Names{"Task"}},
      {"disjoint scopes leave an empty scope", "{write_scope: [Note]}", flags(true, "Plan"), false, "",
       {run_event(Level::kInfo, kBothScopes, {{"manifest", "Note"}, {"flag", "Plan"}, {"effective", ""}})},
       std::nullopt, Names{}, true},
      {"flag scope alone on a writable server", "", flags(true, "Task,Task, \u3000Note"), false, "", {}, std::nullopt,
       Names{"Task", "Task", "Note"}, true},
      {"write_scope as a text", "{write_scope: Task}", {}, true, "extensions.write_scope must be a list of node types"},
      {"write_scope with a boolean", "{write_scope: [Task, true]}", {}, true,
       "extensions.write_scope entries must be node types (strings); found true"},
      {"parallel of the wrong form", "{parallel: 'yes'}", {}, true,
       "extensions.parallel must be a boolean (true or false)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = read_with(c.extensions, c.cli, c.force_read_only);
    // Compared before the outcome is looked at, because a read that fails still has to log what it
    // found earlier: the unknown key `zeta` is reported although graph_watch then stops the read.
    EXPECT_EQ(read.events, c.events);
    if (!c.error.empty()) {
      ASSERT_FALSE(read.settings.has_value());
      EXPECT_EQ(read.settings.error().render(), c.error);
      // There are no settings to compare after an error.
      continue;
    }
    ASSERT_TRUE(read.settings.has_value()) << read.settings.error().render();
    EXPECT_EQ(read.settings->tools_allow, c.tools_allow);
    EXPECT_EQ(read.settings->write_scope, c.write_scope);
    EXPECT_EQ(read.settings->mutations_enabled, c.mutations);
    // No row that succeeds turns parallel on; ReadPoolWidth covers that case.
    EXPECT_FALSE(read.settings->parallel);
    // The catalog is present even without a manifest or recipes, so it can be read without a null
    // check.
    ASSERT_NE(read.settings->catalog, nullptr);
  }
}

// An empty mapping is valid and gives an empty catalog, but no counts, rather than counts of zero.
TEST(Extensions, RecipeCountsOnlyWithRecipes) {
  const Read empty = read_with("{cypher_recipes: {}}", {}, true);
  ASSERT_TRUE(empty.settings.has_value());
  EXPECT_TRUE(empty.settings->catalog->recipes.empty());
  EXPECT_FALSE(empty.settings->recipe_counts.has_value());
}

// Each row runs in a child process with its own OMBREL_QUERY_THREADS.
struct WidthCase {
  // Also the name by which a child process finds its own row, so it must be unique in the table.
  const char* name;
  std::optional<std::string> variable;
  std::string_view extensions;
  bool flag;
  std::optional<std::size_t> width;  // none: the processor count; parallel off without both
  bool parallel = true;
};

// The variable is trimmed and may carry a plus sign: " 6 " gives 6 and "+3" gives 3. Zero, a word
// or an unset variable falls back to the processor count without an error. With parallel off the
// value 6 has no effect and nothing is logged.
const WidthCase kWidthCases[] = {
    {"width_from_variable", " 6 ", "", true, 6},
    {"width_with_plus", "+3", "{parallel: true}", false, 3},
    {"zero_is_no_width", "0", "", true, std::nullopt},
    {"word_is_no_width", "six", "", true, std::nullopt},
    {"unset_variable", std::nullopt, "{parallel: true}", false, std::nullopt},
    {"parallel_off_reads_nothing", "6", "{parallel: false}", false, std::nullopt, false},
};

// Runs only in the child, where the environment already holds the variable of the row.
void check_width_in_child(const WidthCase& c) {
  Cli cli;
  cli.parallel = c.flag;
  // Has to come before the variable is unset, since this is the read whose width is being tested.
  const Read read = read_with(c.extensions, cli, true);
  ASSERT_TRUE(read.settings.has_value());
  EXPECT_EQ(read.settings->parallel, c.parallel);
  ::unsetenv("OMBREL_QUERY_THREADS");
  // With the variable removed, this gives the processor count, which is the expected width for
  // rows without one of their own.
  const std::size_t processors = ombrel::graph::core::parallel::configured_query_worker_count();
  Names expected;
  if (c.parallel) {
    // The source is part of the event: a fallback must be reported as available_parallelism even
    // when the variable was set to something unusable such as "six".
    expected.push_back(run_event(
        Level::kInfo, kParallelOn,
        {{"pool_threads", std::to_string(c.width.value_or(processors))},
         {"width_source", c.width ? "OMBREL_QUERY_THREADS" : "available_parallelism"}}));
  }
  EXPECT_EQ(read.events, expected);
}

TEST(Extensions, ReadPoolWidth) {
  // A child runs this same test from the top. It must find its row and return here, or it would go
  // on to the loop below and start children itself.
  for (const auto& c : kWidthCases) {
    if (vireo::test_support::is_child(c.name)) return check_width_in_child(c);
  }
  for (const auto& c : kWidthCases) {
    SCOPED_TRACE(c.name);
    const auto child =
        vireo::test_support::run_child("Extensions.ReadPoolWidth", c.name, {{"OMBREL_QUERY_THREADS", c.variable}});
    // The child's own assertion messages reach the report only through its captured output.
    EXPECT_TRUE(child.passed) << child.out << child.err;
  }
}

}  // namespace
}  // namespace ombrel_mcp::boot
