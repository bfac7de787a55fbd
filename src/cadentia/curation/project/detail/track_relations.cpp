#include "cadentia/curation/project/detail/track_relations.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cadentia/curation/project/project_tracks.hpp"
#include "cadentia/curation/project/value_rules.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/property_resolution.hpp"

namespace cadentia::curation::project::detail {
namespace {

using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::InternedKey;
using Kind = TrackRelations::Kind;
using Link = TrackRelations::Link;

constexpr InternedKey kInGenre = InternedKey::from_name("IN_GENRE");
constexpr InternedKey kInStyle = InternedKey::from_name("IN_STYLE");
constexpr InternedKey kByArtist = InternedKey::from_name("BY_ARTIST");
constexpr InternedKey kVersionOf = InternedKey::from_name("VERSION_OF");
constexpr InternedKey kFromDecade = InternedKey::from_name("FROM_DECADE");
constexpr InternedKey kTrack = InternedKey::from_name("Track");
constexpr InternedKey kArtist = InternedKey::from_name("Artist");

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// None for every other edge type, a key without a registered name among them.
std::optional<Kind> relation_of(InternedKey type) {
  if (type == kInGenre) return Kind::kGenre;
  if (type == kInStyle) return Kind::kStyle;
  if (type == kByArtist) return Kind::kArtist;
  if (type == kVersionOf) return Kind::kVersion;
  if (type == kFromDecade) return Kind::kDecade;
  return std::nullopt;
}

// The keys one target adds through one kind of edge, as key numbers: a genre's or decade's id
// key, a style's id and name keys, an artist's MBID key, a song's id as it is. None at all for
// an artist without an MBID, or when the target's id is not a usable String.
struct Contribution {
  std::uint32_t first = kNone;
  std::uint32_t second = kNone;
};

// Kind first; keys ascending, except that versions keep their edge order, the last one winning.
bool goes_before(const Link& a, const Link& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.kind != Kind::kVersion && a.key < b.key;
}

// A track has a handful of links, so a stable insertion sort in place beats a general sort.
void sort_group(std::span<Link> group) {
  for (std::size_t i = 1; i < group.size(); ++i) {
    const Link link = group[i];
    std::size_t j = i;
    for (; j > 0 && goes_before(link, group[j - 1]); --j) group[j] = group[j - 1];
    group[j] = link;
  }
}

class Gatherer {
 public:
  Gatherer(const DirGraph& graph, std::span<const std::uint32_t> tracks) : graph_(graph), places_(tracks.size()) {
    std::uint32_t bound = 0;
    for (const std::uint32_t node : tracks) bound = std::max(bound, node + 1);
    place_of_.assign(bound, kNone);
    checked_.assign(tracks.size(), false);
    for (std::uint32_t place = 0; place < tracks.size(); ++place) {
      if (place_of_[tracks[place]] == kNone) place_of_[tracks[place]] = place;
    }
  }

  void add(std::uint32_t source, std::uint32_t target, Kind relation) {
    const std::uint32_t place = track_place(source);
    if (place == kNone) return;
    const Contribution made = contribution(target, relation);
    for (const std::uint32_t key : {made.first, made.second}) {
      if (key != kNone) links_.push_back({place, relation, key});
    }
  }

  // Numbers the keys in byte order, so that a track's keys sort as their numbers do.
  TrackRelations finish() && {
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    keys.reserve(ids_.size());
    while (!ids_.empty()) {
      auto node = ids_.extract(ids_.begin());
      keys.emplace_back(std::move(node.key()), node.mapped());
    }
    std::ranges::sort(keys);
    std::vector<std::uint32_t> renumbered(keys.size());
    std::vector<std::string> texts;
    texts.reserve(keys.size());
    for (auto& [text, id] : keys) {
      renumbered[id] = static_cast<std::uint32_t>(texts.size());
      texts.push_back(std::move(text));
    }
    for (Link& link : links_) link.key = renumbered[link.key];
    return TrackRelations(std::move(texts), std::move(links_), places_);
  }

 private:
  // The source's place when it is a listed node of type Track, else kNone; each listed node's
  // type is looked up once.
  std::uint32_t track_place(std::uint32_t source) {
    if (source >= place_of_.size() || place_of_[source] == kNone) return kNone;
    const std::uint32_t place = place_of_[source];
    if (!checked_[place]) {
      checked_[place] = true;
      if (graph_.backend.node_type_of(source) != kTrack) place_of_[source] = kNone;
    }
    return place_of_[source];
  }

  // What `target` adds through `relation`, worked out at its first edge of that kind. A target
  // is reached by one kind or two, so its contributions are a short chain from a slot by node.
  Contribution contribution(std::uint32_t target, Kind relation) {
    if (target >= first_made_.size()) first_made_.resize(std::size_t{target} + 1, kNone);
    for (std::uint32_t at = first_made_[target]; at != kNone; at = made_[at].next) {
      if (made_[at].relation == relation) return made_[at].contribution;
    }
    const Contribution worked_out = contribution_of(target, relation);
    made_.push_back({worked_out, relation, first_made_[target]});
    first_made_[target] = static_cast<std::uint32_t>(made_.size() - 1);
    return worked_out;
  }

  Contribution contribution_of(std::uint32_t target, Kind relation) {
    const auto view = graph_.backend.node_view(target);
    if (!view.has_value()) return {};
    const auto target_id = graph_.backend.get_node_id(target);
    const std::optional<std::string> id = target_id.has_value() ? string_rule(*target_id) : std::nullopt;
    if (!id.has_value()) return {};
    switch (relation) {
      case Kind::kStyle: {
        const auto name =
            string_rule(ombrel::graph::languages::cypher::executor::resolve_node_property(*view, "name", graph_));
        return {key_number(group_key(*id)), name.has_value() ? key_number(group_key(*name)) : kNone};
      }
      case Kind::kVersion: return {key_number(*id)};
      case Kind::kArtist: {
        if (view->node().node_type != kArtist) return {};
        const auto mbid = prop_string(*view, graph_);
        if (!mbid.has_value()) return {};
        std::string key = group_key(*mbid);
        return {key.empty() ? kNone : key_number(std::move(key))};
      }
      default: return {key_number(group_key(*id))};
    }
  }

  std::uint32_t key_number(std::string text) {
    return ids_.try_emplace(std::move(text), static_cast<std::uint32_t>(ids_.size())).first->second;
  }

  const DirGraph& graph_;
  std::vector<std::uint32_t> place_of_;  // by node index: its first place in the type index list
  std::vector<bool> checked_;            // by place: whether the node's type was looked up
  struct Made {
    Contribution contribution;
    Kind relation;
    std::uint32_t next;  // the target's next contribution in made_, or kNone
  };
  std::vector<std::uint32_t> first_made_;  // by node index: its latest contribution in made_
  std::vector<Made> made_;
  std::unordered_map<std::string, std::uint32_t> ids_;     // key text to its number
  std::vector<Link> links_;
  std::size_t places_;
};

}  // namespace

TrackRelations TrackRelations::gather(const DirGraph& graph, std::span<const std::uint32_t> tracks) {
  Gatherer gatherer(graph, tracks);
  for (const auto& [source, target, type] : graph.backend.edge_endpoint_keys()) {
    if (const auto relation = relation_of(type)) gatherer.add(source, target, *relation);
  }
  return std::move(gatherer).finish();
}

// Groups the links by place, keeping edge order, then orders each group.
TrackRelations::TrackRelations(std::vector<std::string> texts, std::vector<Link> links, std::size_t places)
    : texts_(std::move(texts)), links_left_(texts_.size(), 0), links_(links.size()), begin_(places + 1, 0) {
  for (const Link& link : links) {
    ++begin_[link.place + 1];
    ++links_left_[link.key];
  }
  std::partial_sum(begin_.begin(), begin_.end(), begin_.begin());
  std::vector<std::uint32_t> next(begin_.begin(), begin_.end() - 1);
  for (const Link& link : links) links_[next[link.place]++] = link;
  for (std::size_t place = 0; place < places; ++place) {
    sort_group(std::span(links_).subspan(begin_[place], begin_[place + 1] - begin_[place]));
  }
}

void TrackRelations::fill(std::size_t place, TrackCandidate& candidate) {
  const std::span<const Link> links(links_.data() + begin_[place], links_.data() + begin_[place + 1]);
  for (std::size_t first = 0; first < links.size();) {
    std::size_t last = first;
    while (last < links.size() && links[last].kind == links[first].kind) ++last;
    const auto run = links.subspan(first, last - first);
    // Counted off a run at a time: kinds share key texts ("rock" may be a genre and a style).
    for (const Link& link : run) --links_left_[link.key];
    switch (run.front().kind) {
      case Kind::kGenre: candidate.genres = texts_of(run); break;
      case Kind::kStyle: candidate.styles = texts_of(run); break;
      case Kind::kDecade: candidate.decades = texts_of(run); break;
      case Kind::kArtist: candidate.artist_key = text_of(run.front().key); break;
      case Kind::kVersion: candidate.song_key = text_of(run.back().key); break;
    }
    first = last;
  }
}

std::vector<std::string> TrackRelations::texts_of(std::span<const Link> run) {
  std::vector<std::string> out;
  out.reserve(run.size());
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (i == 0 || run[i].key != run[i - 1].key) out.push_back(text_of(run[i].key));
  }
  return out;
}

// The key's text, moved out once no place still to be filled links to it.
std::string TrackRelations::text_of(std::uint32_t key) {
  return links_left_[key] == 0 ? std::move(texts_[key]) : texts_[key];
}

}  // namespace cadentia::curation::project::detail
