#include "cadentia/enrich/lookups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cadentia/enrich/answer_readers.hpp"
#include "cadentia/enrich/detail/text.hpp"
#include "cadentia/enrich/lastfm_api.hpp"
#include "common/json/value.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::enrich {
namespace {

using common::json::Value;

constexpr std::int64_t kMinTopTagCount = 10;
constexpr std::size_t kMaxSummaryCharacters = 500;

Verdict verdict_of(const ApiAnswer& answer) {
  switch (answer.kind()) {
    case ApiAnswer::Kind::kDocument:
    case ApiAnswer::Kind::kNotFound:
      return Verdict::kDefinite;
    case ApiAnswer::Kind::kUnavailable:
      return Verdict::kRetryLater;
    case ApiAnswer::Kind::kKeyRejected:
      return Verdict::kKeyRejected;
    case ApiAnswer::Kind::kUnreachable:
      return Verdict::kUnreachable;
  }
  return Verdict::kRetryLater;
}

ApiAnswer ask(LastfmApi& api, std::string_view method, std::vector<ApiParam> params) {
  return api.call(method, params);
}

// Takes the main answer's verdict; true when the entry may be filled from it.
template <class Entry>
bool main_answer_settles(const ApiAnswer& answer, Lookup<Entry>& lookup) {
  lookup.verdict = verdict_of(answer);
  if (lookup.verdict == Verdict::kUnreachable) lookup.unreachable_reason = answer.reason();
  return lookup.verdict == Verdict::kDefinite;
}

// A document of the second request, or null pointer: its failure keeps the entry as the main
// request left it. Only a refused key changes the verdict.
template <class Entry>
const Value* second_document(const ApiAnswer& answer, Lookup<Entry>& lookup) {
  if (answer.kind() == ApiAnswer::Kind::kKeyRejected) lookup.verdict = Verdict::kKeyRejected;
  return answer.document();
}

// The member `wrapper` of a main answer's document (of any JSON kind: one that is not an object
// fills nothing), or null pointer after marking the entry failed.
template <class Entry>
const Value* main_object(const ApiAnswer& answer, std::string_view method, std::string_view wrapper, Entry& entry) {
  const Value* document = answer.document();
  if (const Value* object = member(document, wrapper); object != nullptr) return object;
  entry.failed = true;
  entry.reason = document == nullptr ? fmt::format("{} returned no data", method)
                                     : fmt::format("{} returned no `{}`", method, wrapper);
  return nullptr;
}

void fill_artist(ArtistEnrich& entry, const Value* a) {
  entry.url = text_of(member(a, "url"));
  entry.mbid = text_of(member(a, "mbid"));
  entry.listeners = opt_int(member(member(a, "stats"), "listeners"));
  entry.playcount = opt_int(member(member(a, "stats"), "playcount"));
  if (auto name = text_of(member(a, "name"));
      name && detail::lower_unicode(*name) != detail::lower_unicode(common::text::trim_unicode(entry.queried_name))) {
    entry.correction = std::move(name);
  }
  entry.tags = tag_names_unfiltered(member(a, "tags"));
  entry.similar = collect_names(member(member(a, "similar"), "artist"));
}

void add_top_tags(ArtistEnrich& entry, const Value* document) {
  if (document == nullptr || document->as_object() == nullptr) return;
  for (auto& [name, count] : tag_pairs(member(document, "toptags"))) {
    if (!count || *count < kMinTopTagCount) continue;
    if (std::find(entry.tags.begin(), entry.tags.end(), name) == entry.tags.end()) entry.tags.push_back(std::move(name));
  }
}

void fill_track_album(TrackEnrich& entry, const Value* album) {
  if (album == nullptr || album->as_object() == nullptr) return;
  entry.album_title = text_of(member(album, "title"));
  if (!entry.album_title) return;
  entry.album_mbid = text_of(member(album, "mbid"));
  entry.album_url = text_of(member(album, "url"));
  entry.album_position = opt_int(member(member(album, "@attr"), "position"));
}

void fill_track(TrackEnrich& entry, const Value* t) {
  entry.mbid = text_of(member(t, "mbid"));
  entry.url = text_of(member(t, "url"));
  entry.lastfm_title = text_of(member(t, "name"));
  if (auto duration = opt_int(member(t, "duration")); duration && *duration > 0) entry.duration_ms = duration;
  entry.listeners = opt_int(member(t, "listeners"));
  entry.playcount = opt_int(member(t, "playcount"));
  entry.lastfm_artist = text_of(member(member(t, "artist"), "name"));
  fill_track_album(entry, member(t, "album"));
  entry.tags = tag_names_unfiltered(member(t, "toptags"));
}

void add_similar_tracks(TrackEnrich& entry, const Value* document) {
  const Value* similar = member(document, "similartracks");
  if (similar == nullptr || similar->as_object() == nullptr) return;
  for (const Value* item : list_items(member(similar, "track"))) {
    if (item->as_object() == nullptr) continue;
    auto artist = text_of(member(member(item, "artist"), "name"));
    auto title = text_of(member(item, "name"));
    if (!artist || !title) continue;
    entry.similar.push_back(SimilarTrack{std::move(*artist), std::move(*title), match_weight_of(member(item, "match"))});
  }
}

std::optional<std::string> wiki_summary(const Value* wiki) {
  const Value* summary = member(wiki, "summary");
  const std::string* text = summary != nullptr ? summary->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  const std::string_view before_markup = std::string_view(*text).substr(0, text->find('<'));
  const std::string_view trimmed = common::text::trim_unicode(before_markup);
  if (trimmed.empty()) return std::nullopt;
  return std::string(detail::first_characters(trimmed, kMaxSummaryCharacters));
}

void fill_album(AlbumEnrich& entry, const Value* b) {
  entry.mbid = text_of(member(b, "mbid"));
  entry.url = text_of(member(b, "url"));
  entry.listeners = opt_int(member(b, "listeners"));
  entry.playcount = opt_int(member(b, "playcount"));
  entry.tags = tag_names_unfiltered(member(b, "tags"));
  entry.wiki_summary = wiki_summary(member(b, "wiki"));
}

}  // namespace

Lookup<ArtistEnrich> fetch_artist(LastfmApi& api, std::string_view artist) {
  Lookup<ArtistEnrich> lookup;
  lookup.entry.queried_name = std::string(artist);
  const ApiAnswer info = ask(api, "artist.getInfo", {{"artist", std::string(artist)}});
  if (!main_answer_settles(info, lookup)) return lookup;
  if (const Value* a = main_object(info, "artist.getInfo", "artist", lookup.entry)) fill_artist(lookup.entry, a);
  const ApiAnswer top = ask(api, "artist.getTopTags", {{"artist", std::string(artist)}});
  add_top_tags(lookup.entry, second_document(top, lookup));
  return lookup;
}

Lookup<TrackEnrich> fetch_track(LastfmApi& api, std::string_view artist, std::string_view title) {
  Lookup<TrackEnrich> lookup;
  const ApiAnswer info = ask(api, "track.getInfo", {{"artist", std::string(artist)}, {"track", std::string(title)}});
  if (!main_answer_settles(info, lookup)) return lookup;
  if (const Value* t = main_object(info, "track.getInfo", "track", lookup.entry)) fill_track(lookup.entry, t);
  const ApiAnswer similar = ask(api, "track.getSimilar",
                                {{"artist", std::string(artist)}, {"track", std::string(title)}, {"limit", "10"}});
  add_similar_tracks(lookup.entry, second_document(similar, lookup));
  return lookup;
}

Lookup<AlbumEnrich> fetch_album(LastfmApi& api, std::string_view artist, std::string_view album) {
  Lookup<AlbumEnrich> lookup;
  const ApiAnswer info = ask(api, "album.getInfo", {{"artist", std::string(artist)}, {"album", std::string(album)}});
  if (!main_answer_settles(info, lookup)) return lookup;
  if (const Value* b = main_object(info, "album.getInfo", "album", lookup.entry)) fill_album(lookup.entry, b);
  return lookup;
}

}  // namespace cadentia::enrich
