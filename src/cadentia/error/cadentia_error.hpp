#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "tymbra/error/tymbra_error.hpp"

namespace cadentia::error {

// An operating-system I/O failure. `detail`, when set, replaces the platform's text
// (for failures the platform has no code for, such as "bad file name").
struct Io {
  std::error_code code;
  std::string detail;
  // The platform's text of `code`, or `detail` when set.
  std::string text() const;
};
// The text variants carry a complete message made where the failure was raised.
struct Graph { std::string text; };
struct Cache { std::string text; };
struct Playlist { std::string text; };
struct Enrich { std::string text; };
struct Config { std::string text; };

// The one error type of the application layer. Moved, never shared.
class CadentiaError {
 public:
  using Kind = std::variant<Io, tymbra::error::TymbraError, Graph, Cache, Playlist, Enrich, Config>;
  CadentiaError(Kind kind) : kind_(std::move(kind)) {}  // NOLINT: implicit from any kind
  const Kind& kind() const { return kind_; }
  // The display text, e.g. "cache error: scan state poisoned".
  std::string message() const;
  // The structural form, e.g. `Cache("scan state poisoned")`.
  std::string debug() const;
  // The wrapped cause: the I/O error of Io, the analysis error of Audio; null otherwise.
  const std::error_code* io_source() const;
  const tymbra::error::TymbraError* audio_source() const;

 private:
  Kind kind_;
};

// Wraps an operating-system error code unchanged.
CadentiaError io_error(std::error_code code);
// Wraps the current errno.
CadentiaError last_io_error();
// An Io error that says what was being done to which path: "cannot {doing} {path}: {reason}",
// the path lossily decoded; `reason` is the code's text unless given.
CadentiaError path_io_error(std::string_view doing, const std::filesystem::path& path, std::error_code code,
                            std::string_view reason = {});

}  // namespace cadentia::error
