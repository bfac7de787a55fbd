#pragma once
// The result of a curation run. It is only written: common::json::encode gives the compact and
// the indented text, to_json_value (json_value_form.hpp) the value form. The playlist store
// reads back its brief, policy, audit and explanation with their own readers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cadentia/curation/types/playlist_audit.hpp"
#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_explanation.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::types {

struct CuratedPlaylist {
  bool exportable = false;  // as many tracks as asked for, and the audit passed
  std::vector<std::string> track_ids{};  // content hashes in playlist order
  // The Library node's fingerprint of the build inputs; absent (and left out of every form)
  // when the graph records none.
  std::optional<std::string> build_input_fingerprint{};
  PlaylistBrief brief;
  PlaylistPolicy policy;
  PlaylistAudit audit;
  PlaylistExplanation explanation;
  std::uint64_t repair_attempts = 0;
  bool operator==(const CuratedPlaylist&) const = default;
};

// Every member in declaration order; `brief` and `policy` in their own form and this layout.
void write_value(common::json::Writer& out, const CuratedPlaylist& v);

}  // namespace cadentia::curation::types
