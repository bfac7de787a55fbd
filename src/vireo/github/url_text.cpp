#include "vireo/github/url_text.hpp"

#include <fmt/format.h>

namespace vireo::github {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool stands_in_url(unsigned char c) { return c > 0x20 && c < 0x7F; }

template <class Keep>
std::string percent_encoded(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (keep(c)) {
      out.push_back(byte);
    } else {
      fmt::format_to(std::back_inserter(out), "%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

// "." and ".." are encoded whole, so that a URL can never read them as a step within the path.
std::string encode_path_segment(std::string_view text) {
  if (text == "." || text == "..") return percent_encoded(text, [](unsigned char) { return false; });
  return percent_encoded(text, is_unreserved);
}

std::string escape_url_bytes(std::string_view text) { return percent_encoded(text, stands_in_url); }

}  // namespace vireo::github
