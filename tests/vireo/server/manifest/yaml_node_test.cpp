/*
 * Checks how YAML text becomes a node tree, how that tree becomes JSON, and how tagged values fare
 * when a manifest is built from it. Small helpers reduce a load to one string that the tables can
 * compare, with markers such as <loaded> for the outcome a table did not expect. A load has three
 * results here: a tree, a null pointer for text without a document, or an error. Two generators
 * build input on either side of the depth and expansion limits.
 */
#include "vireo/server/manifest/yaml_node.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/json/writer.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/manifest/yaml_to_json.hpp"

namespace vireo::server::manifest {
namespace {

using common::json::Layout;

// Returns null both for a failed load and for text without a document. The two stay apart because
// a failed load also records a test failure.
YamlNodePtr load_ok(const std::string& text, YamlLoadOptions options = {}) {
  auto root = load_yaml(text, options);
  // The streamed part is evaluated only when the check fails, so error() is not touched after a
  // successful load.
  EXPECT_TRUE(root.has_value()) << root.error().message();
  return root ? *root : nullptr;
}

// A failed conversion comes back as its display text, so one table column can hold either JSON or
// an error.
std::string json_of(const std::string& text) {
  const auto root = load_ok(text);
  if (root == nullptr) return "<no document>";
  auto json = yaml_to_json(*root);
  return json ? json->to_text(Layout::kCompact) : json.error().display();
}

// Calls load_yaml directly, since load_ok would record a failure for the very errors expected
// here.
std::string error_of(const std::string& text) {
  const auto root = load_yaml(text);
  return root ? "<loaded>" : root.error().message();
}

// `n` sequences, each inside the one before.
std::string nested(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

// Nine anchored lists, each holding ten aliases of the one before: 10^9 nodes once expanded.
std::string alias_bomb(int levels) {
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < levels; ++level) {
    const std::string alias = fmt::format("*a{}", level - 1);
    // The first alias is written with the opening bracket, so the loop adds the other nine with a
    // leading comma. Two levels give a1 with ten times *a0, or 100 scalars from two short lines.
    text += fmt::format("a{0}: &a{0} [{1}", level, alias);
    for (int k = 1; k < 10; ++k) text += fmt::format(", {}", alias);
    text += "]\n";
  }
  return text;
}

TEST(YamlNode, Table) {
  struct Case {
    const char* yaml;
    std::string json;
  };
  // A leading zero does not mean octal: 012 is 12, while 0o17 is 15. One past the unsigned 64-bit
  // maximum, a decimal becomes a double, but a hex number that large stays text. Infinity turns
  // into null as a value and fails as a key.
  const Case cases[] = {
      // The core schema: only true/True/TRUE and false/False/FALSE are booleans.
      {"[yes, no, on, off, \"true\", True, FALSE]", R"(["yes","no","on","off","true",true,false])"},
      {"[~, null, Null, NULL, '~', '', !!str x]", R"([null,null,null,null,"~","",{"tag:yaml.org,2002:str":"x"}])"},
      {"[0x1F, 0o17, -12, +7, 012, 1.5, -.5, 1e3, .inf, -.Inf, .nan]",
       R"([31,15,-12,7,12,1.5,-0.5,1000.0,null,null,null])"},
      {"[18446744073709551615, -9223372036854775808, 18446744073709551616, 0x1FFFFFFFFFFFFFFFF]",
       R"([18446744073709551615,-9223372036854775808,1.8446744073709552e+19,"0x1FFFFFFFFFFFFFFFF"])"},
      {"- '1'\n- \"0x1F\"\n- |\n  5\n- >\n  true\n", R"(["1","0x1F","5\n","true\n"])"},
      // Keys become text; a later key of the same text replaces the earlier entry.
      {"{1: a, true: b, 1.5: c, x: .nan}", R"({"1":"a","1.5":"c","true":"b","x":null})"},
      {"{1: a, '1': b}", R"({"1":"b"})"},
      {"{b: 1, a: {d: 1, c: 2}, B: 0}", R"({"B":0,"a":{"c":2,"d":1},"b":1})"},
      {"{~: 1}", "<manifest>: yaml→json conversion failed: key must be a string"},
      {"{[a]: 1}", "<manifest>: yaml→json conversion failed: key must be a string"},
      {"{!t k: 1}", "<manifest>: yaml→json conversion failed: key must be a string"},
      {"{.inf: 1}", "<manifest>: yaml→json conversion failed: float key must be finite (got NaN or +/-inf)"},
      // A tagged node becomes a one-entry object under its tag; a tagged scalar keeps its quoting.
      {"!t {a: 1}", R"({"t":{"a":1}})"},
      {"[!t 5, !t \"5\", !t &x '6', *x, !t]", R"([{"t":5},{"t":"5"},{"t":"6"},{"t":"6"},{"t":null}])"},
      {"\xEF\xBB\xBF- !t \"5\"\n- !t # note\n  |\n  5\n- !t 5\n", R"([{"t":"5"},{"t":"5\n"},{"t":5}])"},
      {"[\xC3\xA9\xC3\xA9, !t \"5\", \xE2\x82\xAC: !t 6]", "[\"\xC3\xA9\xC3\xA9\",{\"t\":\"5\"},{\"\xE2\x82\xAC\":{\"t\":6}}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(json_of(c.yaml), c.json);
  }
}

TEST(YamlNode, Faults) {
  struct Case {
    std::string yaml;
    std::string message;
  };
  // Keys are compared after they are resolved, so 1 and 0x1 clash, whereas 1 and '1' in the table
  // above load as two entries and meet only as JSON text. The bracket that exceeds the depth limit
  // of 128 is the 129th, hence column 129.
  const Case cases[] = {
      {"a:\n  b: 1\n  c:\n    d: 1\n    d: 2\n", "duplicate key \"d\" at line 5 column 5"},
      {"{1: a, 0x1: b}", "duplicate key 1 at line 1 column 8"},
      {"{[a]: 1, [a]: 2}", "duplicate key sequence at line 1 column 10"},
      {"a: 1\n---\nb: 2\n", "deserializing from YAML containing more than one document is not supported"},
      {"---\n---\n", "deserializing from YAML containing more than one document is not supported"},
      {nested(kMaxYamlDepth + 1), "recursion limit exceeded at line 1 column 129"},
      {alias_bomb(9), "alias expansion exceeds 1000000 nodes"},
      {"&a [*a]", "alias inside its own anchored node at line 1 column 5"},
  };
  for (const auto& c : cases) {
    // The nesting and alias inputs are long, so the trace shows just their start.
    SCOPED_TRACE(c.yaml.substr(0, 60));
    EXPECT_EQ(error_of(c.yaml), c.message);
  }
}

TEST(YamlNode, SyntaxErrorsAreValues) {
  // An alias without an anchor and a tab used as indentation count as syntax errors too. The
  // wording is left open; the error kind and the presence of a position are what is checked.
  for (const char* text : {"a: [1, 2", "a: 'x", "a: *nowhere", "{a: 1", "a:\n\tb: 1"}) {
    SCOPED_TRACE(text);
    const auto root = load_yaml(text);
    ASSERT_FALSE(root.has_value());
    EXPECT_TRUE(std::holds_alternative<YamlSyntax>(root.error().kind()));
    EXPECT_NE(root.error().message().find("at line"), std::string::npos) << root.error().message();
  }
}

TEST(YamlNode, Shapes) {
  EXPECT_EQ(load_ok(""), nullptr);
  EXPECT_EQ(load_ok("# only a comment\n"), nullptr);
  // Exactly the limit still loads; the table of faults covers one level more.
  EXPECT_NE(load_ok(nested(kMaxYamlDepth)), nullptr);
  EXPECT_NE(load_ok(alias_bomb(5)), nullptr);  // about 10^5 nodes after expansion

  const auto root = load_ok("a: &x [1, 2]\nb: *x\nc: *x\n");
  ASSERT_NE(root, nullptr);
  const auto& entries = *root->as_mapping();
  EXPECT_EQ(entries[1].value, entries[0].value);  // aliases share the anchored node
  EXPECT_EQ(entries[2].value, entries[0].value);
  EXPECT_EQ(entries[1].value->line, 1u);

  // 2^64 is exact as a double, so plain equality holds. 1e999 is beyond the range of a double and
  // becomes infinity with its sign kept, not an error.
  const auto typed = load_ok("[18446744073709551616, .inf, .nan, 1e999, -1e999]");
  const auto& items = *typed->as_sequence();
  EXPECT_EQ(std::get<double>(items[0]->data), 18446744073709551616.0);
  EXPECT_TRUE(std::isinf(std::get<double>(items[1]->data)));
  EXPECT_TRUE(std::isnan(std::get<double>(items[2]->data)));
  EXPECT_EQ(std::get<double>(items[3]->data), HUGE_VAL);
  EXPECT_EQ(std::get<double>(items[4]->data), -HUGE_VAL);
}

TEST(YamlNode, KeepsRepeatedKeysOnRequest) {
  // Without the option the second a would be reported as a duplicate key. With it the three
  // entries stay in source order.
  const auto root = load_ok("a: 1\nb: 2\na: 3\n", YamlLoadOptions{.keep_duplicate_keys = true});
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->as_mapping()->size(), 3u);
  // find returns the first match, so the later value 3 is reached by position instead.
  EXPECT_EQ(std::get<std::uint64_t>(root->find("a")->data), 1u);
  EXPECT_EQ(std::get<std::uint64_t>(root->as_mapping()->at(2).value->data), 3u);
}

TEST(YamlNode, TagsInTheManifest) {
  struct Case {
    const char* yaml;
    std::string outcome;
  };
  // A tagged value no longer counts as a plain string or boolean, so name refuses !t x. Extensions
  // are free-form, and there the tag survives as a one-entry object.
  const Case cases[] = {
      {"name: !t x\n", "m.yaml: name must be a string"},
      {"name: !t ~\n", "m.yaml: name must be a string"},
      {"skills: !t true\n", "m.yaml: skills must be `false`, `true`, a path string, or a list of (true | path string) entries"},
      {"workspace: {kind: !t local}\n", "m.yaml: workspace.kind must be one of [\"github\", \"local\"]"},
      {"extensions: !t {a: 1}\n", R"({"t":{"a":1}})"},
      {"extensions: {k: !v [1]}\n", R"({"k":{"v":[1]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const auto root = load_ok(c.yaml);
    ASSERT_NE(root, nullptr);
    const auto manifest = build(*root, "m.yaml");
    // A manifest that builds is compared by its extensions and a failed one by its message, so the
    // wrong kind of outcome shows up as a mismatch.
    EXPECT_EQ(manifest ? manifest->extensions.to_text(Layout::kCompact) : manifest.error().display(), c.outcome);
  }
}

}  // namespace
}  // namespace vireo::server::manifest
