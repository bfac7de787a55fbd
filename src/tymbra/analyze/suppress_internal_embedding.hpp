#pragma once

namespace tymbra::analyze {

struct AnalysisConfig;
struct TrackAnalysis;

// Makes absent the descriptors that were computed only as inputs of the embedding, a model or
// the aggression evidence: every spectral mean, chord, dissonance, energy, danceability, key
// and valence member whose feature `config` does not emit. The key stays while valence is
// emitted.
void suppress_internal_embedding_components(TrackAnalysis& analysis, const AnalysisConfig& config);

}  // namespace tymbra::analyze
