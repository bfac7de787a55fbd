/*
 * Clusters tracks into styles by joining those that are similar to each other in both directions,
 * and writes the styles to the graph. Directed edges are first reduced to mutual pairs of track
 * positions; a cut-off is then searched for that keeps the largest cluster within a size cap, and
 * the same union-find step that measured the candidates builds the final clusters. Each cluster of
 * two or more tracks is summed up in a profile, which supplies the node's columns and the base of
 * its name. Tracks are referred to by position until the clusters are built, so the track list
 * must not change in between.
 */
#include "cadentia/graph/styles.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "cadentia/graph/derive.hpp"
#include "cadentia/graph/edges.hpp"
#include "cadentia/graph/normalize.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "tymbra/similarity/embedding.hpp"

namespace cadentia::graph::derive {
namespace {

using ombrel::datatypes::Value;
using tymbra::similarity::kEmbeddingSize;

// Serves both as the lowest score that may become a cut-off and as the cut-off reported when no
// pair reaches it.
constexpr double kMinThreshold = 0.55;
constexpr std::size_t kTopCount = 3;
constexpr std::size_t kExemplars = 5;

// Disjoint sets over the positions 0 to n-1, each starting as its own root with size 1. A size is
// kept up to date only at a root.
class UnionFind {
 public:
  explicit UnionFind(std::size_t n) : parent_(n), size_(n, 1) {
    for (std::size_t i = 0; i < n; ++i) parent_[i] = i;
  }
  std::size_t root(std::size_t x) {
    while (parent_[x] != x) {
      // Points each visited node at its grandparent, which shortens later walks. In the chain 3,
      // 2, 1, 0 a call for 3 links 3 to 1 and returns 0. This is why looking up a root is not
      // const.
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  void unite(std::size_t a, std::size_t b) {
    std::size_t ra = root(a), rb = root(b);
    if (ra == rb) return;
    // The smaller set goes under the larger one, which keeps the trees shallow.
    if (size_[ra] < size_[rb]) std::swap(ra, rb);
    parent_[rb] = ra;
    size_[ra] += size_[rb];
  }

 private:
  std::vector<std::size_t> parent_;
  std::vector<std::size_t> size_;
};

UnionFind united(std::size_t n, const std::vector<IndexedPair>& pairs, double threshold) {
  UnionFind sets(n);
  for (const auto& pair : pairs) {
    // The comparison includes equality, so the pair whose score was chosen as the cut-off is
    // itself joined.
    if (pair.score >= threshold) sets.unite(pair.a, pair.b);
  }
  return sets;
}

std::size_t largest(std::size_t n, const std::vector<IndexedPair>& pairs, double threshold) {
  UnionFind sets = united(n, pairs, threshold);
  std::vector<std::size_t> counts(n, 0);
  std::size_t most = 0;
  // Counts tracks per root and keeps the highest count seen, so no second pass is needed. With no
  // tracks the result is 0.
  for (std::size_t i = 0; i < n; ++i) most = std::max(most, ++counts[sets.root(i)]);
  return most;
}

// Mean of the present values; 0 when none is.
double mean_of(const TrackList& members, std::optional<float> record::AnalysisDto::*field) {
  double sum = 0;
  std::size_t count = 0;
  for (const auto* member : members) {
    // Members without the value are left out of the divisor too: 0.25, absent and 0.75 give 0.5.
    if (const auto value = member->analysis.*field) {
      sum += static_cast<double>(*value);
      ++count;
    }
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

std::string exemplar_title(const record::AnalysisRecord& record) {
  if (record.tags) {
    if (auto title = normalize::trimmed_tag(record.tags->title)) return *title;
  }
  const auto& path = record.source.path;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns a pointer into the record, or null when the embedding is absent or has another length.
// The fixed-size loops in `centroid` rely on that length.
const std::vector<float>* full_embedding(const record::AnalysisRecord& record) {
  const auto& embedding = record.analysis.embedding;
  return embedding && embedding->size() == kEmbeddingSize ? &*embedding : nullptr;
}

std::optional<std::vector<float>> centroid(const TrackList& members) {
  std::array<double, kEmbeddingSize> sums{};
  std::size_t count = 0;
  for (const auto* member : members) {
    const auto* embedding = full_embedding(*member);
    if (!embedding) continue;
    for (std::size_t i = 0; i < kEmbeddingSize; ++i) sums[i] += static_cast<double>((*embedding)[i]);
    ++count;
  }
  // With no usable embedding there is no centre, and `exemplars` then ranks by content hash alone.
  if (count == 0) return std::nullopt;
  std::vector<float> out(kEmbeddingSize);
  for (std::size_t i = 0; i < kEmbeddingSize; ++i) out[i] = static_cast<float>(sums[i] / static_cast<double>(count));
  return out;
}

std::vector<std::string> exemplars(const TrackList& members) {
  const auto center = centroid(members);
  std::vector<std::pair<double, const record::AnalysisRecord*>> ranked;
  for (const auto* member : members) {
    const auto* embedding = full_embedding(*member);
    // A member without a usable embedding gets an infinite distance, so it sorts behind members
    // with a finite one but can still fill a free place.
    const double d = center && embedding ? static_cast<double>(tymbra::similarity::distance(*embedding, *center))
                                         : std::numeric_limits<double>::infinity();
    ranked.emplace_back(d, member);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
    if (x.first < y.first) return true;
    if (y.first < x.first) return false;
    return x.second->source.content_hash < y.second->source.content_hash;
  });
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < ranked.size() && i < kExemplars; ++i) titles.push_back(exemplar_title(*ranked[i].second));
  return titles;
}

std::string base_name(const StyleProfile& p) {
  std::string name(tempo_band(static_cast<float>(p.mean_bpm)));
  // Means strictly between 0.3 and 0.6 add neither word, so the name goes straight from tempo band
  // to genre.
  if (p.mean_acousticness >= 0.6) name += "-acoustic";
  else if (p.mean_acousticness <= 0.3) name += "-electric";
  return name + "-" + (p.top_genres.empty() ? std::string("mixed") : p.top_genres.front());
}

// Mutual pairs as positions, each once from the side whose id sorts first. Both ends of an
// edge are looked up once; the reverse of an edge between records is sought among the edges
// between records, as positions.
std::vector<IndexedPair> mutual_pairs(const std::vector<SimEdge>& similar,
                                      const std::unordered_map<std::string_view, std::size_t>& position) {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  const auto position_of = [&](std::string_view id) {
    const auto found = position.find(id);
    return found == position.end() ? kNone : found->second;
  };
  // Packs a directed edge into one integer with the first position in the upper half, so (2, 5)
  // and (5, 2) differ. Positions must fit in 32 bits for the halves not to overlap.
  const auto key = [](std::size_t a, std::size_t b) { return (static_cast<std::uint64_t>(a) << 32) | b; };
  std::vector<std::pair<std::size_t, std::size_t>> ends;
  ends.reserve(similar.size());
  std::unordered_set<std::uint64_t> directed;
  directed.reserve(similar.size());
  for (const auto& edge : similar) {
    ends.emplace_back(position_of(edge.from_hash), position_of(edge.to_hash));
    // An edge with an end outside the track list is not recorded, so the kNone marker never enters
    // a packed key.
    if (ends.back().first != kNone && ends.back().second != kNone) directed.insert(key(ends.back().first, ends.back().second));
  }
  std::vector<IndexedPair> pairs;
  for (std::size_t i = 0; i < similar.size(); ++i) {
    const auto [a, b] = ends[i];
    // The hash comparison keeps one of the two directions and drops an edge from a track to
    // itself. The reverse edge only has to exist: the score used is that of the kept direction.
    if (a == kNone || b == kNone || !(similar[i].from_hash < similar[i].to_hash) || !directed.contains(key(b, a))) {
      continue;
    }
    pairs.push_back({a, b, similar[i].score});
  }
  return pairs;
}

std::vector<TrackList> clusters(const TrackList& tracks, const std::vector<IndexedPair>& pairs, double threshold) {
  UnionFind sets = united(tracks.size(), pairs, threshold);
  std::map<std::size_t, TrackList> groups;
  // Tracks are added in list order, so the members of a cluster keep the order of `tracks`.
  for (std::size_t i = 0; i < tracks.size(); ++i) groups[sets.root(i)].push_back(tracks[i]);
  std::vector<TrackList> out;
  for (auto& [root, members] : groups) {
    if (members.size() >= 2) out.push_back(std::move(members));
  }
  // Larger clusters come first, and equal sizes are ordered by their first member's hash. This
  // order decides the style ids and which of two equal base names gets the suffix.
  std::stable_sort(out.begin(), out.end(), [](const TrackList& x, const TrackList& y) {
    if (x.size() != y.size()) return x.size() > y.size();
    return x.front()->source.content_hash < y.front()->source.content_hash;
  });
  return out;
}

std::string style_id(std::size_t index, std::size_t width) {
  std::string digits = std::to_string(index);
  // Pads with zeros: index 7 at width 3 gives "style-007". An index longer than the width is
  // written in full.
  return "style-" + std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

std::expected<void, error::CadentiaError> write_styles(DirGraph& graph, const std::vector<TrackList>& groups) {
  std::vector<StyleProfile> profiles;
  for (const auto& members : groups) profiles.push_back(profile(members));
  const auto names = unique_names(profiles);
  // At least three digits, and more once there are 1000 groups, so that all ids of one run have
  // the same length and sort as text in style order.
  const std::size_t width = std::max<std::size_t>(3, std::to_string(groups.size()).size());
  std::vector<std::optional<std::string>> ids, name_cells;
  std::vector<std::optional<double>> bpm, energy, valence, acousticness;
  std::vector<std::optional<std::int64_t>> sizes;
  std::vector<std::optional<std::vector<Value>>> genres, artists, titles;
  std::vector<EdgeSpec> specs;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string id = style_id(i, width);
    for (const auto* member : groups[i]) {
      // Membership is all or nothing, hence the constant 1.0: a track belongs to one cluster at
      // most.
      specs.push_back(edge_prop("Track", member->source.content_hash, "Style", id, "IN_STYLE",
                                {{"membership", Value::float64(1.0)}}));
    }
    const auto& p = profiles[i];
    ids.emplace_back(id);
    name_cells.emplace_back(names[i]);
    bpm.emplace_back(p.mean_bpm);
    energy.emplace_back(p.mean_energy);
    valence.emplace_back(p.mean_valence);
    acousticness.emplace_back(p.mean_acousticness);
    sizes.emplace_back(static_cast<std::int64_t>(p.n_tracks));
    genres.emplace_back(str_list(p.top_genres));
    artists.emplace_back(str_list(p.top_artists));
    titles.emplace_back(str_list(p.exemplar_titles));
  }
  auto added = add_table(graph,
                         {{"unique_id", ColumnType::String, std::move(ids)},
                          {"name", ColumnType::String, std::move(name_cells)},
                          {"mean_bpm", ColumnType::Float64, std::move(bpm)},
                          {"mean_energy", ColumnType::Float64, std::move(energy)},
                          {"mean_valence", ColumnType::Float64, std::move(valence)},
                          {"mean_acousticness", ColumnType::Float64, std::move(acousticness)},
                          {"n_tracks", ColumnType::Int64, std::move(sizes)},
                          {"top_genres", ColumnType::List, std::move(genres)},
                          {"top_artists", ColumnType::List, std::move(artists)},
                          {"exemplar_titles", ColumnType::List, std::move(titles)}},
                         "Style", "unique_id", "name");
  // The relationships refer to the Style nodes by id, so they are added only after the nodes were
  // written.
  if (!added) return added;
  return add_checked(graph, std::move(specs), "IN_STYLE");
}

}  // namespace

std::vector<std::string> top_counts(const std::vector<std::string>& texts, std::size_t k) {
  std::map<std::string, std::size_t> counts;
  for (const auto& text : texts) ++counts[text];
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (auto& [text, count] : counts) ranked.emplace_back(count, text);
  // The map delivered the texts in byte order and a stable sort keeps that order among equal
  // counts. An unstable sort would make ties unpredictable.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ranked.size() && i < k; ++i) out.push_back(std::move(ranked[i].second));
  return out;
}

StyleProfile profile(const TrackList& members) {
  StyleProfile p;
  double bpm = 0;
  std::vector<std::string> genres, artists;
  for (const auto* member : members) {
    // Tempo is read from each member without a presence check, so its mean divides by the full
    // member count, unlike the means from `mean_of`.
    bpm += static_cast<double>(member->analysis.bpm);
    if (auto genre = track_genre_id(*member)) genres.push_back(std::move(*genre));
    artists.push_back(track_artist_id(*member));
  }
  p.n_tracks = members.size();
  p.mean_bpm = members.empty() ? 0.0 : bpm / static_cast<double>(members.size());
  p.mean_energy = mean_of(members, &record::AnalysisDto::energy);
  p.mean_valence = mean_of(members, &record::AnalysisDto::valence);
  p.mean_acousticness = mean_of(members, &record::AnalysisDto::acousticness);
  p.top_genres = top_counts(genres, kTopCount);
  p.top_artists = top_counts(artists, kTopCount);
  p.exemplar_titles = exemplars(members);
  // Has to come last, because the name is built from the mean tempo, the mean acousticness and the
  // top genre set above.
  p.name = base_name(p);
  return p;
}

std::vector<std::string> unique_names(const std::vector<StyleProfile>& profiles) {
  std::map<std::string, std::size_t> seen;
  std::set<std::string> handed_out;
  std::vector<std::string> names;
  for (const auto& p : profiles) {
    const std::size_t before = seen[p.name]++;
    std::string name = p.name;
    // Runs only when the base name was seen before, starting at the number of this occurrence. For
    // the bases "x", "x-2", "x" the third tries "x-2", finds it taken and becomes "x-3".
    for (std::size_t k = before + 1; before > 0; ++k) {
      name = p.name + "-" + std::to_string(k);
      if (!handed_out.contains(name)) break;
    }
    handed_out.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

double choose_threshold(std::size_t n, const std::vector<IndexedPair>& pairs) {
  // The floor of 5 applies to small collections: 20 tracks give 3, raised to 5, while 50 tracks
  // give 7.5, rounded up to 8.
  const std::size_t cap = std::max<std::size_t>(5, static_cast<std::size_t>(std::ceil(0.15 * static_cast<double>(n))));
  std::vector<double> candidates;
  for (const auto& pair : pairs) {
    if (pair.score >= kMinThreshold) candidates.push_back(pair.score);
  }
  if (candidates.empty()) return kMinThreshold;
  // Sorted from strictest to loosest, which the search below depends on; it also puts equal scores
  // side by side for `unique`.
  std::sort(candidates.begin(), candidates.end(), [](double x, double y) {
    return std::strong_order(x, y) == std::strong_ordering::greater;
  });
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  // Establishes that index 0 fits the cap, which the search takes as given for `lo`.
  if (largest(n, pairs, candidates.front()) > cap) return candidates.front();
  std::size_t lo = 0, hi = candidates.size() - 1;
  // Lowering the cut-off only adds pairs, so the largest cluster never shrinks along the list and
  // a binary search is valid. With scores 0.9, 0.8, 0.7, 0.6, largest clusters 2, 4, 6, 9 and a
  // cap of 5, it tries 0.7, then 0.8, and returns 0.8.
  while (lo < hi) {
    // Rounds up, so that `lo = mid` makes progress when the two bounds are neighbours; rounding
    // down would loop forever.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (largest(n, pairs, candidates[mid]) <= cap) lo = mid;
    else hi = mid - 1;
  }
  return candidates[lo];
}

std::expected<StyleResult, error::CadentiaError> add_styles(DirGraph& graph, const TrackList& tracks,
                                                            const std::vector<SimEdge>& similar) {
  if (tracks.empty()) return StyleResult{0, kMinThreshold};
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(tracks.size());
  // The keys are views into the records' hashes, so the records must outlive the map.
  for (std::size_t i = 0; i < tracks.size(); ++i) position.insert_or_assign(tracks[i]->source.content_hash, i);
  const auto pairs = mutual_pairs(similar, position);
  const double threshold = choose_threshold(tracks.size(), pairs);
  const auto groups = clusters(tracks, pairs, threshold);
  // The chosen cut-off is still reported when no cluster formed, and the graph is left untouched.
  if (groups.empty()) return StyleResult{0, threshold};
  if (auto written = write_styles(graph, groups); !written) return std::unexpected(written.error());
  return StyleResult{groups.size(), threshold};
}

}  // namespace cadentia::graph::derive
