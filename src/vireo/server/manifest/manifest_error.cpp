/*
 * Builds manifest errors, renders them as text and formats the quoted lists that their messages
 * contain. `at` converts the path to display text once, and the three renderings then work only
 * from the two stored strings.
 */
#include "vireo/server/manifest/manifest_error.hpp"

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "common/text/display_path.hpp"

namespace vireo::server::manifest {

using common::text::debug_quoted;

ManifestError ManifestError::at(const std::filesystem::path& path, std::string message) {
  return ManifestError(common::text::display_path(path), std::move(message));
}

std::string ManifestError::display() const { return fmt::format("{}: {}", path_, message_); }

std::string ManifestError::debug() const {
  // The doubled braces are fmt escapes and print as single ones.
  return fmt::format("ManifestError {{ path: {}, message: {} }}", debug_quoted(path_), debug_quoted(message_));
}

std::string ManifestError::debug_multiline() const {
  return fmt::format("ManifestError {{\n    path: {},\n    message: {},\n}}", debug_quoted(path_),
                     debug_quoted(message_));
}

namespace {

// One body serves both overloads of `quoted_list`. No items give "[]"; a and b give ["a", "b"],
// with the separator written before each item but the first.
template <class Text>
std::string quoted_items(std::span<const Text> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(items[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::string quoted_list(std::span<const std::string_view> items) { return quoted_items(items); }
std::string quoted_list(std::span<const std::string> items) { return quoted_items(items); }

}  // namespace vireo::server::manifest
