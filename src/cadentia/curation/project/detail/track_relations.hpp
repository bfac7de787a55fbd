#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cadentia/curation/project/key_list.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}

namespace cadentia::curation::project {
struct TrackCandidate;
}

namespace cadentia::curation::project::detail {

// What the Track nodes' relation edges say about them; lives only during one projection.
// Genres, styles, decades and artists are shared by many tracks, so each target's keys are
// made and held once, and a track keeps links to them. The genre, style and decade lists of all
// tracks sit in one key store that the candidates share.
class TrackRelations {
 public:
  enum class Kind : std::uint8_t { kGenre, kStyle, kDecade, kArtist, kVersion };
  struct Link {
    std::uint32_t place;  // the track's place in the type index list
    Kind kind;
    std::uint32_t key;  // an index into the list texts (genre, style, decade) or the single texts
  };

  // One pass over the graph's edges in ascending edge index: every IN_GENRE, IN_STYLE,
  // BY_ARTIST, VERSION_OF and FROM_DECADE edge from a node of `tracks` whose type is Track to
  // a node whose id is a non-blank String adds to its source's relations; any other edge is
  // skipped. A node listed twice gets its relations at its first place only. The caller holds
  // the graph's query scope.
  static TrackRelations gather(const ombrel::graph::dir_graph::DirGraph& graph,
                               std::span<const std::uint32_t> tracks);

  // Sets the relations of the track at `place` on `candidate`: the song key (the id of its last
  // VERSION_OF target whose id is usable), the style, genre and decade lists (ascending, no
  // repeats) and, when one of its artists has an MBID, the artist key (the smallest); what it
  // lacks stays untouched. Each place is filled once: an artist key text is moved, not copied,
  // into the last place that links to it; a song key is a view into the store of single texts.
  void fill(std::size_t place, TrackCandidate& candidate);

  // `list_texts` (genre, style and decade keys) are in byte order, `single_texts` (artist and
  // song keys) in any order, and `links` point into them by kind; `places` is the number of places.
  TrackRelations(std::vector<std::string> list_texts, std::vector<std::string> single_texts, std::vector<Link> links,
                 std::size_t places);

 private:
  static constexpr std::size_t kListKinds = 3;  // genre, style and decade come first in Kind

  void take_lists(std::span<const Link> group);
  std::uint32_t smallest_text(std::span<const Link> run) const;
  std::string text_of(std::uint32_t key);

  std::shared_ptr<KeyStore> lists_;        // the list texts, and every place's lists as views
  std::vector<std::uint32_t> list_begin_;  // by place and list kind: its first view, then the end
  // The single key texts, shared with the song keys of the candidates; only artist key texts,
  // which no view points to, are moved out.
  std::shared_ptr<std::vector<std::string>> texts_;
  std::vector<std::uint32_t> links_left_;  // by single key: the links not yet filled that point to it
  std::vector<Link> links_;                // artist and version links by place, then kind, then
                                           // edge order
  std::vector<std::uint32_t> begin_;       // the first of those links of each place, then the end
};

}  // namespace cadentia::curation::project::detail
