#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tymbra::analyze {
struct TrackAnalysis;
}

namespace tymbra::similarity {

// Number of values of a similarity embedding and the version of their layout.
inline constexpr std::size_t kEmbeddingSize = 48;
inline constexpr std::uint32_t kEmbeddingVersion = 2;

// Distance weight of each component, in component order; they add up to 37.1.
inline constexpr std::array<float, kEmbeddingSize> SIMILARITY_WEIGHTS = {
    0.4f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.8f, 0.8f, 0.8f, 0.6f, 0.6f, 0.6f, 0.6f,  // MFCC 0..12
    0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f,        // chroma
    0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f,                                            // contrast
    1.0f, 0.8f, 0.8f, 0.8f,                                                        // centroid..flatness
    2.0f, 1.0f, 1.0f, 0.6f, 0.3f, 0.6f, 0.6f, 0.6f,                                // rhythm, loudness, harmony
    1.0f, 1.0f, 0.5f, 1.0f, 0.7f};                                                 // key, mode, energy, valence

// The 48-value similarity embedding of an analysis, nearly all values in [0, 1], built from
// descriptors already in it (absent ones take neutral values). Never fails.
std::vector<float> embed(const analyze::TrackAnalysis& analysis);

// Weighted RMS difference of two embeddings in [0, 1], over the first min(len(a), 48) values
// (weighted only when `a` holds exactly 48); non-finite values count as 0; 1 when `a` is
// empty. `b` must hold at least as many values as are compared.
float distance(std::span<const float> a, std::span<const float> b);

}  // namespace tymbra::similarity
