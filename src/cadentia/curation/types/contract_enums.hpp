#pragma once
// The enums of the curation contract. Each has one table of JSON names, in declaration order:
// the readers, the writers, the schemas and the messages all use these tables.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json/error.hpp"

namespace common::json {
class Reader;
class Writer;
}  // namespace common::json

namespace cadentia::curation::types {

enum class PlaylistPreset : std::uint8_t { kGeneral, kFocus, kParty, kWorkout, kChill, kDiscovery };
// Where a track's value must lie against the reference seeds' baseline.
enum class RelativeDirection : std::uint8_t { kLower, kSimilar, kAny, kHigher };
// The energy shape an order should follow.
enum class PlaylistArc : std::uint8_t { kNone, kFlat, kRise, kFall, kRiseAndFall };
enum class FamiliarityPreference : std::uint8_t { kAvoid, kNeutral, kPrefer };
enum class SeedSimilarityPreference : std::uint8_t { kAvoid, kNeutral, kPrefer };
// How a brief's seeds are used: as required entries, as references, or both.
enum class SeedRole : std::uint8_t { kPinned, kReference, kPinnedAndReference };

inline constexpr std::array<std::string_view, 6> kPlaylistPresetNames = {"general", "focus",   "party",
                                                                         "workout", "chill", "discovery"};
inline constexpr std::array<std::string_view, 6> kPlaylistPresetDisplayNames = {"General", "Focus", "Party",
                                                                                "Workout", "Chill", "Discovery"};
inline constexpr std::array<std::string_view, 4> kRelativeDirectionNames = {"lower", "similar", "any", "higher"};
inline constexpr std::array<std::string_view, 4> kRelativeDirectionDisplayNames = {"Lower", "Similar", "Any",
                                                                                   "Higher"};
inline constexpr std::array<std::string_view, 5> kPlaylistArcNames = {"none", "flat", "rise", "fall",
                                                                      "rise_and_fall"};
inline constexpr std::array<std::string_view, 3> kFamiliarityPreferenceNames = {"avoid", "neutral", "prefer"};
inline constexpr std::array<std::string_view, 3> kSeedSimilarityPreferenceNames = {"avoid", "neutral", "prefer"};
inline constexpr std::array<std::string_view, 3> kSeedRoleNames = {"pinned", "reference", "pinned_and_reference"};

// The JSON name of a value ("rise_and_fall").
inline std::string_view json_name(PlaylistPreset v) { return kPlaylistPresetNames[static_cast<std::size_t>(v)]; }
inline std::string_view json_name(RelativeDirection v) {
  return kRelativeDirectionNames[static_cast<std::size_t>(v)];
}
inline std::string_view json_name(PlaylistArc v) { return kPlaylistArcNames[static_cast<std::size_t>(v)]; }
inline std::string_view json_name(FamiliarityPreference v) {
  return kFamiliarityPreferenceNames[static_cast<std::size_t>(v)];
}
inline std::string_view json_name(SeedSimilarityPreference v) {
  return kSeedSimilarityPreferenceNames[static_cast<std::size_t>(v)];
}
inline std::string_view json_name(SeedRole v) { return kSeedRoleNames[static_cast<std::size_t>(v)]; }

// The preset of exactly this JSON name, letter case included, as the JSON reader takes it; none
// for any other text. The command line reads --preset through it, so that it takes the names
// the MCP tools take.
std::optional<PlaylistPreset> preset_named(std::string_view name);

// The name shown inside messages ("Focus", "Lower").
inline std::string_view display_name(PlaylistPreset v) {
  return kPlaylistPresetDisplayNames[static_cast<std::size_t>(v)];
}
inline std::string_view display_name(RelativeDirection v) {
  return kRelativeDirectionDisplayNames[static_cast<std::size_t>(v)];
}

// Each reads the JSON name, or the one-member object {"name": null}; any other name fails with
// the unknown variant listing the names in declaration order.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, PlaylistPreset& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, RelativeDirection& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, PlaylistArc& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, FamiliarityPreference& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, SeedSimilarityPreference& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, SeedRole& out);
// Each writes the JSON name as a string.
void write_value(common::json::Writer& out, PlaylistPreset v);
void write_value(common::json::Writer& out, RelativeDirection v);
void write_value(common::json::Writer& out, PlaylistArc v);
void write_value(common::json::Writer& out, FamiliarityPreference v);
void write_value(common::json::Writer& out, SeedSimilarityPreference v);
void write_value(common::json::Writer& out, SeedRole v);

}  // namespace cadentia::curation::types
