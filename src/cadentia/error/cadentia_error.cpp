/*
 * Turns the error variant into text and builds its I/O kind. message and debug each visit the
 * variant with one lambda per kind, so a kind without a lambda does not compile. An Io pairs an
 * error code with a detail text, and both forms use the detail in place of the code's text
 * whenever it is not empty.
 */
#include "cadentia/error/cadentia_error.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "common/overloaded.hpp"
#include "common/text/debug_text.hpp"
#include "common/text/display_path.hpp"

namespace cadentia::error {
namespace {

using common::text::debug_quoted;

// Without a detail, code 2 gives Os { code: 2, message: ... }; the doubled braces in the format
// strings print as single ones.
std::string io_debug(const Io& e) {
  if (!e.detail.empty()) return fmt::format("Custom {{ error: {} }}", debug_quoted(e.detail));
  return fmt::format("Os {{ code: {}, message: {} }}", e.code.value(), debug_quoted(e.code.message()));
}

}  // namespace

std::string Io::text() const { return detail.empty() ? code.message() : detail; }

std::string CadentiaError::message() const {
  return std::visit(
      common::Overloaded{
          [](const Io& e) { return fmt::format("io error: {}", e.text()); },
          [](const tymbra::error::TymbraError& e) { return fmt::format("audio analysis error: {}", e.message()); },
          [](const Graph& e) { return fmt::format("graph error: {}", e.text); },
          [](const Cache& e) { return fmt::format("cache error: {}", e.text); },
          [](const Playlist& e) { return fmt::format("playlist error: {}", e.text); },
          [](const Enrich& e) { return fmt::format("enrich error: {}", e.text); },
          [](const Config& e) { return fmt::format("config error: {}", e.text); },
      },
      kind_);
}

std::string CadentiaError::debug() const {
  return std::visit(common::Overloaded{
                        [](const Io& e) { return fmt::format("Io({})", io_debug(e)); },
                        [](const tymbra::error::TymbraError& e) { return fmt::format("Audio({})", e.debug()); },
                        [](const Graph& e) { return fmt::format("Graph({})", debug_quoted(e.text)); },
                        [](const Cache& e) { return fmt::format("Cache({})", debug_quoted(e.text)); },
                        [](const Playlist& e) { return fmt::format("Playlist({})", debug_quoted(e.text)); },
                        [](const Enrich& e) { return fmt::format("Enrich({})", debug_quoted(e.text)); },
                        [](const Config& e) { return fmt::format("Config({})", debug_quoted(e.text)); },
                    },
                    kind_);
}

// The pointer refers into this object's own variant, so it must not be used after the error is
// destroyed or assigned to.
const std::error_code* CadentiaError::io_source() const {
  const auto* io = std::get_if<Io>(&kind_);
  return io != nullptr ? &io->code : nullptr;
}

const tymbra::error::TymbraError* CadentiaError::audio_source() const {
  return std::get_if<tymbra::error::TymbraError>(&kind_);
}

CadentiaError io_error(std::error_code code) { return CadentiaError{Io{code, {}}}; }
// Must run before any other call that may change errno.
CadentiaError last_io_error() { return io_error({errno, std::system_category()}); }

CadentiaError path_io_error(std::string_view doing, const std::filesystem::path& path, std::error_code code,
                            std::string_view reason) {
  // A given reason replaces only the words after the colon; the code is still stored, so io_source
  // reports it. Doing "open" on /m with reason "busy" gives "cannot open /m: busy".
  const std::string because = reason.empty() ? code.message() : std::string(reason);
  return CadentiaError{Io{code, fmt::format("cannot {} {}: {}", doing, common::text::display_path(path), because)}};
}

}  // namespace cadentia::error
