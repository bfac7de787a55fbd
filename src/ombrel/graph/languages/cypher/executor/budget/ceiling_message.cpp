/*
 * Formats the failure text of a passed safety ceiling; `kind` goes in twice, as the second and the
 * last argument.
 */
#include "ombrel/graph/languages/cypher/executor/budget/ceiling_message.hpp"

#include <fmt/format.h>

namespace ombrel::graph::languages::cypher::executor::budget {

std::string ceiling_message(std::uint64_t count, std::string_view kind, std::string_view label, std::uint64_t limit) {
  return fmt::format(kCeilingTemplate, count, kind, label, limit, kind);
}

}  // namespace ombrel::graph::languages::cypher::executor::budget
