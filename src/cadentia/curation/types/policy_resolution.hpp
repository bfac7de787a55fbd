#pragma once
#include <expected>
#include <optional>

#include "cadentia/curation/types/contract_enums.hpp"
#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::curation::types {

// The one policy a curation, audit or explanation runs under. The brief's preset is the
// requested one unless `preset` is given, which must then equal it; without a policy, the
// requested preset's (or general's) policy is taken. A policy must be of version 1 and of the
// requested preset, and is returned unchanged. Fails with a Playlist error: "preset does not
// match the original brief", "unsupported policy version {}; expected 1", "resolved policy
// preset does not match the request", checked in that order.
[[nodiscard]] std::expected<PlaylistPolicy, error::CadentiaError> resolve_policy(
    const std::optional<PlaylistBrief>& brief, std::optional<PlaylistPreset> preset,
    std::optional<PlaylistPolicy> policy);

}  // namespace cadentia::curation::types
