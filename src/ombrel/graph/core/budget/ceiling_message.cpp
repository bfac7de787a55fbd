/*
 * Fills the five holes of the ceiling template in order, so `kind` goes in twice: after the count
 * and after the limit.
 */
#include "ombrel/graph/core/budget/ceiling_message.hpp"

#include <fmt/format.h>

namespace ombrel::graph::core::budget {

std::string ceiling_message(std::uint64_t count, std::string_view kind, std::string_view label, std::uint64_t limit) {
  return fmt::format(kCeilingTemplate, count, kind, label, limit, kind);
}

}  // namespace ombrel::graph::core::budget
