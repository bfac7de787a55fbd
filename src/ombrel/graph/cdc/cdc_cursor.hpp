#pragma once
// The text form of a change-stream position and its check against a log.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ombrel/graph/cdc/cdc_handoff.hpp"
#include "ombrel/graph/cdc/cdc_log.hpp"

namespace ombrel::graph::cdc {

// "cdc:" then the epoch and the sequence number as 16 lower-case hex digits each, split by ":".
std::string encode_cursor(std::uint64_t epoch, std::uint64_t seq);

// The sequence number to read after, or the message a query reports. `handoff` is the graph's
// own record of the log that ended before this one.
[[nodiscard]] std::expected<std::uint64_t, std::string> decode_cursor(std::string_view text, const CdcStatus& log,
                                                                      const std::optional<CdcHandoff>& handoff);

}  // namespace ombrel::graph::cdc
