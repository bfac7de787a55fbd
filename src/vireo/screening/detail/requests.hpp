#pragma once
// Request addresses and plain downloads shared by the screening run and its probes.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vireo::screening::detail {

// "owner/name" as two percent-encoded path segments, split at the first "/" (the name is
// empty when there is none), so that no part can add a segment or a query.
std::string repo_segments(std::string_view repo);

// The address of `path` at HEAD of repository `full_name` under the raw-content endpoint
// `base`, each segment percent-encoded and the "/" between path segments kept; none when a
// segment is "." or "..", which would name another repository's file.
std::optional<std::string> raw_file_url(std::string_view base, std::string_view full_name, std::string_view path);

// One tokenless GET of `url`: the body of a 2xx answer, else the transport failure or
// "HTTP status {status}".
std::expected<std::string, std::string> download(const std::string& url);

}  // namespace vireo::screening::detail
