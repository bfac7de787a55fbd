#pragma once
// The CSV side server's answer to one request: a regular file directly inside the CSV directory,
// named by its bare name, with the headers a page on another origin needs to read it; a short
// plain-text refusal otherwise.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel_mcp/csv_http/state.hpp"

namespace ombrel_mcp::csv_http {

// One header: the name in lower case, the value as sent.
using Header = std::pair<std::string, std::string>;

// One parsed request head; the body is never read.
struct Request {
  std::string method;
  std::string target;  // as received: origin form, absolute form or "*"
  std::vector<Header> headers;

  // The value of the first header named `name` (lower case), or null pointer.
  const std::string* header(std::string_view name) const;
};

// An open regular file whose bytes are a response's body, sent from disk a chunk at a time.
// Owns the descriptor; move-only.
class FileBody {
 public:
  FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileBody();
  FileBody(FileBody&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  FileBody& operator=(FileBody&&) = delete;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }  // as the file was when opened; the length sent

 private:
  int fd_;
  std::uint64_t size_;
};

// One complete response; the connection adds "date" and, except on 204, "content-length".
struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  std::optional<FileBody> file;  // when set, the body is this file's bytes and `body` is empty

  std::uint64_t body_size() const { return file ? file->size() : body.size(); }
};

// A response of `status` with exactly the two CORS headers, the allowed origin `origin` and the
// methods "GET, OPTIONS", and `body`.
Response cors_response(int status, std::string_view origin, std::string body);

// The answer to `request` under `config`: 421 for a host other than 127.0.0.1 or localhost at the
// bound port, 204 for OPTIONS, 405 for methods other than GET, 400/403/404/500 for the refused
// paths, else 200 with the file opened for sending. Never fails. Reads the file system; logs a warning when
// the CSV directory cannot be canonicalised. Thread-safe.
Response handle(const Request& request, const CsvHttpConfig& config);

}  // namespace ombrel_mcp::csv_http
