#pragma once
#include <expected>
#include <optional>

#include "tymbra/error/tymbra_error.hpp"
#include "tymbra/perceptual/key.hpp"

namespace tymbra::analyze {
struct AssemblyInputs;
struct TrackAnalysis;
}  // namespace tymbra::analyze

// The groups of the descriptor assembly, called by assemble_descriptors in this order.
namespace tymbra::analyze::detail {

// Tempo curve, metre and beat grid.
void add_rhythm_descriptors(const AssemblyInputs& in, TrackAnalysis& a);
// Chords, dissonance, energy, danceability, valence, acousticness and mood; the key estimate
// when one was needed.
std::optional<perceptual::KeyEstimate> add_tonal_descriptors(AssemblyInputs& in, TrackAnalysis& a);
// Fingerprint, key output, structure, silence, key candidates and the vocal heuristic.
void add_late_descriptors(const AssemblyInputs& in, const std::optional<perceptual::KeyEstimate>& key,
                          TrackAnalysis& a);
// The embedding and the genre and vocalness models' outputs; fails with a model's error.
[[nodiscard]] std::expected<void, error::TymbraError> add_model_outputs(const AssemblyInputs& in, TrackAnalysis& a);

}  // namespace tymbra::analyze::detail
