/*
 * Tests how a YAML manifest is loaded, from the defaults of an empty file to the exact wording of
 * each error. Most tests go through ManifestFile, which writes a text to a temporary file and
 * calls load, so reading, parsing and validation are exercised together. load returns either a
 * Manifest or a ManifestError, and the tables compare the error's full display text, path
 * included. The last tests cover the forms of ManifestError and the identifier rule on their own.
 */
#include "vireo/server/manifest/manifest.hpp"

#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "cadentia/support/temp_dir.hpp"
#include "common/json/writer.hpp"
#include "common/text/display_path.hpp"

namespace vireo::server::manifest {
namespace {

using cadentia::testing::TempDir;
using cadentia::testing::write_file;
using common::json::Layout;

// Loads `text` from a manifest file of its own.
class ManifestFile {
 public:
  // Each call overwrites the same file, so one object can load several texts in turn, and errors
  // name the path that path() returns.
  std::expected<Manifest, ManifestError> load_text(const std::string& text) {
    write_file(path(), text);
    return load(path());
  }
  std::filesystem::path path() const { return dir_.path() / "server_mcp.yaml"; }

 private:
  // Holds the file, so the ManifestFile has to outlive the load.
  TempDir dir_;
};

TEST(Manifest, Defaults) {
  // Four ways to write nothing: no text, a YAML null, an empty mapping and a lone comment. All
  // give the defaults, whereas a list at the top level is an error.
  for (const char* text : {"", "~\n", "{}\n", "# nothing but a comment\n"}) {
    SCOPED_TRACE(text);
    ManifestFile file;
    const auto manifest = file.load_text(text);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().display();
    EXPECT_FALSE(manifest->name);
    EXPECT_FALSE(manifest->instructions);
    EXPECT_FALSE(manifest->overview_prefix);
    EXPECT_TRUE(manifest->source_roots.empty());
    EXPECT_TRUE(manifest->tools.empty());
    EXPECT_FALSE(manifest->embedder);
    EXPECT_FALSE(manifest->env_file);
    EXPECT_FALSE(manifest->workspace);
    // An empty object and not null, so readers can look up keys without a check.
    EXPECT_EQ(manifest->extensions, common::json::Value::object());
    EXPECT_FALSE(manifest->builtins.save_graph);
    EXPECT_EQ(manifest->builtins.temp_cleanup, TempCleanup::kNever);
    EXPECT_FALSE(manifest->builtins.github);
    // The one builtin switch that is on unless the manifest turns it off.
    EXPECT_TRUE(manifest->builtins.screen_stargazers);
    EXPECT_FALSE(manifest->trust.allow_python_tools);
    EXPECT_FALSE(manifest->trust.allow_embedder);
    EXPECT_FALSE(manifest->skills);
    // Filled in from the argument of load, as the text says nothing about it.
    EXPECT_EQ(manifest->path, file.path());
  }
}

// Each text must fail with exactly one message. Where a text holds two mistakes, the case also
// pins which check runs first, so reordering the validation can break it.
TEST(Manifest, Messages) {
  struct Case {
    const char* yaml;
    std::string message;
  };
  // The allowed keys appear in this fixed order, while the unknown ones are sorted: zeta and alpha
  // come out as alpha, zeta. A key that is no string is shown as a placeholder, which sorts first
  // because "<" comes before the letters.
  const std::string top_keys =
      "[\"name\", \"instructions\", \"overview_prefix\", \"source_root\", \"source_roots\", \"trust\", \"tools\", "
      "\"embedder\", \"builtins\", \"env_file\", \"workspace\", \"extensions\", \"skills\"]";
  // One list serves both kinds of entry, so a key that is known but misplaced, such as hidden on a
  // cypher tool, gets past this check and fails a later one.
  const std::string tool_keys =
      "[\"name\", \"description\", \"parameters\", \"cypher\", \"python\", \"function\", \"bundled\", \"hidden\", "
      "\"rename\"]";
  const Case cases[] = {
      // Top level.
      {"- a\n- b\n", "top-level must be a mapping"},
      {"a: 1\n---\nb: 2\n",
       "YAML parse error: deserializing from YAML containing more than one document is not supported"},
      {"zeta: 1\nalpha: 2\n1: 3\nname: x\n",
       "unknown top-level keys: [\"<non-string-key>\", \"alpha\", \"zeta\"]. Allowed: " + top_keys},
      {"a:\n  b: 1\n  b: 2\n", "YAML parse error: duplicate key \"b\" at line 3 column 3"},
      {"\xFF: 1\n", "read error: stream did not contain valid UTF-8"},
      // Source roots.
      {"source_root: \"\"\n", "source_root must be a non-empty string"},
      {"source_root: null\n", "source_root must be a non-empty string"},
      {"source_root: 5\n", "source_root must be a non-empty string"},
      {"source_root: a\nsource_roots: null\n", "specify either source_root (str) or source_roots (list), not both"},
      {"source_roots: null\n", "source_roots must be a list of non-empty strings"},
      {"source_roots: []\n", "source_roots must be non-empty when set"},
      {"source_roots: [a, \"\"]\n", "source_roots must be a list of non-empty strings"},
      // Trust and names.
      {"trust: null\n", "trust must be a mapping"},
      {"trust: {allow_embedder: yes}\n", "trust.allow_embedder must be a bool"},
      {"trust: {allow_python_tools: 1}\n", "trust.allow_python_tools must be a bool"},
      {"trust: {x: 1}\n", "unknown trust keys: [\"x\"]. Allowed: [\"allow_python_tools\", \"allow_embedder\"]"},
      {"name: 5\n", "name must be a string"},
      {"env_file: [a]\n", "env_file must be a string"},
      // The sections come before the optional strings.
      {"name: 5\ntools: null\n", "tools must be a list"},
      // Tools.
      {"tools: null\n", "tools must be a list"},
      {"tools: [5]\n", "tools[0] must be a mapping"},
      {"tools: [{name: a, cypher: x, sql: y}]\n", "unknown tool keys: [\"sql\"]. Allowed: " + tool_keys},
      {"tools:\n  - {name: a, cypher: null, python: p.py}\n",
       "tools[0] has multiple kinds set ([\"cypher\", \"python\"]); pick exactly one"},
      {"tools:\n  - {name: a}\n", "tools[0] needs exactly one of: [\"cypher\", \"python\", \"bundled\"]"},
      {"tools:\n  - {name: a, cypher: \"   \"}\n", "tools[0] (\"a\").cypher must be a non-empty string"},
      {"tools:\n  - {name: a, cypher: 'RETURN 1', hidden: false}\n",
       "tools[0] (\"a\") `hidden:` is only valid on `bundled:` override entries"},
      {"tools:\n  - {name: a-b, cypher: 'RETURN 1'}\n",
       "tools[0] needs a string `name:` matching ^[a-zA-Z_][a-zA-Z0-9_]*$"},
      {"tools:\n  - {name: a, cypher: 'RETURN 1', description: !t x}\n",
       "tools[0] (\"a\").description must be a string"},
      {"tools:\n  - {name: a, cypher: 'RETURN 1', parameters: [x]}\n",
       "tools[0] (\"a\").parameters must be a mapping"},
      {"tools:\n  - {name: a, python: \"\", function: f}\n", "tools[0] (\"a\").python must be a non-empty path string"},
      {"tools:\n  - {name: a, python: p.py, function: 1f}\n",
       "tools[0] (\"a\") python tools need `function:` set to a valid Python identifier"},
      {"tools:\n  - {bundled: read_source, name: x, description: 5}\n",
       "tools[0] bundled override \"read_source\" cannot set `name:` (only `description:`, `hidden:`, and `rename:` "
       "are permitted on overrides)"},
      {"tools:\n  - {bundled: 5}\n",
       "tools[0] `bundled:` must be a string naming a bundled tool (must match ^[a-zA-Z_][a-zA-Z0-9_]*$)"},
      {"tools:\n  - {bundled: grep, hidden: 'yes'}\n", "tools[0] bundled override \"grep\".hidden must be a bool"},
      {"tools:\n  - {bundled: grep, rename: a-b}\n",
       "tools[0] bundled override \"grep\".rename must be a valid identifier (^[a-zA-Z_][a-zA-Z0-9_]*$), got \"a-b\""},
      {"tools:\n  - {bundled: grep, rename: 5}\n", "tools[0] bundled override \"grep\".rename must be a string"},
      {"tools:\n  - {bundled: read_source}\n  - {bundled: read_source, hidden: true}\n",
       "duplicate tool name: \"read_source\""},
      {"tools:\n  - {bundled: grep}\n  - {name: grep, cypher: 'RETURN 1'}\n", "duplicate tool name: \"grep\""},
      // Embedder.
      {"embedder: [x]\n", "embedder must be a mapping"},
      {"embedder: {class: E}\n", "embedder.module must be a non-empty string (path or dotted name)"},
      {"embedder: {module: m, class: 1E}\n",
       "embedder.class must be a valid identifier matching ^[a-zA-Z_][a-zA-Z0-9_]*$"},
      {"embedder: {module: m, class: E, kwargs: 3}\n", "embedder.kwargs must be a mapping"},
      // Builtins.
      {"builtins: 3\n", "builtins must be a mapping"},
      {"builtins: {github: yes}\n", "builtins.github must be a bool"},
      {"builtins: {save_graph: null}\n", "builtins.save_graph must be a bool"},
      {"builtins: {temp_cleanup: Never}\n",
       "builtins.temp_cleanup must be one of [\"never\", \"on_overview\"], got \"Never\""},
      {"builtins: {temp_cleanup: null}\n", "builtins.temp_cleanup must be one of [\"never\", \"on_overview\"]"},
      // Workspace.
      {"workspace: [x]\n", "workspace must be a mapping"},
      {"workspace: {kind: Local}\n", "workspace.kind must be one of [\"github\", \"local\"], got \"Local\""},
      {"workspace: {kind: local}\n", "workspace.kind: local requires workspace.root to be set"},
      {"workspace: {kind: local, adopt_client_roots: true, watch: true}\n",
       "workspace.watch requires workspace.root — an adoption-only workspace has nothing to watch at boot"},
      {"workspace: {kind: github, sandbox_root: /srv}\n",
       "workspace.sandbox_root is only valid with workspace.kind: local"},
      {"workspace: {watch: true}\n", "workspace.watch is only valid with workspace.kind: local"},
      {"workspace: {adopt_client_roots: true}\n",
       "workspace.adopt_client_roots is only valid with workspace.kind: local"},
      {"workspace: {root: \"\"}\n", "workspace.root must be a non-empty string"},
      {"workspace: {applies_to: ./}\n",
       "workspace.applies_to: pattern must not be empty after stripping `./` prefix"},
      {"workspace: {applies_to: \"  \"}\n", "workspace.applies_to: pattern must not be empty"},
      {"workspace: {applies_to: a/b}\n",
       "workspace.applies_to: pattern \"a/b\" must be a single path segment (no embedded `/`) — parent-walk "
       "discovery is bounded to one level"},
      {"workspace: {applies_to: \"..\"}\n", "workspace.applies_to: pattern \"..\" must not contain `..`"},
      {"workspace: {applies_to: \"[abc\"}\n",
       "workspace.applies_to: invalid glob pattern \"[abc\": unclosed character class"},
      {"workspace: {applies_to: []}\n", "workspace.applies_to: list must contain at least one pattern"},
      {"workspace: {applies_to: [\"x\", 3]}\n", "workspace.applies_to[1] must be a string"},
      {"workspace: {applies_to: [\"x\", \"\"]}\n",
       "workspace.applies_to[1]: workspace.applies_to: pattern must not be empty"},
      {"workspace: {applies_to: 3}\n",
       "workspace.applies_to must be a non-empty string (a pattern) or a list of patterns"},
      // Skills and extensions.
      {"skills: 3\n", "skills must be `false`, `true`, a path string, or a list of (true | path string) entries"},
      {"skills: \"\"\n", "skills: path must be a non-empty string"},
      {"skills: [false]\n",
       "skills[0]: `false` is not a valid entry in a `skills:` list (only `true` for bundled, or a path string)"},
      {"skills: [true, \"\"]\n", "skills[1]: path must be a non-empty string"},
      {"skills: [true, 3]\n", "skills[1]: each entry must be `true` (for bundled) or a path string"},
      {"extensions: [1]\n", "extensions must be a mapping (downstream-binary-specific keys)"},
  };
  // In the applies_to cases, blanks and a leading "./" are removed before the empty check, so "./"
  // alone fails. Errors inside a list carry the prefix twice, once for the entry with its index
  // and once from the check of a single pattern. Duplicate tool names are looked for across
  // overrides and own tools together.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    ManifestFile file;
    const auto manifest = file.load_text(c.yaml);
    // Has to stop the test, because calling error() on a result that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(manifest.has_value());
    // The path goes through display_path, the form in which load reports it, and the whole text is
    // compared.
    EXPECT_EQ(manifest.error().display(), common::text::display_path(file.path()) + ": " + c.message);
  }
}

// A null key is valid YAML but cannot be a key in a JSON object. The failure comes from the
// conversion, so the text names <manifest> in place of the file.
TEST(Manifest, ConversionErrorsCarryTheirOwnPath) {
  ManifestFile file;
  const auto manifest = file.load_text("extensions:\n  ~: 1\n");
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error().display(), "<manifest>: yaml→json conversion failed: key must be a string");
}

// Failures of the file system are returned as errors with the system's own wording. message()
// leaves out the path, so the temporary directory does not matter.
TEST(Manifest, ReadErrors) {
  TempDir dir;
  const auto missing = load(dir.path() / "absent.yaml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "read error: No such file or directory");
  // Passes the directory itself, which exists but cannot be read as a file.
  const auto folder = load(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "read error: Is a directory");
}

// One manifest full of unusual but legal input; the checks below show what is normalised and what
// is kept as written.
TEST(Manifest, Accepted) {
  ManifestFile file;
  const auto manifest = file.load_text(
      "name: \"\"\n"
      "source_roots: [b, a]\n"
      "trust: {}\n"
      "tools:\n"
      "  - {bundled: read_source, rename: src, hidden: null}\n"
      "  - {name: src, cypher: '  MATCH (n) RETURN n  ', rename: x, function: y}\n"
      "  - {name: py, python: ' ', function: run, parameters: {b: 1, a: 2}}\n"
      "builtins: {}\n"
      "workspace: {kind: local, adopt_client_roots: true, applies_to: \"  ./repo-*  \"}\n"
      "extensions: {b: 1, a: {d: 1, c: 2}, B: 0}\n"
      "skills: [true, true, ./more]\n");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().display();
  // An empty name is kept as a set value, unlike an empty source_root, which is an error.
  EXPECT_EQ(manifest->name, "");
  // The order of the file is kept, not sorted.
  EXPECT_EQ(manifest->source_roots, (std::vector<std::string>{"b", "a"}));
  ASSERT_EQ(manifest->tools.size(), 3u);
  // std::get throws if the entry is of another kind, so this line also checks that `bundled:` made
  // it an override.
  const auto& override_entry = std::get<BundledOverride>(manifest->tools[0]);
  // The next tool is itself called src. Duplicates are judged by the bundled name, read_source,
  // and not by the new one, so the two do not clash.
  EXPECT_EQ(override_entry.rename, "src");
  // A null hidden counts as not set, while a string there is an error.
  EXPECT_FALSE(override_entry.hidden);
  // The query keeps its outer spaces. They are ignored only in deciding whether it is blank, and
  // the rename and function keys on this entry do no harm.
  EXPECT_EQ(std::get<CypherTool>(manifest->tools[1]).cypher, "  MATCH (n) RETURN n  ");
  const auto& python = std::get<PythonTool>(manifest->tools[2]);
  // A single space passes as a path, because only an empty string is refused here; a blank cypher
  // would fail.
  EXPECT_EQ(python.python, " ");
  // Keys come out sorted: b, a in the file becomes a, b.
  EXPECT_EQ(python.parameters->to_text(Layout::kCompact), R"({"a":2,"b":1})");
  EXPECT_TRUE(manifest->builtins.screen_stargazers);
  ASSERT_TRUE(manifest->workspace);
  EXPECT_EQ(manifest->workspace->kind, WorkspaceKind::kLocal);
  // This is what allows kind: local without a root; with neither of the two, loading fails.
  EXPECT_TRUE(manifest->workspace->adopt_client_roots);
  // First the outer spaces go, then the "./" prefix: "  ./repo-*  " becomes "./repo-*" and then
  // "repo-*".
  EXPECT_EQ(std::get<std::string>(*manifest->workspace->applies_to), "repo-*");
  // Sorting is bytewise and reaches nested objects: B comes before a, and d, c becomes c, d.
  EXPECT_EQ(manifest->extensions.to_text(Layout::kCompact), R"({"B":0,"a":{"c":2,"d":1},"b":1})");
  ASSERT_TRUE(manifest->skills);
  // Repeated entries are kept, so two times true and one path make three.
  ASSERT_EQ(manifest->skills->size(), 3u);
  EXPECT_TRUE(std::holds_alternative<BundledMarker>((*manifest->skills)[1]));
  // The path stays as written; unlike applies_to, it does not lose its "./".
  EXPECT_EQ(std::get<std::string>((*manifest->skills)[2]), "./more");
}

TEST(Manifest, AcceptedSections) {
  struct Case {
    const char* yaml;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*check)(const Manifest&);
  };
  // "..x" passes although ".." alone is refused. For skills, an empty list is present but empty,
  // false means absent, and a single path becomes a list of one. A null extensions section counts
  // as empty, while a null trust section is an error.
  const Case cases[] = {
      {"workspace: {applies_to: \"..x\"}\n",
       [](const Manifest& m) { EXPECT_EQ(std::get<std::string>(*m.workspace->applies_to), "..x"); }},
      {"workspace: {applies_to: [one]}\n",
       [](const Manifest& m) {
         // A list of one pattern stays a list and is not reduced to a string.
         EXPECT_EQ(std::get<std::vector<std::string>>(*m.workspace->applies_to), std::vector<std::string>{"one"});
       }},
      {"workspace: {}\n",
       [](const Manifest& m) {
         // An empty mapping still creates a workspace, of the github kind; without the key there
         // is none at all.
         EXPECT_EQ(m.workspace->kind, WorkspaceKind::kGithub);
         EXPECT_FALSE(m.workspace->root);
       }},
      {"skills: []\n", [](const Manifest& m) { EXPECT_TRUE(m.skills && m.skills->empty()); }},
      {"skills: false\n", [](const Manifest& m) { EXPECT_FALSE(m.skills); }},
      {"skills: dir\n", [](const Manifest& m) { EXPECT_EQ(std::get<std::string>(m.skills->at(0)), "dir"); }},
      {"extensions: null\n", [](const Manifest& m) { EXPECT_EQ(m.extensions, common::json::Value::object()); }},
      {"builtins: {temp_cleanup: on_overview, github: true, screen_stargazers: false}\n",
       [](const Manifest& m) {
         EXPECT_EQ(m.builtins.temp_cleanup, TempCleanup::kOnOverview);
         EXPECT_TRUE(m.builtins.github);
         EXPECT_FALSE(m.builtins.screen_stargazers);
       }},
      {"embedder: {module: pkg.mod, class: Embed}\n",
       [](const Manifest& m) {
         EXPECT_EQ(m.embedder->class_name, "Embed");
         // Left out, kwargs is an empty object and not null.
         EXPECT_EQ(m.embedder->kwargs, common::json::Value::object());
       }},
      {"trust: {allow_embedder: true}\nname: null\n",
       [](const Manifest& m) {
         EXPECT_TRUE(m.trust.allow_embedder);
         // A null name is the same as no name, whereas an empty string would be kept.
         EXPECT_FALSE(m.name);
       }},
      // Tags are looked through where a mapping, list, string or boolean is expected.
      {"!top {tools: !list [!entry {name: !n q, cypher: !q 'RETURN 1'}], builtins: {github: !b true}}\n",
       [](const Manifest& m) {
         // Tags on the mapping, the list, the entry and its strings change nothing. A tool's
         // description is stricter: with a tag it is refused, as the error table shows.
         EXPECT_EQ(std::get<CypherTool>(m.tools.at(0)).name, "q");
         EXPECT_TRUE(m.builtins.github);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    ManifestFile file;
    const auto manifest = file.load_text(c.yaml);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().display();
    // The checks dereference optional sections, so they may run only on a manifest that loaded.
    c.check(*manifest);
  }
}

// display() shows the path raw, while both debug forms quote it and escape the quotation mark
// inside. The multi-line form indents by four spaces and ends each field with a comma.
TEST(ManifestError, Forms) {
  const ManifestError error = ManifestError::at("/srv/a\"b.yaml", "name must be a string");
  EXPECT_EQ(error.display(), "/srv/a\"b.yaml: name must be a string");
  EXPECT_EQ(error.debug(), R"(ManifestError { path: "/srv/a\"b.yaml", message: "name must be a string" })");
  EXPECT_EQ(error.debug_multiline(),
            "ManifestError {\n    path: \"/srv/a\\\"b.yaml\",\n    message: \"name must be a string\",\n}");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, the three bytes EF BF BD, so the path is
  // valid text afterwards.
  EXPECT_EQ(ManifestError::at(std::string("/x\xFF.yaml"), "m").path(), "/x\xEF\xBF\xBD.yaml");
}

TEST(ValidIdentifier, Table) {
  struct Case {
    const char* text;
    bool valid;
  };
  // ASCII letters, digits and underscores, not starting with a digit and not empty. An accented
  // letter fails, since its bytes lie outside ASCII.
  const Case cases[] = {{"_x1", true}, {"A", true},    {"snake_Case9", true}, {"", false},
                        {"1x", false}, {"a-b", false}, {"a b", false},        {"\xC3\xA9", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(valid_identifier(c.text), c.valid);
  }
}

}  // namespace
}  // namespace vireo::server::manifest
