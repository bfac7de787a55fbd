#pragma once
// The HTTP/1.0 and HTTP/1.1 wire forms the CSV side server speaks: finding and parsing a request
// head, and writing a response head.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "ombrel_mcp/csv_http/handler.hpp"

namespace ombrel_mcp::csv_http::detail {

// The 24 bytes an HTTP/2 client opens with (RFC 9113).
inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// A parsed head with what it decides for the connection.
struct ParsedHead {
  Request request;
  bool http10 = false;      // HTTP/1.0, else HTTP/1.1
  bool keep_alive = false;  // the connection stays open after the response
  bool has_body = false;    // a body was announced (content-length above 0, or transfer-encoding)
};

// Whether `text` can be sent as a header value: no control character other than tab, no DEL.
bool valid_header_value(std::string_view text);

// The length of the complete request head at the start of `bytes`, its closing blank line
// included (lines end with CRLF or LF; blank lines before the request line belong to it), or
// std::string_view::npos while the head is incomplete.
std::size_t head_length(std::string_view bytes);

// Parses one complete head as found by head_length. Fails with a short reason for a malformed
// request line or header, an unsupported version or a malformed content-length.
[[nodiscard]] std::expected<ParsedHead, std::string> parse_head(std::string_view head);

// The status line and headers of `response`, with lower-case names as given, then
// "content-length" (not on 204), "date" at `now`, and "connection" when it differs from the
// version's default, ending with the blank line.
std::string response_head(const Response& response, bool http10, bool keep_alive,
                          std::chrono::system_clock::time_point now);

}  // namespace ombrel_mcp::csv_http::detail
