/*
 * Builds a boot failure's message chain by value: the builder calls return a fresh chain and leave
 * the one they are called on unchanged.
 */
#include "ombrel_mcp/boot/boot_error.hpp"

#include <utility>

#include <fmt/format.h>

namespace ombrel_mcp::boot {

BootError BootError::msg(std::string text) {
  BootError error;
  error.levels_.push_back(std::move(text));
  return error;
}

// Puts the new text in front, so msg("b").context("a") renders as "a: b".
BootError BootError::context(std::string text) const {
  BootError error;
  error.levels_.reserve(levels_.size() + 1);
  error.levels_.push_back(std::move(text));
  error.levels_.insert(error.levels_.end(), levels_.begin(), levels_.end());
  return error;
}

BootError BootError::caused_by(std::error_code code) const {
  BootError error = *this;
  error.levels_.push_back(code.message());
  return error;
}

std::string BootError::render() const { return fmt::format("{}", fmt::join(levels_, ": ")); }

}  // namespace ombrel_mcp::boot
