#pragma once
// Percent-encoding of texts that go into request URLs.
#include <string>
#include <string_view>

namespace vireo::github {

// `text` as one path segment: every byte other than ASCII letters, digits, "-", ".", "_" and
// "~" becomes "%XX"; "." and ".." become "%2E" and "%2E%2E".
std::string encode_path_segment(std::string_view text);

// `text` with the bytes that cannot stand in a URL (controls, space, DEL and every byte above
// 0x7E) written "%XX"; every other byte, "/", "?", "&" and "%" included, passes as written.
std::string escape_url_bytes(std::string_view text);

}  // namespace vireo::github
