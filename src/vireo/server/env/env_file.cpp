#include "vireo/server/env/env_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "common/text/utf8.hpp"
#include "vireo/log/emit.hpp"

namespace vireo::server::env {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view unquoted(std::string_view value) {
  if (value.size() < 2) return value;
  const char first = value.front();
  if ((first == '"' || first == '\'') && value.back() == first) return value.substr(1, value.size() - 2);
  return value;
}

void apply_line(std::string_view line) {
  line = common::text::trim_unicode(line);
  if (line.empty() || line.front() == '#') return;
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const auto name = common::text::trim_unicode(line.substr(0, equals));
  const auto value = unquoted(common::text::trim_unicode(line.substr(equals + 1)));
  // The environment cannot hold a NUL, and setenv would cut the text short at one.
  if (name.empty() || line.find('\0') != std::string_view::npos) return;
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 0);
}

}  // namespace

void apply_env_text(std::string_view text) {
  // Kept, the mark would become part of the first name and that variable would be lost.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  while (!text.empty()) {
    const auto feed = text.find('\n');
    auto line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    apply_line(line);
    text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
  }
}

std::expected<std::string, std::string> read_env_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
  std::string text = std::move(bytes).str();
  if (!common::text::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

void apply_env_file(const std::filesystem::path& path) {
  auto text = read_env_text(path);
  if (!text) {
    log::warn("vireo::server::env",
              fmt::format("found {} while walking up but could not read it: {} — no variables applied",
                          common::text::display_path(path), text.error()));
    return;
  }
  apply_env_text(*text);
}

}  // namespace vireo::server::env
