#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace ombrel::graph::storage {

enum class Direction : std::uint8_t { Outgoing = 0, Incoming = 1 };

// A point on the monotonic clock past which a count gives up; none means no limit.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
// A count, or the text of why it stopped.
using CountResult = std::expected<std::uint64_t, std::string>;

inline constexpr const char* kQueryTimedOut = "Query timed out";

// True when item `n` of a scan is a clock check (the first, then every 1,048,576th) and the
// deadline has passed.
inline bool deadline_passed(const Deadline& deadline, std::uint64_t n) {
  return deadline.has_value() && (n & 0xFFFFFu) == 0 && std::chrono::steady_clock::now() > *deadline;
}

}  // namespace ombrel::graph::storage
