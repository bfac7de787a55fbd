#pragma once
// The MCP protocol versions this layer knows and the rule set a version falls under.
#include <array>
#include <cstdint>
#include <string_view>

namespace vireo::protocol {

// Oldest first.
inline constexpr std::array<std::string_view, 5> kKnownVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                   "2025-11-25", "2026-07-28"};
// The first version of the per-request rules; every version not smaller falls under them.
inline constexpr std::string_view kRulesVersion20260728 = "2026-07-28";

// The `_meta` keys of a request that carries its own client state.
inline constexpr std::string_view kMetaProtocolVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";

// The rules a request is handled under.
enum class Rules : std::uint8_t { kEarlier, k20260728 };

// Whether `version` is one of kKnownVersions (exact match).
bool is_known_version(std::string_view version);

// Whether `version` is at least "2026-07-28", comparing byte strings (a shorter string with an
// equal prefix is smaller).
bool under_20260728_rules(std::string_view version);

}  // namespace vireo::protocol
