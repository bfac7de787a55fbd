/*
 * Chooses temporary names beside a target and replaces the target through them, turning a failure
 * into an error that carries the target's path.
 */
#include "cadentia/playlist/detail/temp_file.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <string>

namespace cadentia::playlist::detail {

common::fs::TempNameFn temp_names(const std::filesystem::path& target) {
  // The process id keeps two processes from choosing the same name. For "mix.json" in process 42
  // the names run ".mix.json.tmp.42", ".mix.json.tmp.42.1", and so on.
  std::string base = fmt::format(".{}.tmp.{}", target.filename().native(), ::getpid());
  // The function owns its copy of the base, so it may outlive `target`.
  return [base = std::move(base)](unsigned attempt) {
    return attempt == 0 ? base : fmt::format("{}.{}", base, attempt);
  };
}

std::expected<void, error::CadentiaError> replace_with(const std::filesystem::path& target, std::string_view bytes) {
  auto replaced = common::fs::replace_file(target, bytes, temp_names(target), common::fs::Durability::kDurable);
  if (!replaced) return std::unexpected(error::path_io_error("write", target, replaced.error().code));
  return {};
}

}  // namespace cadentia::playlist::detail
