/*
 * Checks how tracks are picked for a playlist under caps per artist, album and song. DiversityCaps
 * derives the caps from policy and target, SelectionBook keeps the chosen tracks with their
 * counts, and within_caps tests a candidate against both. greedy_fill adds the candidate with the
 * best selection_score until the target is met or the caps admit no more, and
 * duration_first_selection may then replace that choice when it plays too short. The last test
 * replays greedy picks with plain scoring to confirm them.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cadentia/curation/project/album_identity.hpp"
#include "cadentia/curation/select/diversity_caps.hpp"
#include "cadentia/curation/select/duration_first.hpp"
#include "cadentia/curation/select/selection_score.hpp"

namespace cadentia::curation::select {
namespace {

using project::Embedding;
using project::TrackCandidate;
using types::PlaylistBrief;
using types::PlaylistPolicy;

TrackCandidate track_of(std::string hash, std::string artist, std::string album = "") {
  TrackCandidate c;
  c.content_hash = std::move(hash);
  c.artist_key = std::move(artist);
  c.album_key = std::move(album);
  // The album identity is built from both keys, so it has to be computed after they are set. Code
  // that changes either key later must compute it again.
  c.album_id = project::album_identity(c.album_key, c.artist_key);
  return c;
}

// The pointers refer to the elements of the vector passed in, which must outlive them and must not
// be resized meanwhile.
std::vector<const TrackCandidate*> pointers_to(const std::vector<TrackCandidate>& tracks) {
  std::vector<const TrackCandidate*> out;
  for (const TrackCandidate& t : tracks) out.push_back(&t);
  return out;
}

std::vector<std::string> hashes_in(const SelectionBook& book) {
  std::vector<std::string> out;
  for (const TrackCandidate* t : book.tracks) out.push_back(t->content_hash);
  return out;
}

// Shares of 1.0 allow one artist or album to fill the whole target, so the share rule lowers a cap
// only when the target is smaller than the cap.
PlaylistPolicy caps_policy(std::uint64_t per_artist, std::uint64_t per_album, std::uint64_t per_song) {
  PlaylistPolicy p;
  p.diversity = {per_artist, per_album, per_song, 0};
  p.audit.max_artist_share = 1.0;
  p.audit.max_album_share = 1.0;
  return p;
}

TEST(Selection, CapsFromSharesAndTargets) {
  struct Case {
    std::uint64_t target;
    double share;
    std::uint64_t expected;
  };
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  // The artist and album caps are the smaller of the policy's cap and share times target, but at
  // least 1. For a target of 20, a share of 0.1 gives 2, while 1.0 gives 20 and the policy's 3
  // wins. Shares of -5.0 and 7.0 act like 0.0 and 1.0. The song cap stays at 4 whatever the share.
  for (const Case& c : {Case{20, 0.1, 2}, {20, 0.0, 1}, {20, 1.0, 3}, {huge, 1.0, 3}, {20, -5.0, 1}, {20, 7.0, 3},
                        {0, 0.5, 1}, {huge, 1e-30, 1}}) {
    SCOPED_TRACE(fmt::format("target {} share {}", c.target, c.share));
    PlaylistPolicy p = caps_policy(3, 3, 4);
    p.audit.max_artist_share = c.share;
    p.audit.max_album_share = c.share;
    EXPECT_EQ(DiversityCaps::of(p, c.target), (DiversityCaps{c.expected, c.expected, 4}));
  }
  // The largest 64-bit integer has no exact double: it rounds up to 2^64, which no longer fits
  // when converted back. The cap must still come out as the full value. With a target of 40, only
  // the song cap stays unbounded.
  PlaylistPolicy unbounded = caps_policy(huge, huge, huge);
  EXPECT_EQ(DiversityCaps::of(unbounded, huge), (DiversityCaps{huge, huge, huge}));
  EXPECT_EQ(DiversityCaps::of(unbounded, 40), (DiversityCaps{40, 40, huge}));
}

TEST(Selection, CapsCountOnlyNonEmptyKeysAndSongsByHash) {
  const DiversityCaps caps{1, 1, 1};
  SelectionBook book;
  // Without keys the track leaves the artist and album counts alone. It still counts as a song,
  // under its hash, because it has no song key.
  const TrackCandidate anonymous = track_of("h1", "", "");
  book.add(anonymous);
  EXPECT_TRUE(book.artists.empty());
  EXPECT_TRUE(book.albums.empty());
  EXPECT_EQ(book.songs.at("h1"), 1u);
  TrackCandidate versioned = track_of("h2", "", "");
  versioned.song_key = "song";
  book.add(versioned);

  struct Case {
    TrackCandidate candidate;
    bool admitted;
  };
  TrackCandidate same_song = track_of("h3", "", "");
  same_song.song_key = "song";
  TrackCandidate song_named_like_a_hash = track_of("h4", "", "");
  // Song keys and the hashes that stand in for them share one set of counts, so a song key "h1"
  // collides with the track whose hash is h1.
  song_named_like_a_hash.song_key = "h1";
  for (const Case& c : {Case{track_of("h5", "", ""), true}, {same_song, false}, {song_named_like_a_hash, false},
                        {track_of("h6", "x", "y"), true}}) {
    SCOPED_TRACE(c.candidate.content_hash);
    EXPECT_EQ(within_caps(c.candidate, caps, book), c.admitted);
  }
  book.add(track_of("h7", "x", "y"));
  EXPECT_FALSE(within_caps(track_of("h8", "x", ""), caps, book));
  EXPECT_TRUE(within_caps(track_of("h9", "", "y"), caps, book)) << "album y without an artist is another album";
  EXPECT_TRUE(within_caps(track_of("h10", "", ""), caps, book));
}

TEST(Selection, AlbumsOfOneNameByTwoArtistsAreCountedApart) {
  // The artist cap of 5 leaves room throughout, so a refusal can only come from the album cap of
  // 1.
  const DiversityCaps caps{5, 1, 5};
  SelectionBook book;
  book.add(track_of("h1", "first band", "greatest hits"));
  EXPECT_FALSE(within_caps(track_of("h2", "first band", "greatest hits"), caps, book));
  EXPECT_TRUE(within_caps(track_of("h3", "second band", "greatest hits"), caps, book));
  book.add(track_of("h3", "second band", "greatest hits"));
  EXPECT_EQ(book.albums.size(), 2u);
  EXPECT_FALSE(within_caps(track_of("h4", "second band", "greatest hits"), caps, book));
}

// The score with every component at its stated value, in the first form.
double plain_score(double fit, double quality, double familiarity, double novelty, double distinct, double duration) {
  // The weights add up to 1. Results are compared with EXPECT_EQ, which wants exactly equal
  // doubles, so even regrouping the terms here or in the scoring code could make a test fail in
  // the last bit.
  return 0.5 * fit + 0.2 * quality + 0.1 * familiarity + 0.1 * novelty + 0.05 * distinct + 0.05 * duration;
}

Embedding embedding_at(float value) { return Embedding(std::vector<float>(48, value)); }

TEST(Selection, ScoreComponents) {
  const PlaylistPolicy policy = caps_policy(5, 5, 5);
  PlaylistBrief brief;
  brief.target_tracks = 4;
  const audit::SeedBaselines none;
  const ScoreInputs inputs{{}, none, brief, policy};
  TrackCandidate bare = track_of("a", "artist", "album");
  // A track with nothing measured gets the neutral 0.5 for each part except novelty, which is 1.0
  // because nothing has been selected yet.
  EXPECT_EQ(selection_score(bare, {}, inputs), plain_score(0.5, 0.5, 0.5, 1.0, 0.5, 0.5));

  PlaylistPolicy targeted = policy;
  targeted.targets.energy = 0.4;
  targeted.targets.aggression = 0.9;
  targeted.targets.familiarity = types::FamiliarityPreference::kAvoid;
  TrackCandidate featured = bare;
  featured.energy = 0.6;
  featured.recording_quality = 2.0;
  featured.popularity = 0.25;
  featured.aggression.status = types::AggressionStatus::kAbstained;  // no usable aggression
  featured.aggression.score = 0.1;
  const ScoreInputs targeted_inputs{{}, none, brief, targeted};
  // Energy 0.6 against a target of 0.4 gives a fit of 0.8, and the abstained aggression does not
  // pull it down despite its score of 0.1. Quality 2.0 is limited to 1.0. Popularity 0.25 becomes
  // 0.75 because familiar tracks are to be avoided.
  EXPECT_EQ(selection_score(featured, {}, targeted_inputs), plain_score(1.0 - (0.6 - 0.4), 1.0, 0.75, 1.0, 0.5, 0.5));

  // Novelty by artist, album and song; distinctness by the nearest embedding.
  TrackCandidate chosen = track_of("b", "artist", "other");
  chosen.embedding = embedding_at(0.0f);
  TrackCandidate candidate = track_of("c", "artist", "album");
  candidate.embedding = embedding_at(0.0f);
  const std::vector<const TrackCandidate*> selection{&chosen};
  // Artist is the one of the three keys that is shared, which leaves a novelty of 2/3. The
  // embeddings are identical, so distinctness is 0.
  EXPECT_EQ(selection_score(candidate, selection, inputs), plain_score(0.5, 0.5, 0.5, 2.0 / 3.0, 0.0, 0.5));

  // The same selected track as a reference seed is ignored by distinctness, not by novelty.
  const std::vector<const TrackCandidate*> seeds{&chosen};
  const audit::SeedBaselines baselines = audit::SeedBaselines::from_tracks(seeds);
  const ScoreInputs with_seed{seeds, baselines, brief, policy};
  // With its only neighbour ignored, distinctness returns to the neutral 0.5. The policy sets no
  // relative target, and the first form applies even though a seed is present.
  EXPECT_EQ(selection_score(candidate, selection, with_seed), plain_score(0.5, 0.5, 0.5, 2.0 / 3.0, 0.5, 0.5));
}

TEST(Selection, DurationAndSeedParts) {
  const PlaylistPolicy policy = caps_policy(5, 5, 5);
  PlaylistBrief brief;
  brief.target_tracks = 3;
  brief.target_duration_sec = 600;
  const audit::SeedBaselines none;
  const ScoreInputs inputs{{}, none, brief, policy};
  TrackCandidate first = track_of("a", "one", "first");
  first.duration_sec = 200.0;
  TrackCandidate candidate = track_of("b", "two", "second");
  candidate.duration_sec = 100.0;
  const std::vector<const TrackCandidate*> selection{&first};
  // 400 seconds still needed over two places: 100 of 200 per place.
  EXPECT_EQ(selection_score(candidate, selection, inputs), plain_score(0.5, 0.5, 0.5, 1.0, 0.5, 0.5));
  candidate.duration_sec = 50.0;
  // 50 of the 200 seconds due per place gives 0.25.
  EXPECT_EQ(selection_score(candidate, selection, inputs), plain_score(0.5, 0.5, 0.5, 1.0, 0.5, 0.25));

  PlaylistPolicy seeded = policy;
  seeded.targets.relative_energy = types::RelativeDirection::kHigher;
  seeded.targets.relative_energy_margin = 0.25;
  // A direction the seed cannot support scores 0 and is still averaged in, so the candidate's own
  // tension of 0.4 changes nothing.
  seeded.targets.relative_tension = types::RelativeDirection::kLower;  // the seed has no tension
  TrackCandidate seed = track_of("s", "seed");
  seed.energy = 0.5;
  const std::vector<const TrackCandidate*> seeds{&seed};
  const audit::SeedBaselines baselines = audit::SeedBaselines::from_tracks(seeds);
  PlaylistBrief plain_brief;
  const ScoreInputs seeded_inputs{seeds, baselines, plain_brief, seeded};
  TrackCandidate lively = track_of("c", "three");
  lively.energy = 0.7;
  lively.tension_index = 0.4;
  // The seed's energy of 0.5 plus the margin of 0.25 asks for 0.75. A track at 0.7 falls short by
  // 0.05 and scores 0.95; averaged with the 0 for tension and weighted by 0.45, this gives
  // 0.21375.
  const double seed_part = 0.45 * (((1.0 - (0.75 - 0.7)) + 0.0) / 2.0);
  EXPECT_EQ(selection_score(lively, {}, seeded_inputs),
            0.3 * 0.5 + seed_part + 0.1 * 0.5 + 0.05 * 0.5 + 0.05 * 1.0 + 0.025 * 0.5 + 0.025 * 0.5);
  // Without reference seeds the first form applies.
  const ScoreInputs no_seeds{{}, baselines, plain_brief, seeded};
  EXPECT_EQ(selection_score(lively, {}, no_seeds), plain_score(0.5, 0.5, 0.5, 1.0, 0.5, 0.5));
}

TEST(Selection, GreedyTiesAndExhaustedCaps) {
  const PlaylistPolicy policy = caps_policy(1, 5, 5);
  PlaylistBrief brief;
  brief.target_tracks = 5;
  const audit::SeedBaselines none;
  const ScoreInputs inputs{{}, none, brief, policy};
  // All four score the same, and the hashes are out of sequence so that a tie settled by pool
  // position would show up.
  const std::vector<TrackCandidate> tracks{track_of("d", "x"), track_of("b", "y"), track_of("c", "x"),
                                           track_of("a", "y")};
  SelectionBook book;
  greedy_fill(pointers_to(tracks), DiversityCaps::of(policy, 5), inputs, book);
  // The lowest hash wins a tie: a is taken and blocks b by artist y, then c is taken and blocks d
  // by artist x. The fill ends with two tracks although five were asked for.
  EXPECT_EQ(hashes_in(book), (std::vector<std::string>{"a", "c"}));
}

TEST(Selection, DurationFirstTakenAndRefused) {
  PlaylistPolicy policy = caps_policy(1, 5, 5);
  std::vector<TrackCandidate> tracks{track_of("p", "pin"), track_of("a", "x"), track_of("b", "x"), track_of("c", "y"),
                                     track_of("d", "z"), track_of("e", "w")};
  const double durations[] = {100, 150, 400, 300, 300, 0};
  for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i].duration_sec = durations[i];
  // The 0 in the table is only a placeholder; this track has no known duration.
  tracks[5].duration_sec.reset();
  // The pinned track p is left out of the pool, since it is in the book from the start.
  const std::vector<const TrackCandidate*> pool{&tracks[1], &tracks[2], &tracks[3], &tracks[4], &tracks[5]};
  const DiversityCaps caps{1, 5, 5};
  // Builds a fresh book for each case, because a successful call rewrites the one it is given. The
  // known durations in it come to 100 + 150 = 250 seconds.
  const auto greedy = [&] {
    SelectionBook book;
    book.add(tracks[0]);
    book.add(tracks[1]);
    book.add(tracks[5]);
    return book;
  };
  struct Case {
    std::optional<std::uint64_t> seconds;
    std::uint64_t target;
    std::vector<std::string> expected;
    bool taken;
  };
  const std::vector<std::string> kept{"p", "a", "e"};
  for (const Case& c : {Case{std::nullopt, 3, kept, false},
                        {250, 3, kept, false},             // the greedy choice already lasts long enough
                        {800, 3, {"p", "b", "c"}, true},   // 100 + 400 + 300, ties broken by hash
                        {801, 3, kept, false},             // the longest admissible fall short
                        {900, 6, kept, false},             // too few fit the artist cap
                        {800, 1, kept, false}}) {          // the pinned seed alone fills the target
    SCOPED_TRACE(fmt::format("{} seconds, {} tracks", c.seconds.value_or(0), c.target));
    PlaylistBrief brief;
    brief.target_tracks = c.target;
    brief.target_duration_sec = c.seconds;
    SelectionBook book = greedy();
    // The 1 says how many tracks at the front of the book are pinned and must stay. When the call
    // returns false, the book must still hold the greedy choice unchanged.
    EXPECT_EQ(duration_first_selection(book, 1, pool, caps, brief), c.taken);
    EXPECT_EQ(hashes_in(book), c.expected);
    if (c.taken) {
      // Track a gave way to b by the same artist, so the count must be 1. A count of 2 would mean
      // that the dropped track was never taken off.
      EXPECT_EQ(book.artists.at("x"), 1u);
    }
  }
}

// Every greedy pick is the best admissible pool member scored from scratch.
TEST(Selection, GreedyMatchesScoringFromScratch) {
  // The fixed seed makes each run draw the same sequence, so a failing round can be repeated.
  std::mt19937 rng(5);
  const auto unit = [&] { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); };
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::vector<TrackCandidate> tracks;
    for (int i = 0; i < 40; ++i) {
      // The few distinct names make the caps bind often, and empty keys turn up as well. Hashes
      // padded to three digits sort in pool order, which the replay below relies on for ties.
      TrackCandidate c = track_of(fmt::format("{:03}", i), rng() % 5 == 0 ? "" : fmt::format("artist {}", rng() % 8),
                                  rng() % 4 == 0 ? "" : fmt::format("album {}", rng() % 10));
      if (rng() % 3 != 0) c.song_key = fmt::format("song {}", rng() % 30);
      if (rng() % 4 != 0) c.duration_sec = 60.0 + 300.0 * unit();
      if (rng() % 3 != 0) c.energy = unit();
      if (rng() % 2 != 0) c.recording_quality = unit();
      if (rng() % 2 != 0) c.popularity = unit();
      if (rng() % 3 != 0) {
        // Some embeddings have 12 values instead of 48, so vectors of unequal length meet in the
        // distinctness part.
        std::vector<float> values(rng() % 7 == 0 ? 12 : 48);
        for (float& v : values) v = static_cast<float>(unit());
        c.embedding = Embedding(std::move(values));
      }
      tracks.push_back(std::move(c));
    }
    PlaylistPolicy policy = caps_policy(1 + rng() % 3, 1 + rng() % 3, 1 + rng() % 2);
    policy.targets.energy = unit();
    policy.targets.familiarity = static_cast<types::FamiliarityPreference>(rng() % 3);
    policy.targets.relative_energy = static_cast<types::RelativeDirection>(rng() % 4);
    policy.targets.relative_energy_margin = 0.1;
    PlaylistBrief brief;
    brief.target_tracks = 3 + rng() % 15;
    if (rng() % 2 == 0) brief.target_duration_sec = 200 * brief.target_tracks;
    // Track 0 is both the reference seed and the first entry of the book, and the pool starts
    // after it.
    const std::vector<const TrackCandidate*> seeds{&tracks[0]};
    const audit::SeedBaselines baselines = audit::SeedBaselines::from_tracks(seeds);
    const ScoreInputs inputs{seeds, baselines, brief, policy};
    const DiversityCaps caps = DiversityCaps::of(policy, brief.target_tracks);
    const std::vector<const TrackCandidate*> all = pointers_to(tracks);
    const std::vector<const TrackCandidate*> pool(all.begin() + 1, all.end());

    SelectionBook book;
    book.add(tracks[0]);
    greedy_fill(pool, caps, inputs, book);
    SelectionBook replay;
    replay.add(tracks[0]);
    // Pick 0 is the seed, already in the replay. Each later pick is judged against a book holding
    // just the picks before it, as novelty, distinctness and duration depend on what is already
    // selected.
    for (std::size_t pick = 1; pick < book.tracks.size(); ++pick) {
      const TrackCandidate* best = nullptr;
      double best_score = 0.0;
      for (const TrackCandidate* c : pool) {
        if (replay.contains(c->content_hash) || !within_caps(*c, caps, replay)) continue;
        const double score = selection_score(*c, replay.tracks, inputs);
        // The strict comparison keeps the earlier track on equal scores. As the pool is sorted by
        // hash, this is the same rule as the lowest hash winning.
        if (best == nullptr || score > best_score) {
          best = c;
          best_score = score;
        }
      }
      // Stops the test at the first difference, since later picks would be compared against a
      // different history.
      ASSERT_EQ(best, book.tracks[pick]) << pick;
      replay.add(*best);
    }
    const bool full = book.tracks.size() == brief.target_tracks;
    // A fill that ends below the target is right only if no unused pool track still fits the caps.
    const bool stuck = std::ranges::none_of(pool, [&](const TrackCandidate* c) {
      return !book.contains(c->content_hash) && within_caps(*c, caps, book);
    });
    EXPECT_TRUE(full || stuck);
  }
}

}  // namespace
}  // namespace cadentia::curation::select
