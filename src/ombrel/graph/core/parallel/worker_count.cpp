/*
 * Settles the query pool's size from the environment, then from the processors the process may
 * use, and falls back to 1, so unusable text or a failed system call still gives a count.
 */
#include "ombrel/graph/core/parallel/worker_count.hpp"

#include <sched.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "common/text/utf8.hpp"

namespace ombrel::graph::core::parallel {
namespace {

// An unsigned decimal: an optional "+", then one or more ASCII digits and nothing else.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  // from_chars accepts no "+", so one is dropped here; "++4" then fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // For "8x" from_chars reports no error and stops at the x, so only the end test refuses it.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::size_t> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the affinity mask, not the machine: pinned to 2 of 16 processors, this gives 2.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  return static_cast<std::size_t>(count);
}

}  // namespace

std::size_t query_worker_count(std::optional<std::string_view> variable, std::optional<std::size_t> processors) {
  if (variable) {
    const auto count = parse_count(common::text::trim_unicode(*variable));
    // No upper limit applies here: 500 is returned as is, and QueryPool::start clamps it to
    // kMaxQueryWorkers.
    if (count && *count > 0) return static_cast<std::size_t>(*count);
  }
  return processors.value_or(1);
}

std::size_t configured_query_worker_count() {
  std::optional<std::string_view> variable;
  if (const char* text = std::getenv("OMBREL_QUERY_THREADS"); text != nullptr && common::text::is_valid_utf8(text)) {
    variable = text;
  }
  return query_worker_count(variable, available_processors());
}

}  // namespace ombrel::graph::core::parallel
