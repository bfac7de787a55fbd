/*
 * Checks shell quoting twice for each text: against the exact quoted form, and by letting a real
 * shell read the word back through printf.
 */
#include "cadentia/mcp/command_quote.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace cadentia::mcp {
namespace {

// What /bin/sh makes of `word` as the argument of printf.
std::string as_the_shell_reads(const std::string& word) {
  // The word goes in with no quotes added, so only its own quoting keeps spaces, $( ) and * from
  // being interpreted.
  const std::string command = "printf '%s' " + word;
  FILE* shell = ::popen(command.c_str(), "r");
  if (shell == nullptr) return "no shell";
  std::string out;
  char buffer[256];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) out.append(buffer, got);
  ::pclose(shell);
  return out;
}

TEST(CommandQuote, TheShellReadsBackTheTextAsOneWord) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // A single quote inside the text closes the quoted part, adds an escaped quote and opens a new
  // part, so it's becomes 'it'\''s'.
  for (const Case& c : {Case{"plain", "'plain'"}, Case{"", "''"}, Case{"/tmp/My Music/it's", "'/tmp/My Music/it'\\''s'"},
                        Case{"$(touch /tmp/x) `id` *", "'$(touch /tmp/x) `id` *'"}, Case{"''", "''\\'''\\'''"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(command_quote(c.text), c.quoted);
    EXPECT_EQ(as_the_shell_reads(command_quote(c.text)), c.text);
  }
}

}  // namespace
}  // namespace cadentia::mcp
