/*
 * Settles the single policy a request runs under by merging the brief's preset with the given one,
 * building a policy if none came, and then checking version and preset.
 */
#include "cadentia/curation/types/policy_resolution.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

namespace cadentia::curation::types {
namespace {

// PlaylistPolicy::for_preset writes the same number; raising only one of them would make each
// built-in policy fail the check below.
constexpr std::uint32_t kSupportedVersion = 1;

std::unexpected<error::CadentiaError> refuse(std::string text) {
  return std::unexpected(error::CadentiaError{error::Playlist{std::move(text)}});
}

}  // namespace

std::expected<PlaylistPolicy, error::CadentiaError> resolve_policy(const std::optional<PlaylistBrief>& brief,
                                                                    std::optional<PlaylistPreset> preset,
                                                                    std::optional<PlaylistPolicy> policy) {
  if (brief) {
    if (preset && *preset != brief->preset) return refuse("preset does not match the original brief");
    preset = brief->preset;
  }
  if (!policy) policy = PlaylistPolicy::for_preset(preset.value_or(PlaylistPreset::kGeneral));
  if (policy->version != kSupportedVersion) {
    return refuse(fmt::format("unsupported policy version {}; expected {}", policy->version, kSupportedVersion));
  }
  // The general fallback above is not stored in `preset`, so a supplied focus policy passes when
  // neither brief nor preset was given.
  if (preset && policy->preset != *preset) return refuse("resolved policy preset does not match the request");
  return std::move(*policy);
}

}  // namespace cadentia::curation::types
