#include "cadentia/cli/damage_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

namespace cadentia::cli {
namespace {

// The decoded and declared lengths of a cut, at the fewest decimals (one to three) that tell them
// apart, so that a loss under a twentieth of a second still shows.
std::string cut_text(const tymbra::core::audio::CutShort& cut) {
  std::string decoded, declared;
  for (int decimals = 1; decimals <= 3; ++decimals) {
    decoded = fmt::format("{:.{}f}", cut.decoded_sec, decimals);
    declared = fmt::format("{:.{}f}", cut.declared_sec, decimals);
    if (decoded != declared) break;
  }
  return fmt::format("cut short, {} s of {} s decoded", decoded, declared);
}

}  // namespace

std::string damage_text(const tymbra::core::audio::DecodeDamage& damage) {
  std::vector<std::string> parts;
  if (damage.damaged_frames > 0) parts.push_back(fmt::format("{} damaged frame(s) skipped", damage.damaged_frames));
  if (damage.foreign_frames > 0) {
    parts.push_back(fmt::format("{} frame(s) of another layout, rate or level skipped", damage.foreign_frames));
  }
  if (damage.cut) {
    parts.push_back(cut_text(*damage.cut));
  }
  return fmt::format("{}", fmt::join(parts, "; "));
}

}  // namespace cadentia::cli
