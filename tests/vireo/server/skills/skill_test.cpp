/*
 * Feeds skill texts to parse_skill and compares either the exact error message or the parsed
 * frontmatter and body. Parsing splits the text at its `---` fences, reads what lies between as
 * YAML and hands back the rest as the body. The refused cases pin the wording of the messages, so
 * rewording one in the parser means changing it here too. The last test formats errors built by
 * hand and does not involve the parser.
 */
#include "vireo/server/skills/skill.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vireo::server::skills {
namespace {

// The same message covers a missing opening fence and a missing closing one.
constexpr const char* kMissing =
    "skill at s.md is missing the `---` YAML frontmatter delimiter at the start of the file";
const std::string kInvalid = "skill frontmatter at s.md is not valid YAML: ";

// A skill text whose frontmatter is `name: a`, `description: d` and then `extra`.
std::string skill_text(const std::string& extra, const std::string& body = "") {
  return fmt::format("---\nname: a\ndescription: d\n{}---\n{}", extra, body);
}

std::string frontmatter_alias_bomb() {
  // Nine lists, x0 to x8, hold ten items each, and from x1 on the items are aliases of the list
  // before. Fully expanded, x8 stands for 10^9 scalars, while the text stays under a kilobyte.
  std::string text = "x0: &x0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < 9; ++level) {
    text += fmt::format("x{0}: &x{0} [*x{1}", level, level - 1);
    // The first alias is written above, so nine more make ten.
    for (int k = 1; k < 10; ++k) text += fmt::format(", *x{}", level - 1);
    text += "]\n";
  }
  return text;
}

TEST(ParseSkill, Refused) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The opening fence must be the very first line and exactly `---`, so a byte order mark, a
  // leading newline or a trailing space counts as no frontmatter. The lines `----` and `---x` are
  // not closing fences either; they stay in the YAML and fold into the single string `---- ---x`.
  // An empty `name` is treated as missing, and `name` is reported before `description`.
  const Case cases[] = {
      {"", kMissing},
      {"--", kMissing},
      {"---", kMissing},
      {"---\n", kMissing},
      {fmt::format("\xEF\xBB\xBF{}", skill_text("")), kMissing},
      {fmt::format("\n{}", skill_text("")), kMissing},
      {"--- \nname: a\ndescription: d\n---\n", kMissing},
      {"---\nname: a\ndescription: d\n", kMissing},
      {"---\n---\n", kInvalid + "EOF while parsing a value"},
      {"---\n# nothing\n\n---\nbody", kInvalid + "EOF while parsing a value"},
      {"---\n----\n---x\n---\n", kInvalid + "invalid type: string \"---- ---x\", expected struct SkillFrontmatter"},
      {"---\na: 1\n...\nb: 2\n---\n",
       kInvalid + "deserializing from YAML containing more than one document is not supported"},
      {"---\nname: \"\"\ndescription: d\n---\n", "skill at s.md is missing required frontmatter field `name`"},
      {"---\nname: a\n---\n", "skill at s.md is missing required frontmatter field `description`"},
      {"---\nversion: 3\n---\n", "skill at s.md is missing required frontmatter field `name`"},
      {skill_text("name: b\n"), kInvalid + "duplicate field `name`"},
      {skill_text("applies_when: {x: 1}\n"),
       kInvalid + "unknown field `x`, expected one of `graph_has_node_type`, `graph_has_property`, `tool_registered`, "
                  "`extension_enabled`"},
      {skill_text("applies_when: {tool_registered: a, tool_registered: b}\n"),
       kInvalid + "duplicate field `tool_registered`"},
      {skill_text("applies_when: 5\n"), kInvalid + "invalid type: integer `5`, expected struct AppliesWhen"},
      {skill_text("applies_when: {graph_has_property: {node_type: T}}\n"), kInvalid + "missing field `prop_name`"},
      {skill_text("applies_when: {graph_has_property: {node_type: T, prop_name: p, x: 1}}\n"),
       kInvalid + "unknown field `x`, expected `node_type` or `prop_name`"},
      {skill_text("references_tools: x\n"), kInvalid + "invalid type: string \"x\", expected a sequence"},
      {skill_text("references_tools: [x, 1.5]\n"), kInvalid + "invalid type: floating point `1.5`, expected a string"},
      {skill_text("auto_inject_hint: 'no'\n"), kInvalid + "invalid type: string \"no\", expected a boolean"},
      {skill_text("applies_to: [x]\n"), kInvalid + "invalid type: sequence, expected a map"},
      {skill_text(frontmatter_alias_bomb()), kInvalid + "alias expansion exceeds 1000000 nodes"},
  };
  for (const auto& c : cases) {
    // The alias text runs to hundreds of characters, so the trace shows a prefix.
    SCOPED_TRACE(c.text.substr(0, 80));
    const auto skill = parse_skill(c.text, "s.md");
    ASSERT_FALSE(skill.has_value());
    EXPECT_EQ(skill.error().message(), c.message);
  }
}

TEST(ParseSkill, Table) {
  struct Case {
    std::string text;
    std::string body;
  };
  // The closing fence may end the text without a newline. One line ending after it, LF or CRLF,
  // belongs to the fence and the rest is kept untouched, so an empty CRLF line before `Body` stays
  // in the body. An indented `---` inside a block scalar does not close the frontmatter, and a
  // later `---` in the body is plain text. The unknown key `note` is accepted, unlike unknown keys
  // inside applies_when.
  const Case cases[] = {
      {"---\nname: a\ndescription: d\n---", ""},
      {skill_text(""), ""},
      {"---\r\nname: a\r\ndescription: d\r\n---\r\nBody", "Body"},
      {"---\r\nname: a\ndescription: d\n---\r\n\r\nBody\r\n", "\r\nBody\r\n"},
      {skill_text("", "\n\nText  \n"), "\n\nText  \n"},
      {skill_text("note: |\n  ---\n", "x --- y\n---\n"), "x --- y\n---\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto skill = parse_skill(c.text, "s.md");
    ASSERT_TRUE(skill.has_value()) << skill.error().message();
    EXPECT_EQ(skill->body, c.body);
    EXPECT_EQ(skill->frontmatter.name, "a");
  }
}

TEST(ParseSkill, Frontmatter) {
  // A repeated `version` is tolerated here, whereas a repeated `name` is refused.
  const auto full = parse_skill(skill_text("version: 3\n"
                                           "version: 4\n"
                                           "applies_to: {vireo: '>=0.3.36', ombrel_mcp_server: '>=0.9.31'}\n"
                                           "references_tools: [cypher_query, grep]\n"
                                           "references_arguments: [cypher_query.query]\n"
                                           "references_properties: [Track.bpm]\n"
                                           "auto_inject_hint: false\n"
                                           "applies_when:\n"
                                           "  graph_has_node_type: [Track, Artist]\n"
                                           "  graph_has_property: {node_type: Track, prop_name: bpm}\n"
                                           "  tool_registered: cypher_query\n"
                                           "  extension_enabled: null\n"),
                                "s.md");
  ASSERT_TRUE(full.has_value()) << full.error().message();
  const auto& f = full->frontmatter;
  EXPECT_EQ(f.applies_to->at("vireo"), ">=0.3.36");
  EXPECT_EQ(f.references_tools, (std::vector<std::string>{"cypher_query", "grep"}));
  EXPECT_EQ(f.references_arguments, std::vector<std::string>{"cypher_query.query"});
  EXPECT_EQ(f.references_properties, std::vector<std::string>{"Track.bpm"});
  EXPECT_FALSE(f.auto_inject_hint);
  ASSERT_TRUE(f.applies_when);
  EXPECT_EQ(f.applies_when->graph_has_node_type, (std::vector<std::string>{"Track", "Artist"}));
  EXPECT_EQ(f.applies_when->graph_has_property->prop_name, "bpm");
  EXPECT_EQ(f.applies_when->tool_registered, "cypher_query");
  // An explicit null clause reads as if it had been left out.
  EXPECT_FALSE(f.applies_when->extension_enabled);

  // Two spaces pass as a name, since the value is not trimmed before the empty check. This text
  // also shows the defaults: auto_inject_hint is true when absent, and applies_when given as null
  // is the same as not given.
  const auto plain = parse_skill("---\nname: '  '\ndescription: d\napplies_when: null\n---\n", "s.md");
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_EQ(plain->frontmatter.name, "  ");
  EXPECT_TRUE(plain->frontmatter.auto_inject_hint);
  EXPECT_FALSE(plain->frontmatter.applies_when);
  EXPECT_FALSE(plain->frontmatter.applies_to);

  // An empty mapping gives a present applies_when with no clauses, which is distinct from the null
  // above.
  const auto empty_when = parse_skill(skill_text("applies_when: {}\n"), "s.md");
  ASSERT_TRUE(empty_when.has_value()) << empty_when.error().message();
  ASSERT_TRUE(empty_when->frontmatter.applies_when);
  const auto& when = *empty_when->frontmatter.applies_when;
  EXPECT_FALSE(when.graph_has_node_type || when.graph_has_property || when.tool_registered || when.extension_enabled);
}

TEST(SkillError, Display) {
  // The byte FF is not valid in UTF-8, though a POSIX path may hold it. Messages show it as
  // U+FFFD, whose UTF-8 bytes are EF BF BD, so they stay valid text.
  const std::filesystem::path odd = std::string("/s/\xFF.md");
  const std::string shown = "/s/\xEF\xBF\xBD.md";
  struct Case {
    SkillError error;
    std::string message;
  };
  // TooLarge takes the size before the limit. PathNotFound prints the configured entry in quotes
  // with inner quotes escaped, and the resolved path unquoted, so `~/sk"ills` appears as
  // `"~/sk\"ills"`.
  const Case cases[] = {
      {SkillError{Io{odd, "Is a directory"}}, "skill I/O error at " + shown + ": Is a directory"},
      {SkillError{MissingFrontmatter{odd}},
       "skill at " + shown + " is missing the `---` YAML frontmatter delimiter at the start of the file"},
      {SkillError{InvalidYaml{odd, "missing field `prop_name`"}},
       "skill frontmatter at " + shown + " is not valid YAML: missing field `prop_name`"},
      {SkillError{MissingField{odd, "name"}}, "skill at " + shown + " is missing required frontmatter field `name`"},
      {SkillError{TooLarge{odd, 16385, 16384}}, "skill at " + shown + " is 16385 bytes; exceeds the 16384 byte hard limit"},
      {SkillError{PathNotFound{"~/sk\"ills", odd}},
       "skill path \"~/sk\\\"ills\" (resolved to " + shown + ") does not exist or is not a directory"},
      {SkillError{BundledMalformed{"b", "frontmatter name \"a\" does not match the bundled key \"b\""}},
       "bundled skill `b` is malformed: frontmatter name \"a\" does not match the bundled key \"b\""},
      {SkillError{ManifestLoad{odd, "top-level must be a mapping"}},
       "manifest load failed at " + shown + ": top-level must be a mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

}  // namespace
}  // namespace vireo::server::skills
