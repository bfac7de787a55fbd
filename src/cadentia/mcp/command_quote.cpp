/*
 * Copies the text byte by byte between two single quotes, so empty text still becomes a word, ''.
 */
#include "cadentia/mcp/command_quote.hpp"

namespace cadentia::mcp {

std::string command_quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped one and reopens: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace cadentia::mcp
