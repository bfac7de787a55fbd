/*
 * Reads the head of an HTTP/1 request and writes the head of a response, working on text alone
 * with no I/O. head_length tells whether the bytes hold a complete head and how long it is;
 * parse_head then takes such a head apart, line by line, into a ParsedHead. Header names are
 * stored in lower case, and the checks for a body and for keep-alive depend on that. response_head
 * is the way back, and needs the request's version and the keep-alive decision to choose its
 * connection header.
 */
#include "ombrel_mcp/csv_http/detail/http1.hpp"

#include <time.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace ombrel_mcp::csv_http::detail {
namespace {

// One line of `bytes` from `start`: the text without its line end, and where the next line starts.
struct Line {
  std::string_view text;
  std::size_t next = std::string_view::npos;  // npos: the line is not complete
};

// Accepts both CRLF and a bare LF: for "a\r\nb" from 0 the text is "a" and `next` is 3. Only one
// CR is dropped, so a second one stays in the text, where valid_header_value refuses it in a
// header value.
Line line_at(std::string_view bytes, std::size_t start) {
  const std::size_t end = bytes.find('\n', start);
  if (end == std::string_view::npos) return {};
  std::string_view text = bytes.substr(start, end - start);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return {text, end + 1};
}

// Maps A to Z only and leaves other bytes alone, whatever the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// RFC 9110 token characters.
bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), token_char); }

// Strips spaces and tabs at both ends: "  a b " has its first other character at 2 and its last at
// 4, which gives the 3 characters "a b". Text of blanks alone becomes empty.
std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Splits at the first two spaces: in "GET /a HTTP/1.1" they stand at 3 and 6, so the target is the
// 2 characters from 4. A doubled space gives an empty target and is refused, and a third space
// ends up in the version, which then matches neither accepted text.
std::expected<void, std::string> parse_request_line(std::string_view line, ParsedHead& head) {
  const auto first = line.find(' ');
  const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::unexpected(std::string("malformed request line"));
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  // The tab needs its own test, because valid_header_value lets tabs through.
  const bool target_ok = !target.empty() && target.find_first_of(" \t") == std::string_view::npos && valid_header_value(target);
  if (!is_token(method) || !target_ok) return std::unexpected(std::string("malformed request line"));
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::unexpected(std::string("unsupported HTTP version"));
  head.request.method = std::string(method);
  head.request.target = std::string(target);
  head.http10 = version == "HTTP/1.0";
  return {};
}

// A blank before the colon is refused, since a space is no token character. Only the first colon
// splits, so "host: a:80" keeps "a:80" as its value. Repeated names are kept as separate entries
// in arrival order.
std::expected<void, std::string> parse_header_line(std::string_view line, ParsedHead& head) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
    return std::unexpected(std::string("malformed header line"));
  }
  const std::string_view value = trim_blanks(line.substr(colon + 1));
  if (!valid_header_value(value)) return std::unexpected(std::string("malformed header value"));
  head.request.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  return {};
}

// Whether any "connection" header lists `option`, case-insensitively.
bool connection_option(const Request& request, std::string_view option) {
  for (const auto& [name, value] : request.headers) {
    if (name != "connection") continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // `option` must be given in lower case, as only the list item is lowered. For "Keep-Alive,
      // Close" the loop compares "keep-alive", then "close". Without a comma, substr takes the
      // whole rest.
      if (lower(trim_blanks(rest.substr(0, comma))) == option) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

// Whether the head announces a body; fails on a content-length that is not a number.
std::expected<bool, std::string> announces_body(const Request& request) {
  bool body = false;
  for (const auto& [name, value] : request.headers) {
    // The loop goes on after a body is found, so a malformed content-length further down still
    // fails the head.
    if (name == "transfer-encoding") body = true;
    if (name != "content-length") continue;
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
      return std::unexpected(std::string("malformed content-length"));
    }
    // Looks for a digit other than 0 instead of converting the number, so "000" means no body and
    // a very long value cannot overflow.
    if (value.find_first_not_of('0') != std::string::npos) body = true;
  }
  return body;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

// The IMF-fixdate of RFC 9110, independent of the process's locale.
std::string http_date(std::chrono::system_clock::time_point now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t seconds = std::chrono::system_clock::to_time_t(now);
  // gmtime_r fills a local struct, so concurrent calls share no buffer. tm_year counts from 1900
  // and tm_mon from 0: second 0 of the epoch gives "Thu, 01 Jan 1970 00:00:00 GMT".
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                     utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace

bool valid_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

// Gives the length up to and including the empty line that closes the head, or npos while that
// line has not arrived. Empty lines before the request line are skipped but counted: "\r\nGET /
// HTTP/1.1\r\n\r\n" gives 2 + 16 + 2 = 20.
std::size_t head_length(std::string_view bytes) {
  std::size_t start = 0;
  bool request_line_seen = false;
  for (;;) {
    const Line line = line_at(bytes, start);
    if (line.next == std::string_view::npos) return std::string_view::npos;
    if (line.text.empty() && request_line_seen) return line.next;
    request_line_seen = request_line_seen || !line.text.empty();
    start = line.next;
  }
}

// Expects a complete head as measured by head_length: skipping the leading empty lines ends only
// at a line with text, and the header loop ends at the closing empty line.
std::expected<ParsedHead, std::string> parse_head(std::string_view head) {
  ParsedHead parsed;
  Line line = line_at(head, 0);
  while (line.text.empty()) line = line_at(head, line.next);
  if (auto ok = parse_request_line(line.text, parsed); !ok) return std::unexpected(std::move(ok.error()));
  for (line = line_at(head, line.next); !line.text.empty(); line = line_at(head, line.next)) {
    // parse_header_line would refuse such a line as well, as a blank is no token character;
    // testing it here gives folding its own message.
    if (line.text.front() == ' ' || line.text.front() == '\t') return std::unexpected(std::string("folded header line"));
    if (auto ok = parse_header_line(line.text, parsed); !ok) return std::unexpected(std::move(ok.error()));
  }
  auto body = announces_body(parsed.request);
  if (!body) return std::unexpected(std::move(body.error()));
  parsed.has_body = *body;
  // HTTP/1.0 closes unless the client asks for keep-alive, while HTTP/1.1 stays open unless it
  // asks for close.
  parsed.keep_alive = parsed.http10 ? connection_option(parsed.request, "keep-alive")
                                    : !connection_option(parsed.request, "close");
  return parsed;
}

std::string response_head(const Response& response, bool http10, bool keep_alive,
                          std::chrono::system_clock::time_point now) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
  for (const auto& [name, value] : response.headers) head += fmt::format("{}: {}\r\n", name, value);
  // A 204 response has no body, and HTTP does not allow a content-length on it.
  if (response.status != 204) head += fmt::format("content-length: {}\r\n", response.body_size());
  head += fmt::format("date: {}\r\n", http_date(now));
  // A persistent HTTP/1.1 connection is the default and gets no header; closing is announced to
  // both versions, and staying open only to HTTP/1.0 clients, which would not assume it.
  if (!keep_alive) head += "connection: close\r\n";
  if (keep_alive && http10) head += "connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

}  // namespace ombrel_mcp::csv_http::detail
