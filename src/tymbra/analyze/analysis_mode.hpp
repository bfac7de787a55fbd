#pragma once
#include <cstdint>
#include <string_view>

namespace tymbra::analyze {

// Decides the optional features of an analysis when no explicit feature list is given.
enum class AnalysisMode : std::uint8_t { kCompact = 0, kPlaylist = 1, kFull = 2 };

// "compact", "playlist" or "full", as the provenance of a result names the mode.
constexpr std::string_view mode_name(AnalysisMode mode) {
  switch (mode) {
    case AnalysisMode::kCompact: return "compact";
    case AnalysisMode::kPlaylist: return "playlist";
    case AnalysisMode::kFull: return "full";
  }
  return "compact";
}

}  // namespace tymbra::analyze
