/*
 * Tests apply_env_text, which reads NAME=value lines and sets the variables in the process
 * environment. Because that environment is shared by the whole process, the table runs in a child:
 * EnvText.Table starts EnvTextChild.Apply through run_child and passes on its output when it
 * fails. Run directly, the child test skips itself.
 */
#include "vireo/server/env/env_file.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vireo/support/child_process.hpp"

namespace vireo::server::env {
namespace {

using vireo::test_support::is_child;
using vireo::test_support::run_child;

using Expected = std::pair<std::string, std::optional<std::string>>;  // a name and its value, none for unset

// Keeps an unset variable apart from an empty one, and copies the value, since a later setenv or
// unsetenv may invalidate the pointer from getenv.
std::optional<std::string> variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(EnvTextChild, Apply) {
  if (!is_child("env-text")) GTEST_SKIP() << "run by EnvText.Table";
  struct Case {
    const char* name;
    std::string text;
    // Set before the text is applied; each entry needs a value, because the loop dereferences it.
    std::vector<Expected> preset;
    std::vector<Expected> expected;
  };
  // A variable that already exists wins, even when empty, which is also why the first of two equal
  // names wins. The NUL case passes its length of 9, as a plain literal would end at the NUL.
  const Case cases[] = {
      {"first value wins", "K=1\nK=2\n", {}, {{"K", "1"}}},
      {"a preset empty value stays", "K=v", {{"K", ""}}, {{"K", ""}}},
      {"a preset value stays", "K=v", {{"K", "shell"}}, {{"K", "shell"}}},
      {"further equals signs", "K=a=b=c", {}, {{"K", "a=b=c"}}},
      {"spaces trimmed", "  K  =  v w  \t", {}, {{"K", "v w"}}},
      {"unicode spaces trimmed", "\u00a0K\u2003=v\u3000", {}, {{"K", "v"}}},
      {"empty value", "K=", {}, {{"K", ""}}},
      {"no name, no equals, comment", "=v\nnovalue\n# K=v\n  #K=v", {}, {{"K", std::nullopt}, {"novalue", std::nullopt}}},
      {"double quotes", "K=\"x\"", {}, {{"K", "x"}}},
      {"single quotes", "K='x'", {}, {{"K", "x"}}},
      {"empty quotes", "K=\"\"", {}, {{"K", ""}}},
      {"mixed quotes stay", "K=\"x'", {}, {{"K", "\"x'"}}},
      {"a lone quote stays", "K=\"", {}, {{"K", "\""}}},
      {"only the outer quotes go", "K=\"'x'\"", {}, {{"K", "'x'"}}},
      {"no inline comment", "K=v # c", {}, {{"K", "v # c"}}},
      {"CR LF", "A=1\r\nB=2\r\n", {}, {{"A", "1"}, {"B", "2"}}},
      {"a last line without a line feed", "A=1\nB=2", {}, {{"A", "1"}, {"B", "2"}}},
      {"a byte-order mark", "\xEF\xBB\xBF" "A=1", {}, {{"A", "1"}}},
      {"export is part of the name", "export B=2", {}, {{"export B", "2"}, {"B", std::nullopt}}},
      {"a NUL skips its line", std::string("A=x\0y\nB=2", 9), {}, {{"A", std::nullopt}, {"B", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts clean. A name used in a new case has to be added here, or its value leaks
    // into the cases that follow and blocks them.
    for (const char* name : {"K", "A", "B", "export B", "novalue"}) ::unsetenv(name);
    for (const auto& [name, value] : c.preset) ::setenv(name.c_str(), value->c_str(), 1);
    apply_env_text(c.text);
    for (const auto& [name, value] : c.expected) EXPECT_EQ(variable(name), value) << name;
  }
}

TEST(EnvText, Table) {
  const auto child = run_child("EnvTextChild.Apply", "env-text");
  EXPECT_TRUE(child.passed) << child.out << child.err;
}

}  // namespace
}  // namespace vireo::server::env
