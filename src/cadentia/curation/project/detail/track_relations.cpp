#include "cadentia/curation/project/detail/track_relations.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "cadentia/curation/project/project_tracks.hpp"
#include "cadentia/curation/project/value_rules.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"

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
constexpr InternedKey kTrackNode = InternedKey::from_name("Track");
constexpr InternedKey kArtist = InternedKey::from_name("Artist");
constexpr InternedKey kId = InternedKey::from_name("id");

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

bool is_list(Kind kind) { return kind == Kind::kGenre || kind == Kind::kStyle || kind == Kind::kDecade; }

// Key text to its number, in the order first met.
using KeyIds = std::unordered_map<std::string, std::uint32_t>;

// The texts of `ids` in byte order, and by old number each text's new number.
std::pair<std::vector<std::string>, std::vector<std::uint32_t>> in_byte_order(KeyIds& ids) {
  std::vector<std::pair<std::string, std::uint32_t>> keys;
  keys.reserve(ids.size());
  while (!ids.empty()) {
    auto node = ids.extract(ids.begin());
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
  return {std::move(texts), std::move(renumbered)};
}

// Kind first; list keys ascending, artist and version links in edge order.
bool goes_before(const Link& a, const Link& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  return is_list(a.kind) && a.key < b.key;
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
  // `edges` is the number of edges to be added, a guess at the number of links.
  Gatherer(const DirGraph& graph, std::span<const std::uint32_t> tracks, std::size_t edges)
      : graph_(graph), places_(tracks.size()) {
    links_.reserve(edges);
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

  // Numbers the list keys in byte order, so that a track's lists sort as their numbers do. Only
  // the smallest of a track's artist keys is wanted, so the single keys keep their numbers.
  TrackRelations finish() && {
    auto [list_texts, list_numbers] = in_byte_order(list_ids_);
    for (Link& link : links_) {
      if (is_list(link.kind)) link.key = list_numbers[link.key];
    }
    return TrackRelations(std::move(list_texts), std::move(single_texts_), std::move(links_), places_);
  }

 private:
  // The source's place when it is a listed node of type Track, else kNone; each listed node's
  // type is looked up once.
  std::uint32_t track_place(std::uint32_t source) {
    if (source >= place_of_.size() || place_of_[source] == kNone) return kNone;
    const std::uint32_t place = place_of_[source];
    if (!checked_[place]) {
      checked_[place] = true;
      if (graph_.backend.node_type_of(source) != kTrackNode) place_of_[source] = kNone;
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
    std::optional<std::string> id = id_of(*view, target);
    if (!id.has_value()) return {};
    switch (relation) {
      case Kind::kStyle: {
        const auto name =
            string_rule(ombrel::graph::languages::cypher::executor::resolve_node_property(*view, "name", graph_));
        return {list_key(group_key(*id)), name.has_value() ? list_key(group_key(*name)) : kNone};
      }
      case Kind::kVersion: return {single_key(std::move(*id))};
      case Kind::kArtist: {
        if (view->node().node_type != kArtist) return {};
        const auto mbid = prop_string(*view, graph_);
        if (!mbid.has_value()) return {};
        std::string key = group_key(*mbid);
        return {key.empty() ? kNone : single_key(std::move(key))};
      }
      default: return {list_key(group_key(*id))};
    }
  }

  // The target's id by the string rule. A disk graph reads ids from its id store; the other
  // storages lend the view's own, which spares building a Value for each target.
  std::optional<std::string> id_of(const ombrel::graph::storage::NodeView& view, std::uint32_t target) const {
    if (graph_.backend.disk() != nullptr) {
      const auto id = graph_.backend.get_node_id(target);
      return id.has_value() ? string_rule(*id) : std::nullopt;
    }
    const auto field = view.resolved_field_str({}, "id", kId);  // the id reads without a type name
    if (const auto* borrowed = std::get_if<ombrel::graph::storage::StrBorrowed>(&field)) {
      return string_rule(borrowed->text);
    }
    if (const auto* owned = std::get_if<ombrel::graph::storage::StrOwned>(&field)) return string_rule(owned->text);
    return std::nullopt;
  }

  // The number of the genre, style or decade key `text`: equal texts share one, so that a
  // track's lists drop repeats.
  std::uint32_t list_key(std::string text) {
    return list_ids_.try_emplace(std::move(text), static_cast<std::uint32_t>(list_ids_.size())).first->second;
  }

  // A number of its own for the artist or song key `text`. Each target's key is made once, and
  // equal texts need not share a number: a track's artist is picked by comparing texts.
  std::uint32_t single_key(std::string text) {
    single_texts_.push_back(std::move(text));
    return static_cast<std::uint32_t>(single_texts_.size() - 1);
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
  KeyIds list_ids_;                        // genre, style and decade keys
  std::vector<std::string> single_texts_;  // artist and song keys, by number
  std::vector<Link> links_;
  std::size_t places_;
};

}  // namespace

TrackRelations TrackRelations::gather(const DirGraph& graph, std::span<const std::uint32_t> tracks) {
  const auto edges = graph.backend.edge_endpoint_keys();
  Gatherer gatherer(graph, tracks, edges.size());
  for (const auto& [source, target, type] : edges) {
    if (const auto relation = relation_of(type)) gatherer.add(source, target, *relation);
  }
  return std::move(gatherer).finish();
}

// Groups the links by place, keeping edge order, and orders each group; the lists of every
// place become views in the shared store, the single links stay as links.
TrackRelations::TrackRelations(std::vector<std::string> list_texts, std::vector<std::string> single_texts,
                               std::vector<Link> links, std::size_t places)
    : lists_(std::make_shared<KeyStore>(KeyStore{std::move(list_texts), {}})),
      texts_(std::make_shared<std::vector<std::string>>(std::move(single_texts))),
      links_left_(texts_->size(), 0) {
  std::vector<std::uint32_t> group_begin(places + 1, 0);
  for (const Link& link : links) ++group_begin[link.place + 1];
  std::partial_sum(group_begin.begin(), group_begin.end(), group_begin.begin());
  std::vector<Link> grouped(links.size());
  std::vector<std::uint32_t> next(group_begin.begin(), group_begin.end() - 1);
  for (const Link& link : links) grouped[next[link.place]++] = link;
  lists_->views.reserve(links.size());
  list_begin_.reserve(places * kListKinds + 1);
  begin_.reserve(places + 1);
  for (std::size_t place = 0; place < places; ++place) {
    const auto group = std::span(grouped).subspan(group_begin[place], group_begin[place + 1] - group_begin[place]);
    sort_group(group);
    take_lists(group);
  }
  list_begin_.push_back(static_cast<std::uint32_t>(lists_->views.size()));
  begin_.push_back(static_cast<std::uint32_t>(links_.size()));
}

// Appends one place's lists to the store, repeats dropped, and keeps its single links.
void TrackRelations::take_lists(std::span<const Link> group) {
  std::size_t at = 0;
  for (std::size_t kind = 0; kind < kListKinds; ++kind) {
    list_begin_.push_back(static_cast<std::uint32_t>(lists_->views.size()));
    for (std::uint32_t last = kNone; at < group.size() && static_cast<std::size_t>(group[at].kind) == kind; ++at) {
      if (group[at].key != last) lists_->views.emplace_back(lists_->texts[group[at].key]);
      last = group[at].key;
    }
  }
  begin_.push_back(static_cast<std::uint32_t>(links_.size()));
  for (; at < group.size(); ++at) {
    links_.push_back(group[at]);
    ++links_left_[group[at].key];
  }
}

void TrackRelations::fill(std::size_t place, TrackCandidate& candidate) {
  const std::span<const std::string_view> views = lists_->views;
  KeyList* const lists[kListKinds] = {&candidate.genres, &candidate.styles, &candidate.decades};
  for (std::size_t kind = 0; kind < kListKinds; ++kind) {
    const std::uint32_t first = list_begin_[place * kListKinds + kind];
    const std::uint32_t last = list_begin_[place * kListKinds + kind + 1];
    if (first != last) *lists[kind] = KeyList(lists_, views.subspan(first, last - first));
  }
  const std::span<const Link> links(links_.data() + begin_[place], links_.data() + begin_[place + 1]);
  for (std::size_t first = 0; first < links.size();) {
    std::size_t last = first;
    while (last < links.size() && links[last].kind == links[first].kind) ++last;
    const auto run = links.subspan(first, last - first);
    // Counted off a run at a time, so that a run's own key is moved out only once it is done.
    for (const Link& link : run) --links_left_[link.key];
    if (run.front().kind == Kind::kArtist) candidate.artist_key = text_of(smallest_text(run));
    if (run.front().kind == Kind::kVersion) candidate.song_key = SharedText(texts_, (*texts_)[run.back().key]);
    first = last;
  }
}

// The key of `run` whose text is smallest in byte order. No text of the run has been moved out:
// its own links were still to be filled.
std::uint32_t TrackRelations::smallest_text(std::span<const Link> run) const {
  const auto smallest = std::ranges::min_element(run, {}, [&](const Link& link) -> const std::string& {
    return (*texts_)[link.key];
  });
  return smallest->key;
}

// The artist key's text, moved out once no place still to be filled links to it.
std::string TrackRelations::text_of(std::uint32_t key) {
  std::string& text = (*texts_)[key];
  return links_left_[key] == 0 ? std::move(text) : text;
}

}  // namespace cadentia::curation::project::detail
