/*
 * Reduces each track to a key made of its artist id and a cleaned title, then treats tracks with
 * equal keys as versions of one song and picks one canonical track among them. The cleaning is a
 * chain of small string helpers, each fed by the one before, so their order matters. Grouping
 * works by position: tracks, qualities, matches and keys are parallel lists that share one index.
 */
#include "cadentia/graph/song.hpp"

#include <array>
#include <map>
#include <string_view>

#include "cadentia/graph/normalize.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::graph::song {
namespace {

// Compared with lower-cased text from which four-digit words were removed, so entries must be
// lower case. "single version" needs its own entry because a phrase has to begin with the listed
// words.
constexpr std::array<std::string_view, 10> kVersionWords = {
    "live", "remaster", "remastered", "mono", "stereo", "demo", "version", "edit", "single version", "album version",
};

std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string straighten_apostrophes(std::string_view text) {
  std::string out;
  for (const char32_t c : common::text::to_code_points(text)) {
    common::text::append_utf8(out, c == 0x02BC || c == 0x2018 || c == 0x2019 ? U'\'' : c);
  }
  return out;
}

// Drops "(…)" and "[…]" parts; the kinds are not told apart and an unclosed one runs to the end.
std::string drop_brackets(std::string_view text) {
  std::string out;
  std::size_t depth = 0;
  for (const char c : text) {
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      // A stray closing bracket is dropped, and the check keeps the unsigned depth from wrapping
      // below zero, which would swallow the rest of the text.
      if (depth > 0) --depth;
    } else if (depth == 0) {
      out.push_back(c);
    }
  }
  return out;
}

bool all_ascii_digits(std::string_view word) {
  return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

// The returned views point into the argument's text, so the caller must keep that string alive
// while it uses them.
std::vector<std::string_view> words_of(std::string_view collapsed) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at <= collapsed.size();) {
    const auto space = std::min(collapsed.find(' ', at), collapsed.size());
    if (space > at) words.push_back(collapsed.substr(at, space - at));
    at = space + 1;
  }
  return words;
}

bool is_version_suffix(std::string_view suffix) {
  const std::string collapsed = normalize::collapse_ws(suffix);
  if (collapsed.starts_with("take ")) {
    const std::string_view rest = std::string_view(collapsed).substr(5);
    // Just the first word after "take " has to be a number: "take 3 alternate" counts, while "take
    // five" falls through to the word list.
    if (all_ascii_digits(rest.substr(0, rest.find(' ')))) return true;
  }
  std::string phrase;
  for (const auto word : words_of(collapsed)) {
    // Years may stand anywhere: "2011 remaster" and "remaster 2011" both become "remaster". A year
    // alone leaves an empty phrase, which matches nothing, so " - 1999" stays in the title.
    if (word.size() == 4 && all_ascii_digits(word)) continue;
    if (!phrase.empty()) phrase.push_back(' ');
    phrase.append(word);
  }
  for (const auto word : kVersionWords) {
    // The space after the listed word makes "live at the club" match but not "lively".
    if (phrase == word || (phrase.starts_with(word) && phrase.size() > word.size() && phrase[word.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

void strip_version_suffixes(std::string& text) {
  for (;;) {
    // Works from the end, one suffix per round: "song - live - 2011 remaster" becomes "song -
    // live", then "song". The first suffix that is not a version ends the loop.
    const auto dash = text.rfind(" - ");
    if (dash == std::string::npos) return;
    const std::string_view suffix = normalize::trim(std::string_view(text).substr(dash + 3));
    if (suffix.empty() || !is_version_suffix(suffix)) return;
    text.resize(dash);
  }
}

bool is_edge_filler(char32_t c) { return c == '-' || c == '.' || c == '_' || common::text::is_white_space(c); }

std::string trim_edge_fillers(std::string_view text) {
  std::u32string points = common::text::to_code_points(text);
  std::size_t begin = 0;
  std::size_t end = points.size();
  while (begin < end && is_edge_filler(points[begin])) ++begin;
  while (end > begin && is_edge_filler(points[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) common::text::append_utf8(out, points[i]);
  return out;
}

// Whether member `a` is a strictly better canonical choice than `b`.
bool better(std::size_t a, std::size_t b, const TrackList& tracks, const OptionalNumbers& qualities,
            const std::vector<bool>& matches) {
  // The criteria are tried in order, and a later one counts only when the earlier ones tie. A
  // known quality beats an absent one.
  if (matches[a] != matches[b]) return matches[a];
  const auto& qa = qualities[a];
  const auto& qb = qualities[b];
  if (qa.has_value() != qb.has_value()) return qa.has_value();
  if (qa && total_order_key(*qa) != total_order_key(*qb)) return total_order_key(*qa) > total_order_key(*qb);
  return tracks[a]->source.content_hash < tracks[b]->source.content_hash;
}

}  // namespace

std::string normalized_record_title(const record::AnalysisRecord& record) {
  std::optional<std::string> title = record.tags ? normalize::trimmed_tag(record.tags->title) : std::nullopt;
  std::string text = common::text::to_lower(title ? std::string_view(*title) : file_name(record.source.path));
  // Brackets go before whitespace is collapsed, because "stop (live) - remaster" leaves two spaces
  // before the dash. Lower-casing has to come before the version words are compared.
  text = normalize::collapse_ws(drop_brackets(straighten_apostrophes(text)));
  strip_version_suffixes(text);
  return trim_edge_fillers(normalize::collapse_ws(text));
}

std::string version_key(const record::AnalysisRecord& record) {
  const std::optional<std::string> no_artist;
  return normalize::artist_id(record.tags ? record.tags->artist : no_artist) + "|" + normalized_record_title(record);
}

SongGrouping group_songs_by_keys(const TrackList& tracks, const OptionalNumbers& qualities,
                                 const std::vector<bool>& matches, const std::vector<std::string>& keys) {
  // The map's keys are views into `keys`, which must stay unchanged until the groups are built.
  // Its ordering also gives the groups their order.
  std::map<std::string_view, std::vector<std::size_t>> positions;
  for (std::size_t i = 0; i < tracks.size(); ++i) positions[keys[i]].push_back(i);
  SongGrouping out;
  out.canonical.assign(tracks.size(), true);
  for (const auto& [key, members] : positions) {
    // A track alone under its key forms no group and keeps its initial canonical flag of true.
    if (members.size() < 2) continue;
    std::size_t chosen = members.front();
    for (const std::size_t member : members) {
      if (better(member, chosen, tracks, qualities, matches)) chosen = member;
    }
    SongGroup group;
    group.key = std::string(key);
    const auto bar = key.find('|');
    group.artist = std::string(key.substr(0, bar));
    group.title = bar == std::string_view::npos ? std::string() : std::string(key.substr(bar + 1));
    for (const std::size_t member : members) {
      out.canonical[member] = member == chosen;
      group.members.push_back(tracks[member]->source.content_hash);
    }
    group.canonical_hash = tracks[chosen]->source.content_hash;
    out.groups.push_back(std::move(group));
  }
  return out;
}

SongGrouping group_songs(const TrackList& tracks, const OptionalNumbers& qualities, const std::vector<bool>& matches) {
  std::vector<std::string> keys;
  keys.reserve(tracks.size());
  for (const auto* track : tracks) keys.push_back(version_key(*track));
  return group_songs_by_keys(tracks, qualities, matches, keys);
}

}  // namespace cadentia::graph::song
