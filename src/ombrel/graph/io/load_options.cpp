/*
 * Builds the options of a load from two environment variables. Both go through one helper that
 * treats an unset, blank or non-UTF-8 value as absent, so these give the default silently, while a
 * value that is present but not understood gives the default after a warning. The ceiling is
 * counted in MiB outside and in bytes inside, and the options built here carry one in every case.
 */
#include "ombrel/graph/io/load_options.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/memory_size.hpp"
#include "common/text/debug_text.hpp"
#include "common/text/utf8.hpp"

namespace ombrel::graph::io {
namespace {

constexpr std::string_view kDeferVariable = "OMBREL_DEFER_INDEX_REBUILD";
constexpr std::string_view kCeilingVariable = "OMBREL_MAX_LOAD_MB";
constexpr std::uint64_t kMebibyte = 1048576;

// The variable's value trimmed of whitespace; none when unset, not UTF-8 or blank.
std::optional<std::string> trimmed_variable(std::string_view name) {
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr) return std::nullopt;
  std::string_view value(raw);
  if (!common::text::is_valid_utf8(value)) return std::nullopt;
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = value.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  // For " 512 " first is 1 and the last character kept is at 3, so the length is 3. The second
  // search cannot fail, as the return above has ruled out a value of whitespace alone.
  value = value.substr(first, value.find_last_not_of(kSpace) - first + 1);
  return std::string(value);
}

void warn(std::string_view name, std::string_view value, std::string_view expectation) {
  fmt::print(stderr, "ombrel: ignoring {}={} — {}\n", name, common::text::debug_quoted(value), expectation);
}

bool defer_from_environment() {
  auto value = trimmed_variable(kDeferVariable);
  if (!value) return false;
  for (char& c : *value) {
    // Only ASCII letters are folded, whatever the locale, and in place, so a warning shows the
    // value in lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (*value == "1" || *value == "true" || *value == "yes" || *value == "on") return true;
  if (*value == "0" || *value == "false" || *value == "no" || *value == "off") return false;
  warn(kDeferVariable, *value,
       "expected one of 1/true/yes/on or 0/false/no/off; loading with indexes built");
  return false;
}

std::optional<std::uint64_t> ceiling_from_environment() {
  const auto value = trimmed_variable(kCeilingVariable);
  if (!value) return std::nullopt;
  std::string_view digits(*value);
  // from_chars takes no leading plus, so one is dropped: "+512" reads as 512, while "++512" is
  // still refused.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t megabytes = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), megabytes);
  // The end must be reached as well: "512MB" parses as 512 but stops at the M, and is refused.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    warn(kCeilingVariable, *value, "expected a whole number of megabytes; loading under the default ceiling");
    return std::nullopt;
  }
  // Above 17592186044415 MiB the product would wrap to a small ceiling, so it is held at the
  // largest value instead.
  if (megabytes > std::numeric_limits<std::uint64_t>::max() / kMebibyte) return std::numeric_limits<std::uint64_t>::max();
  return megabytes * kMebibyte;
}

}  // namespace

std::uint64_t default_load_ceiling_bytes() { return common::usable_memory_bytes() / 2; }

LoadOptions LoadOptions::from_environment() {
  LoadOptions options;
  options.defer_index_rebuild = defer_from_environment();
  options.max_load_bytes = ceiling_from_environment().value_or(default_load_ceiling_bytes());
  return options;
}

}  // namespace ombrel::graph::io
