#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace vireo::server::roots {

// The local path a client root's `uri` names: a "file" scheme (any ASCII case), fragment and
// query dropped, an empty or "localhost" authority, percent-escapes decoded to valid UTF-8, and
// an absolute path. Fails with the explanation of the first rule broken, e.g. "no path component".
[[nodiscard]] std::expected<std::string, std::string> file_uri_to_path(std::string_view uri);

}  // namespace vireo::server::roots
