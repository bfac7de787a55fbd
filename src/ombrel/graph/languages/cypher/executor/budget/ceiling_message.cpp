#include "ombrel/graph/languages/cypher/executor/budget/ceiling_message.hpp"

#include <fmt/format.h>

namespace ombrel::graph::languages::cypher::executor::budget {

std::string ceiling_message(std::uint64_t count, std::string_view kind, std::string_view label, std::uint64_t limit) {
  return fmt::format(
      "Query materialized {} {} while executing {}, exceeding the safety ceiling of {} {} that applies when no "
      "max_work_units is set. Add a LIMIT clause, or set an explicit max_work_units (per query: "
      "max_work_units=\u2026; per graph or session: set_default_max_work_units(\u2026)) to choose your own ceiling.",
      count, kind, label, limit, kind);
}

}  // namespace ombrel::graph::languages::cypher::executor::budget
