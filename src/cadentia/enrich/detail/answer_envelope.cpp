/*
 * Sorts raw Last.fm replies into ApiAnswer kinds and builds the query strings that ask for them. A
 * reply goes through JSON parsing, then the error envelope, then the HTTP status, and becomes a
 * document when none of these settles it first. The query side appends one encoded pair at a time
 * to a single string.
 */
#include "cadentia/enrich/detail/answer_envelope.hpp"

#include <fmt/format.h>

namespace cadentia::enrich::detail {
namespace {

// Last.fm error codes that are definite answers about the request rather than passing trouble.
constexpr std::int64_t kInvalidParameters = 6;  // what Last.fm answers for an unknown entity
constexpr std::int64_t kInvalidApiKey = 10;
constexpr std::int64_t kSuspendedApiKey = 26;

// An error without an integer code, or with a code not listed above, counts as passing trouble and
// is never taken for a definite answer.
ApiAnswer classify_envelope(const common::json::Value& error) {
  const auto code = error.as_i64();
  if (!code) return ApiAnswer::unavailable();
  if (*code == kInvalidParameters) return ApiAnswer::not_found();
  if (*code == kInvalidApiKey || *code == kSuspendedApiKey) return ApiAnswer::key_rejected();
  return ApiAnswer::unavailable();
}

bool is_form_safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

void append_form_encoded(std::string& out, std::string_view text) {
  for (const unsigned char c : text) {
    if (is_form_safe(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // Each byte is escaped on its own, so "é" (C3 A9) becomes %C3%A9; the unsigned loop variable
      // keeps bytes from 0x80 up from turning negative.
      out += fmt::format("%{:02X}", c);
    }
  }
}

void append_pair(std::string& out, std::string_view name, std::string_view value) {
  // Even an empty name and value add "=", so only the first pair finds `out` empty.
  if (!out.empty()) out.push_back('&');
  append_form_encoded(out, name);
  out.push_back('=');
  append_form_encoded(out, value);
}

}  // namespace

ApiAnswer classify_answer(long status, std::string_view body) {
  auto document = common::json::Value::parse(body);
  if (!document) return ApiAnswer::unavailable();
  if (const auto* members = document->as_object(); members != nullptr) {
    // Read before the status: a 403 with {"error": 10} is a rejected key, not an unavailable
    // service.
    if (const auto* error = document->find("error"); error != nullptr) return classify_envelope(*error);
  }
  if (status < 200 || status >= 300) return ApiAnswer::unavailable();
  return ApiAnswer::document(std::move(*document));
}

std::string request_query(std::string_view method, std::string_view api_key,
                          std::span<const ApiParam> params) {
  std::string query;
  append_pair(query, "method", method);
  append_pair(query, "api_key", api_key);
  append_pair(query, "format", "json");
  append_pair(query, "autocorrect", "1");
  for (const auto& [name, value] : params) append_pair(query, name, value);
  return query;
}

}  // namespace cadentia::enrich::detail
