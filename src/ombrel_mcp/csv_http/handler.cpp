/*
 * Answers one parsed request by checking host, method and name in that order, the first failure
 * deciding the status. Only a GET that passes all three reaches the file system, where the name is
 * resolved, checked to lie under the CSV directory and opened. A 200 carries the open descriptor
 * rather than the bytes, and the descriptor closes with the response's FileBody.
 */
#include "ombrel_mcp/csv_http/handler.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "vireo/log/emit.hpp"

namespace ombrel_mcp::csv_http {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHandlerTarget = "ombrel_mcp::csv_http";

bool ascii_iequal(std::string_view a, std::string_view b) {
  // Given both end iterators, std::equal is false for different lengths, so a host that merely
  // begins with a match fails.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Only the loopback names at the bound port, so a page whose DNS name was rebound to 127.0.0.1
// cannot read the files.
bool loopback_host(const Request& request, std::uint16_t port) {
  const std::string* host = request.header("host");
  if (host == nullptr) return false;
  // The port must be spelled out: a bare "localhost" fails even when the bound port is 80.
  return ascii_iequal(*host, fmt::format("127.0.0.1:{}", port)) || ascii_iequal(*host, fmt::format("localhost:{}", port));
}

// The path of the target without its query, every leading "/" removed, not percent-decoded.
std::string_view requested_name(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  // An absolute-form target loses its scheme and authority; with no slash after the authority it
  // becomes "/", which ends as an empty name and a 400.
  if (const auto scheme = path.find("://"); scheme != std::string_view::npos && !path.starts_with('/')) {
    const auto slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
  // substr throws past the end, so the npos of an empty or all-slash path is clamped to its size.
  return path.substr(std::min(path.find_first_not_of('/'), path.size()));
}

bool valid_name(std::string_view name) {
  // A "." passes here but resolves to the directory itself, which open_regular_file turns down,
  // giving 404.
  return !name.empty() && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// Whether `path` starts with every component of `dir`.
bool inside(const fs::path& dir, const fs::path& path) {
  // Comparing whole components keeps "/data/csv2/a" out of "/data/csv". Both paths must already be
  // canonical, since ".." gets no special meaning here.
  auto d = dir.begin();
  auto p = path.begin();
  for (; d != dir.end(); ++d, ++p) {
    if (p == path.end() || *d != *p) return false;
  }
  return true;
}

// The regular file at `path` opened for sending, or nothing when it is no readable regular file
// (a directory included). Opened without blocking, so a FIFO cannot hold the thread.
std::optional<FileBody> open_regular_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // Asking the descriptor, not the path, makes the type and size those of the very file that will
  // be sent.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return std::optional<FileBody>(std::in_place, fd, static_cast<std::uint64_t>(info.st_size));
}

Response serve_file(std::string_view name, std::string_view origin, const CsvHttpConfig& config) {
  std::error_code error;
  const fs::path dir = fs::canonical(config.dir, error);
  if (error) {
    vireo::log::warn(kHandlerTarget, "canonicalize failed",
                     {{"error", error.message()}, {"dir", common::text::lossy_utf8(config.dir.string())}});
    return cors_response(500, origin, "server misconfigured");
  }
  // Symbolic links are resolved here, so a link leading out of the directory shows its real target
  // and gets the 403 below; a missing file sets the error instead.
  const fs::path file = fs::canonical(config.dir / name, error);
  if (error) return cors_response(404, origin, "not found");
  if (!inside(dir, file)) return cors_response(403, origin, "forbidden");
  auto opened = open_regular_file(file);
  if (!opened) return cors_response(404, origin, "not found");
  // Case counts, and the requested name decides, not the link target's: "a.CSV" goes out as
  // octet-stream.
  const bool csv = name.ends_with(".csv");
  return Response{200,
                  {{"content-type", csv ? "text/csv; charset=utf-8" : "application/octet-stream"},
                   {"access-control-allow-origin", std::string(origin)},
                   {"cache-control", "no-store"}},
                  {},
                  std::move(opened)};
}

}  // namespace

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

const std::string* Request::header(std::string_view name) const {
  // The match is exact, so stored names must already be lower case.
  const auto found = std::find_if(headers.begin(), headers.end(), [&](const Header& h) { return h.first == name; });
  return found == headers.end() ? nullptr : &found->second;
}

Response cors_response(int status, std::string_view origin, std::string body) {
  return Response{status,
                  {{"access-control-allow-origin", std::string(origin)}, {"access-control-allow-methods", "GET, OPTIONS"}},
                  std::move(body),
                  std::nullopt};
}

Response handle(const Request& request, const CsvHttpConfig& config) {
  const std::string_view origin = config.cors_origin ? std::string_view(*config.cors_origin) : "*";
  if (!loopback_host(request, config.port)) return cors_response(421, origin, "misdirected request");
  if (request.method == "OPTIONS") return cors_response(204, origin, "");
  // HEAD is refused here too.
  if (request.method != "GET") return cors_response(405, origin, "only GET is supported");
  const std::string_view name = requested_name(request.target);
  if (!valid_name(name)) return cors_response(400, origin, "invalid path");
  return serve_file(name, origin, config);
}

}  // namespace ombrel_mcp::csv_http
