#pragma once
// Candidates and policies for the audit and explanation tests, built without a graph.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cadentia/curation/project/album_identity.hpp"
#include "cadentia/curation/project/project_tracks.hpp"
#include "cadentia/curation/types/playlist_audit.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::types {

inline void PrintTo(const AuditIssue& issue, std::ostream* os) {
  *os << fmt::format("{{{} {} \"{}\" [{}]}}", debug_text(issue.severity), issue.code, issue.message,
                     fmt::join(issue.positions, ", "));
}

}  // namespace cadentia::curation::types

namespace cadentia::curation::audit::fixture {

using Ids = std::vector<std::string>;

// A track of energy 0.5 by its own artist and on its own album, lasting 100 seconds.
inline project::TrackCandidate audited(std::string hash, std::string artist = "") {
  project::TrackCandidate c;
  c.content_hash = hash;
  c.energy = 0.5;
  c.artist_key = artist.empty() ? fmt::format("artist {}", hash) : artist;
  c.album_key = fmt::format("album {}", hash);
  c.album_id = project::album_identity(c.album_key, c.artist_key);
  c.duration_sec = 100.0;
  return c;
}

inline project::CandidateMap map_of(std::vector<project::TrackCandidate> tracks) {
  return project::CandidateMap(std::move(tracks));
}

// Caps and shares that a list of distinct tracks meets; everything else as the record's defaults.
inline types::PlaylistPolicy lenient() {
  types::PlaylistPolicy p;
  p.diversity = {100, 100, 100, 0};
  p.audit.max_artist_share = 1.0;
  p.audit.max_album_share = 1.0;
  return p;
}

inline types::AuditIssue error(std::string code, std::string message, std::vector<std::uint64_t> positions = {}) {
  return {types::AuditSeverity::kError, std::move(code), std::move(message), std::move(positions)};
}

}  // namespace cadentia::curation::audit::fixture
