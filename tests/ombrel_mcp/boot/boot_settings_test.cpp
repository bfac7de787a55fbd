/*
 * Checks three boot steps that turn configuration into settings: loading an ontology document,
 * choosing a lease label and building an embedder through a factory. Most tests are tables whose
 * rows give the configuration as text beside the exact error, events or value expected; an empty
 * error means success. Ontology rows need only an extensions mapping, while embedder rows load a
 * whole manifest because the trust setting lies outside the extensions. Lease rows each run in a
 * child process, since the environment and the process name belong to a whole process.
 */
#include "ombrel_mcp/boot/boot_settings.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"
#include "ombrel/graph/algorithms/embedder.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"
#include "ombrel_mcp/boot/boot_fixtures.hpp"
#include "ombrel_mcp/boot/child_text.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/support/child_process.hpp"

namespace ombrel_mcp::boot {
namespace {

namespace fs = std::filesystem;
using vireo::log::Level;

// Holds two classes and one relationship; the event fields "2" and "1" and the store checks in the
// table below rely on these counts.
constexpr std::string_view kGoodOntology =
    R"({"classes": {"Note": {}, "Task": {}}, "relationships": {"ABOUT": {"domain": "Task", "range": "Note"}}})";
constexpr std::string_view kOntologyParsed =
    "manifest ontology parsed (memory-only; persists only via an explicit save_graph)";

// Gives the parser's own message for an invalid text, so the expected error need not repeat its
// wording. A text that parses is recorded as a failure and gives an empty message.
std::string json_parse_message(std::string_view text) {
  const auto parsed = common::json::Value::parse(text);
  EXPECT_FALSE(parsed.has_value());
  return parsed ? "" : parsed.error().message();
}

TEST(Ontology, Table) {
  cadentia::testing::TempDir dir;
  const fs::path base = dir.path() / "base";
  cadentia::testing::write_file(base / "onto" / "good.json", std::string(kGoodOntology));
  // Lies outside `base`, so the row can reach it only by its absolute path. Relative files are
  // looked up under `base`: onto/good.json means base/onto/good.json.
  const fs::path elsewhere = dir.path() / "elsewhere.json";
  cadentia::testing::write_file(elsewhere, std::string(kGoodOntology));
  // The same text is passed to json_parse_message in the "invalid JSON" row. The two must stay
  // equal, or the expected parser message may no longer fit.
  cadentia::testing::write_file(base / "broken.json", "{\"classes\": ");
  // This is valid JSON, so it gets through the parser and fails only at the check of the
  // ontology's keys.
  cadentia::testing::write_file(base / "misspelt.json", R"({"clases": {}})");
  // In UTF-8 the byte E9 opens a three-byte sequence, but a quote follows it, so the file is not
  // valid UTF-8. It is reported as a file that cannot be read, before any JSON is parsed.
  cadentia::testing::write_file(base / "latin1.json", "{\"classes\": {\"Caf\xe9\": {}}}");
  const std::string file_message = "extensions.ontology must be a map with a 'file' path (JSON document)";
  // Fields are compared as text, so the flag is given as the word "true" or "false" and the counts
  // as digits.
  const auto parsed_event = [](const char* materialize) {
    return testing::shown_event(Level::kInfo, "ombrel_mcp::server_run", kOntologyParsed,
                                {{"classes", "2"}, {"relationships", "1"}, {"materialize", materialize}});
  };
  struct Case {
    const char* name;
    std::string extensions;  // YAML flow
    std::string error = {};  // rendered; empty: succeeds
    // Empty by default, so a failing row also demands that nothing was logged.
    std::vector<std::string> events = {};
    // Three states: none when no ontology is configured, otherwise the flag's value. Leaving
    // `materialize` out of the configuration gives false, as the "relative file" row shows.
    std::optional<bool> materialize = {};  // none: no ontology
  };
  const Case cases[] = {
      {"no key", "{}", ""},
      {"a plain text", "{ontology: onto/good.json}", file_message},
      {"no file", "{ontology: {materialize: true}}", file_message},
      {"file not a text", "{ontology: {file: 3}}", file_message},
      {"materialize not a boolean", "{ontology: {file: onto/good.json, materialize: x}}",
       "extensions.ontology.materialize must be a boolean"},
      {"relative file", "{ontology: {file: onto/good.json}}", "", {parsed_event("false")}, false},
      {"absolute file", fmt::format("{{ontology: {{file: '{}', materialize: true}}}}", elsewhere.string()), "",
       {parsed_event("true")}, true},
      {"missing file", "{ontology: {file: gone.json}}",
       fmt::format("extensions.ontology: cannot read {}: No such file or directory", (base / "gone.json").string())},
      {"file not UTF-8", "{ontology: {file: latin1.json}}",
       fmt::format("extensions.ontology: cannot read {}: {}", (base / "latin1.json").string(),
                   std::make_error_code(std::errc::illegal_byte_sequence).message())},
      {"invalid JSON", "{ontology: {file: broken.json}}",
       fmt::format("extensions.ontology {}: ontology JSON parse: {}", (base / "broken.json").string(),
                   json_parse_message("{\"classes\": "))},
      {"invalid ontology", "{ontology: {file: misspelt.json}}",
       fmt::format("extensions.ontology {}: ontology: unknown key 'clases'. Did you mean 'classes'?",
                   (base / "misspelt.json").string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto extensions = testing::extensions_of(c.extensions);
    // Starts after the YAML has been read, so only events of boot_ontology itself are compared.
    vireo::log::testing::ScopedCapture capture;
    const auto ontology = boot_ontology(&extensions, base);
    EXPECT_EQ(testing::shown_events(capture.events()), c.events);
    if (!c.error.empty()) {
      ASSERT_FALSE(ontology.has_value());
      EXPECT_EQ(ontology.error().render(), c.error);
      continue;
    }
    ASSERT_TRUE(ontology.has_value()) << ontology.error().render();
    // The result has two layers: the outer one tells success from error, the inner one whether an
    // ontology was configured. The "no key" row succeeds with an empty inner layer and stops at
    // the next line.
    ASSERT_EQ(ontology->has_value(), c.materialize.has_value());
    if (!*ontology) continue;
    EXPECT_EQ((*ontology)->materialize, *c.materialize);
    ASSERT_NE((*ontology)->store, nullptr);
    EXPECT_EQ((*ontology)->store->classes.size(), 2u);
    EXPECT_TRUE((*ontology)->store->relationships.contains("ABOUT"));
  }
}

// Each row runs in a child process with its own OMBREL_LEASE_LABEL; the rows that read the real
// /proc rename the child and read the label from a grandchild, whose parent it is.
struct LeaseCase {
  const char* name;
  std::optional<std::string> flag;
  std::optional<std::string> variable;
  std::optional<std::string> comm;  // what the fake reader gives; none: the real /proc
  // Any `comm`, even an empty one, selects the fake reader. That is why the unreadable row sets ""
  // and not none, which would read the real /proc.
  bool readable = true;             // with a fake reader: whether it reads anything
  std::string label;
};

// The rows fix the order of sources: the flag, then the variable, then the parent's process name,
// then "ombrel-mcp-server". Each is trimmed, including Unicode spaces such as U+00A0 and U+2003,
// and a blank or non-UTF-8 one gives way to the next. From the process name only the part after
// the last slash counts: " /usr/bin/ tool \n" leaves " tool \n" and gives "tool", while "dir/ \n"
// leaves only blanks and gives the fallback.
const LeaseCase kLeaseCases[] = {
    {"flag_trimmed", " \tlabel-a\u00a0", "env-label", "ignored", true, "label-a"},
    {"blank_flag_falls_through", " \t ", " env-label\n", "ignored", true, "env-label"},
    {"blank_variable_falls_through", std::nullopt, "\u2003", "host\n", true, "host"},
    {"variable_not_utf8", std::nullopt, "\xff", "host\n", true, "host"},
    {"parent_named_agent_host", std::nullopt, std::nullopt, std::nullopt, true, "agent-host"},
    {"comm_after_its_last_slash", std::nullopt, std::nullopt, " /usr/bin/ tool \n", true, "tool"},
    {"comm_blank_after_slash", std::nullopt, std::nullopt, "dir/ \n", true, "ombrel-mcp-server"},
    {"proc_unreadable", std::nullopt, std::nullopt, "", false, "ombrel-mcp-server"},
};

void check_lease_in_child(const LeaseCase& c) {
  Cli cli;
  cli.lease_label = c.flag;
  if (!c.comm) {
    // On Linux this sets the name that /proc shows in `comm` for the calling thread. The kernel
    // keeps at most 15 bytes, so "agent-host" fits uncut.
    ASSERT_EQ(::prctl(PR_SET_NAME, "agent-host", 0, 0, 0), 0);
    // The label a child reads names this process, its parent.
    EXPECT_EQ(testing::text_from_a_child([&] { return boot_lease_label(cli); }), c.label);
    return;
  }
  std::vector<fs::path> asked;
  const auto fake = [&](const fs::path& path) -> std::optional<std::string> {
    // Records each path before answering, so that an unreadable file also counts as asked for.
    asked.push_back(path);
    if (!c.readable) return std::nullopt;
    return *c.comm;
  };
  EXPECT_EQ(boot_lease_label(cli, fake), c.label);
  // Whatever is read must be the parent's entry in /proc. The loop does not demand a read, so it
  // also holds for rows in which the flag or the variable already settles the label.
  for (const auto& path : asked) EXPECT_EQ(path, fmt::format("/proc/{}/comm", ::getppid()));
}

TEST(Lease, Table) {
  for (const auto& c : kLeaseCases) {
    // The child runs this same test again and must be caught here, before the loop that starts
    // children; otherwise each child would start more of them.
    if (vireo::test_support::is_child(c.name)) return check_lease_in_child(c);
  }
  for (const auto& c : kLeaseCases) {
    SCOPED_TRACE(c.name);
    // The first argument names this very test, so renaming the suite or the test means changing it
    // too. The variable is handed over here because the child finds its label in its own
    // environment.
    const auto child = vireo::test_support::run_child("Lease.Table", c.name, {{"OMBREL_LEASE_LABEL", c.variable}});
    EXPECT_TRUE(child.passed) << child.out << child.err;
  }
}

// A model that embeds nothing; only its identity is checked.
class SilentEmbedder : public ombrel::graph::algorithms::Embedder {
 public:
  std::expected<void, std::string> ready() override { return {}; }
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string>) override {
    return std::vector<std::vector<float>>{};
  }
  void release() override {}
};

TEST(Embedder, Table) {
  // One instance serves all the rows, so comparing pointers tells whether the factory's product
  // was the one bound.
  const auto silent = std::make_shared<SilentEmbedder>();
  std::vector<std::string> configs;  // what the factory was handed
  const EmbedderFactory factory = [&](std::string_view config)
      -> std::expected<std::shared_ptr<ombrel::graph::algorithms::Embedder>, std::string> {
    // Recorded before the failure is decided, so the "factory error" row also sees the
    // configuration that was handed over.
    configs.emplace_back(config);
    if (config.find("broken") != std::string_view::npos) return std::unexpected(std::string("no torch installed"));
    return silent;
  };
  const std::string python_refusal =
      " is a Python embedding library this server cannot host: run the server from the Python package (and install "
      "that library there), or use library \"native\" in a build that includes it";
  struct Case {
    const char* name;
    std::string manifest;  // YAML
    // When false, an empty factory is passed, which stands for a server that cannot host Python
    // libraries.
    bool with_factory;
    std::string error = {};  // rendered; empty: succeeds
    std::vector<std::string> configs = {};
    std::vector<std::string> events = {};
    bool bound = false;
  };
  const std::string trusted = "trust: {allow_embedder: true}\n";
  // These rows have no active graph, so a successful build logs this event after the registration.
  const std::string deferred = testing::shown_event(Level::kDebug, "ombrel_mcp::tools::state",
                                                    "embedder loaded before any graph is active; binding deferred");
  // The rows also fix the order of the checks. Trust comes first: the untrusted list gets the
  // trust error and not the one about its shape. The library "native" is refused even with a
  // factory at hand, and the factory is not called. In the "factory builds" row the YAML order
  // model, library, options reaches the factory as library, model, options.
  const Case cases[] = {
      {"no embedder", "name: x\n", true, ""},
      {"untrusted non-mapping", "extensions: {embedder: [a]}\n", true,
       "extensions.embedder is disabled unless the manifest explicitly sets trust.allow_embedder: true"},
      {"trust switched off", "trust: {allow_embedder: false}\nextensions: {embedder: {library: st}}\n", true,
       "extensions.embedder is disabled unless the manifest explicitly sets trust.allow_embedder: true"},
      {"a list", trusted + "extensions: {embedder: [a, 1]}\n", true,
       R"(extensions.embedder must be a mapping (got: array ["a",1]))"},
      {"null", trusted + "extensions: {embedder: null}\n", true, "extensions.embedder must be a mapping (got: null)"},
      {"native with a model", trusted + "extensions: {embedder: {library: native, model: m}}\n", true,
       "extensions.embedder library \"native\" needs a server build that includes it; from the Python package use a "
       "Python embedding library instead"},
      {"native without a model", trusted + "extensions: {embedder: {library: native, model: 3}}\n", true,
       "extensions.embedder.model is required for library \"native\""},
      {"python library without a factory", trusted + "extensions: {embedder: {library: sentence_transformers}}\n",
       false, "extensions.embedder library \"sentence_transformers\"" + python_refusal},
      {"no library without a factory", trusted + "extensions: {embedder: {model: m}}\n", false,
       "extensions.embedder library <a Python library>" + python_refusal},
      {"factory error", trusted + "extensions: {embedder: {library: broken}}\n", true,
       "python embedder construction failed: no torch installed", {R"({"library":"broken"})"}},
      {"factory builds", trusted + "extensions: {embedder: {model: m, library: st, options: {dim: 8}}}\n", true, "",
       {R"({"library":"st","model":"m","options":{"dim":8}})"},
       {testing::shown_event(Level::kInfo, "ombrel_mcp::embedder", "registered python embedder", {{"library", "st"}}),
        deferred},
       true},
      {"factory builds without a library", trusted + "extensions: {embedder: {model: m}}\n", true, "",
       {R"({"model":"m"})"},
       {testing::shown_event(Level::kInfo, "ombrel_mcp::embedder", "registered python embedder"), deferred}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cadentia::testing::TempDir dir;
    const auto manifest = testing::manifest_in(dir.path(), c.manifest);
    const auto state = tools::GraphState::create(std::nullopt);
    // The factory appends to this shared list, so it is emptied to keep calls of earlier rows out
    // of the comparison.
    configs.clear();
    vireo::log::testing::ScopedCapture capture;
    const auto built = build_embedder_from_manifest(&manifest, c.with_factory ? factory : EmbedderFactory{}, state);
    EXPECT_EQ(testing::shown_events(capture.events()), c.events);
    EXPECT_EQ(configs, c.configs);
    // A refused row must leave the state without the factory's embedder, so the comparison is made
    // for failures as well as successes.
    EXPECT_EQ(state.bound_embedder() == silent, c.bound);
    if (c.error.empty()) {
      EXPECT_TRUE(built.has_value()) << built.error().render();
    } else {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error().render(), c.error);
    }
  }
}

// Counterpart of the deferred rows above: with a graph already active, the new embedder reaches
// both the state and that graph during the call.
TEST(Embedder, BindsTheActiveGraphAtOnce) {
  cadentia::testing::TempDir dir;
  const auto manifest = testing::manifest_in(
      dir.path(), "trust: {allow_embedder: true}\nextensions: {embedder: {library: st, model: m}}\n");
  const auto state = tools::GraphState::create(std::nullopt);
  state.active().update([](std::optional<tools::ActiveGraph>& active) {
    active.emplace();
    active->graph.graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
    // The graph starts with a different instance, so the last check can pass only if that one was
    // replaced.
    active->graph.embedder = std::make_shared<SilentEmbedder>();
  });
  const auto silent = std::make_shared<SilentEmbedder>();
  const EmbedderFactory factory = [&](std::string_view)
      -> std::expected<std::shared_ptr<ombrel::graph::algorithms::Embedder>, std::string> { return silent; };
  vireo::log::testing::ScopedCapture capture;
  ASSERT_TRUE(build_embedder_from_manifest(&manifest, factory, state).has_value());
  EXPECT_EQ(capture.count(Level::kDebug, "embedder loaded before any graph is active; binding deferred"), 0u);
  EXPECT_EQ(state.bound_embedder(), silent);
  EXPECT_EQ(state.active().read([](const std::optional<tools::ActiveGraph>& active) { return active->graph.embedder; }),
            silent);
}

// A null manifest is a success that binds nothing, and the empty factory passed along raises no
// error.
TEST(Embedder, NoManifestDoesNothing) {
  const auto state = tools::GraphState::create(std::nullopt);
  EXPECT_TRUE(build_embedder_from_manifest(nullptr, {}, state).has_value());
  EXPECT_EQ(state.bound_embedder(), nullptr);
}

}  // namespace
}  // namespace ombrel_mcp::boot
