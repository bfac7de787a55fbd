/*
 * Writes text to the standard streams and makes names and paths fit to print. Printing does not
 * escape by itself: callers escape each foreign piece first and then add their own line feeds.
 */
#include "cadentia/cli/output.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "cadentia/text/utf8.hpp"

namespace cadentia::cli {
namespace {

void write_all(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The C1 control U+0080..U+009F at `at` in UTF-8 text (0xC2 then 0x80..0x9F), or 0.
unsigned c1_control_at(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || static_cast<unsigned char>(text[at]) != 0xC2) return 0;
  const auto next = static_cast<unsigned char>(text[at + 1]);
  return next >= 0x80 && next <= 0x9F ? next : 0;
}

std::string escaped(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\n') {
      out += keep_line_feeds ? "\n" : "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else if (const unsigned control = c1_control_at(text, at); control != 0) {
      out += fmt::format("\\u{{{:x}}}", control);
      // The control took two bytes; without this step its second byte would be copied after the
      // escape.
      ++at;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

void print_out(std::string_view text) { write_all(stdout, text); }
void print_err(std::string_view text) { write_all(stderr, text); }

std::string escape_controls(std::string_view text) { return escaped(text, false); }
std::string escape_controls_but_line_feeds(std::string_view text) { return escaped(text, true); }

std::string shown_path(const std::filesystem::path& path) { return escape_controls(text::display_path(path)); }

}  // namespace cadentia::cli
