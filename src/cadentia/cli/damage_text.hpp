#pragma once
#include <string>

#include "tymbra/core/audio/decode_damage.hpp"

namespace cadentia::cli {

// Each kind of damage a file's decoding met, with its count, as the scan report and the status
// name it: "3 damaged frame(s) skipped; cut short, 8.47 s of 8.52 s decoded".
std::string damage_text(const tymbra::core::audio::DecodeDamage& damage);

}  // namespace cadentia::cli
