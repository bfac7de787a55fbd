/*
 * Parses directive text into a list kept in written order, then judges each event against that
 * list. Parsing is all or nothing, and from_variable replaces a rejected text with a filter that
 * is known to parse. The order matters later, because enabled uses it to settle ties.
 */
#include "vireo/server/runtime/log_filter.hpp"

#include <array>
#include <utility>

#include "common/text/utf8.hpp"

namespace vireo::server::runtime {
namespace {

using log::Level;

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The number of the level named by `text` (`off` for "off"), or none.
std::optional<int> parse_level(std::string_view text, int off) {
  static constexpr std::array<std::pair<std::string_view, Level>, 5> kNames{{
      {"trace", Level::kTrace}, {"debug", Level::kDebug}, {"info", Level::kInfo},
      {"warn", Level::kWarn}, {"error", Level::kError}}};
  if (equals_ascii_nocase(text, "off")) return off;
  for (const auto& [name, level] : kNames) {
    if (equals_ascii_nocase(text, name)) return static_cast<int>(level);
  }
  return std::nullopt;
}

// Whether `target` is `path` or lies below it in the module tree.
bool covers(std::string_view path, std::string_view target) {
  if (path.empty()) return true;
  if (!target.starts_with(path)) return false;
  // The "::" test keeps matches on module borders: "vireo::log" covers "vireo::log::emit" but not
  // "vireo::logger".
  return target.size() == path.size() || target.substr(path.size()).starts_with("::");
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto piece = common::text::trim_unicode(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // Blank pieces are skipped, so "info,,vireo=debug," parses as two directives.
    if (piece.empty()) continue;
    // Only the whole piece was trimmed, so blanks around '=' remain: "vireo = info" fails on the
    // level " info".
    const auto equals = piece.find('=');
    const auto target = equals == std::string_view::npos ? std::string_view{} : piece.substr(0, equals);
    const auto level = parse_level(equals == std::string_view::npos ? piece : piece.substr(equals + 1), kOff);
    // One bad directive rejects the whole text, and "=info" is refused although a bare "info" is
    // fine.
    if (!level || (equals != std::string_view::npos && target.empty())) return std::nullopt;
    filter.directives_.push_back({std::string(target), *level});
  }
  return filter;
}

LogFilter LogFilter::from_variable(const char* value) {
  if (value != nullptr && common::text::is_valid_utf8(value)) {
    if (auto parsed = parse(value)) return std::move(*parsed);
  }
  return *parse("info");
}

bool LogFilter::enabled(Level level, std::string_view target) const {
  const Directive* decisive = nullptr;
  for (const auto& directive : directives_) {
    if (!covers(directive.target, target)) continue;
    // With >= the later of two equally long targets wins, so "info,debug" acts as "debug".
    if (decisive == nullptr || directive.target.size() >= decisive->target.size()) decisive = &directive;
  }
  // An event that no directive covers is dropped: "vireo=debug" alone silences targets outside
  // vireo. kOff lies one above kError, so not even an error reaches it.
  return decisive != nullptr && static_cast<int>(level) >= decisive->most;
}

}  // namespace vireo::server::runtime
