#pragma once
// The fallback that fills a playlist with the longest admissible tracks when the greedy choice
// falls short of the brief's minimum duration.
#include <cstddef>
#include <span>

#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/select/diversity_caps.hpp"
#include "cadentia/curation/types/playlist_brief.hpp"

namespace cadentia::curation::select {

// Only when the brief sets a duration that `selection` misses: keeps its first `pinned` tracks,
// then adds the pool's tracks longest first (missing durations as 0, equal ones by hash) within
// the caps until `target_tracks` are chosen. When that choice is full and reaches the duration,
// it replaces `selection` and the result is true; otherwise `selection` is left as it was.
bool duration_first_selection(SelectionBook& selection, std::size_t pinned,
                              std::span<const project::TrackCandidate* const> pool, const DiversityCaps& caps,
                              const types::PlaylistBrief& brief);

}  // namespace cadentia::curation::select
