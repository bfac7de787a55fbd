#include "ombrel_mcp/transport/detail/head_id.hpp"

#include <cstddef>
#include <optional>

namespace ombrel_mcp::transport::detail {
namespace {

using common::json::Value;
constexpr std::size_t kNone = std::string_view::npos;

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// Just past the closing quote of the string that opens at `at`; kNone when the text ends first.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return kNone;
}

// Just past the container that opens at `at`, its brackets counted and the strings inside it
// skipped; kNone when the text ends first.
std::size_t container_end(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      at = string_end(text, at);
      if (at == kNone) return kNone;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return at + 1;
    ++at;
  }
  return kNone;
}

// Just past the value that begins at `at`; a bare value ends where a delimiter follows it, so
// one cut off by the end of the text is not taken for a whole one.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return kNone;
  if (text[at] == '"') return string_end(text, at);
  if (text[at] == '{' || text[at] == '[') return container_end(text, at);
  return text.find_first_of(",}] \t\r\n", at);
}

Value readable_id(std::string_view text) {
  auto value = Value::parse(text);
  if (!value) return Value();
  if (value->as_string() != nullptr || (value->as_number() && (value->as_i64() || value->as_u64()))) {
    return std::move(*value);
  }
  return Value();
}

}  // namespace

Value id_at_head(std::string_view text) {
  std::size_t at = skip_blanks(text, 0);
  if (at >= text.size() || text[at] != '{') return Value();
  at = skip_blanks(text, at + 1);
  std::optional<Value> id;
  while (at < text.size() && text[at] == '"') {
    const std::size_t key_end = string_end(text, at);
    if (key_end == kNone) break;
    const std::string_view key = text.substr(at, key_end - at);
    at = skip_blanks(text, key_end);
    if (at >= text.size() || text[at] != ':') break;
    at = skip_blanks(text, at + 1);
    const std::size_t end = value_end(text, at);
    if (end == kNone) break;
    if (key == "\"id\"") {
      if (id) return Value();  // which of two ids counts is not for the server to guess
      id = readable_id(text.substr(at, end - at));
    }
    at = skip_blanks(text, end);
    if (at >= text.size() || text[at] != ',') break;
    at = skip_blanks(text, at + 1);
  }
  return id.value_or(Value());
}

}  // namespace ombrel_mcp::transport::detail
