/*
 * Runs the `playlists` command in-process to list, show, update and delete stored playlists. The
 * fixture writes them through the store's own functions with a chosen creation time, so expected
 * output can be written out in full, dates included. Changes made by the command are read back
 * from the stored metadata rather than judged by its messages alone. The remaining tests cover
 * argument errors, reading the configuration first and escaping control characters.
 */
#include "cadentia/cli/playlists_command.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cadentia/cli/capture.hpp"
#include "cadentia/curation/types/report_sample.hpp"
#include "cadentia/playlist/store.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
using playlist::PlaylistEntries;
using testing::run_captured;

class PlaylistsHome : public ::testing::Test {
 protected:
  // Must be the folder the command derives from CADENTIA_HOME, or the playlists saved here would
  // not be found by it.
  fs::path store_dir() const { return dir_.path() / "home" / "playlists"; }

  // Stores a playlist created at `when` seconds after the epoch, one entry per length.
  playlist::StoredPlaylist save(const std::string& name, std::optional<std::string> request, std::int64_t when,
                                const std::vector<std::optional<float>>& lengths,
                                std::string artist = "Artist") {
    PlaylistEntries entries;
    for (std::size_t n = 0; n < lengths.size(); ++n) {
      // Hashes and paths count from 0 but titles from 1, so the titles agree with the numbering
      // `show` prints.
      entries.push_back({.content_hash = fmt::format("h{}", n), .path = fmt::format("/m/{}.mp3", n),
                         .artist = artist, .title = fmt::format("Song {}", n + 1), .duration_sec = lengths[n]});
    }
    // The last argument replaces the clock, which fixes both the printed date and the newest-first
    // order. The query has two lines so that `show` can be checked with multi-line text.
    auto stored = playlist::save_playlist_inner(store_dir(), name, std::move(request), std::string("MATCH (t)\nRETURN t"),
                                                std::nullopt, entries, "/g/music.omb", fs::path("/copy"),
                                                std::nullopt, [when] { return when; });
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has one to
    // return. On failure the caller gets an empty playlist.
    EXPECT_TRUE(stored.has_value()) << stored.error().message();
    return stored.value_or(playlist::StoredPlaylist{});
  }

  cadentia::testing::TempDir dir_;
  cadentia::testing::ScopedEnv home_env_{"CADENTIA_HOME", (dir_.path() / "home").c_str()};
};

// Minutes are not carried into hours, and seconds are padded to two digits: 3725 = 62 * 60 + 5
// gives \"62m05s\".
TEST(PlaylistsDuration, MinutesAndPaddedSeconds) {
  EXPECT_EQ(duration_text(0), "0m00s");
  EXPECT_EQ(duration_text(59), "0m59s");
  EXPECT_EQ(duration_text(3600), "60m00s");
  EXPECT_EQ(duration_text(3725), "62m05s");
}

TEST_F(PlaylistsHome, ListsNewestFirstWithTheRequestsFirstLine) {
  // A store folder that doesn't exist and one that is empty must give the same message, so a fresh
  // home is not an error.
  const std::string empty = "no stored playlists in " + store_dir().string() + "\n";
  EXPECT_EQ(run_captured({"playlists"}).out, empty);
  fs::create_directories(store_dir());
  EXPECT_EQ(run_captured({"playlists", "list"}).out, empty);

  save("Old one", std::nullopt, 1000, {59.0f});
  // The lengths add up to 3000 + 725 = 3725 seconds, shown as 62m05s. Only the request's first
  // line is listed, without its leading blanks or carriage return.
  save("New one", "  late night\r\nsecond line", 2000000000, {3000.0f, 725.0f});
  const std::string listed = "stored playlists in " + store_dir().string() +
                             " (newest first):\n"
                             "  new-one  [2 tracks, 62m05s, 2033-05-18T03:33:20Z]\n"
                             "      New one\n"
                             "      request: late night\n"
                             "  old-one  [1 tracks, 0m59s, 1970-01-01T00:16:40Z]\n"
                             "      Old one\n";
  // No subcommand means `list`, and extra words after `list` are ignored.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"playlists"}, {"playlists", "list"}, {"playlists", "list", "extra", "words"}}) {
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, listed);
  }
}

TEST_F(PlaylistsHome, ListAndShowPrintJsonOnRequest) {
  save("Night", "first", 1000, {179.5f});
  // The length of 179.5 seconds is rounded to 180. Preset and audit result are null because this
  // playlist was not curated.
  const std::string listed =
      R"([{"name":"Night","slug":"night","created_at":"1970-01-01T00:16:40Z","request":"first","n_tracks":1,)"
      R"("total_duration_sec":180,"preset":null,"audit_passed":null}])"
      "\n";
  // The format may stand before or after the subcommand, and --json is a short form of --format
  // json.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"playlists", "--format", "json"},
                                               {"playlists", "--json"},
                                               {"playlists", "list", "--format", "json"},
                                               {"playlists", "--format", "json", "list"}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, listed);
  }
  const auto shown = run_captured({"playlists", "show", "night", "--format", "json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const auto meta = common::json::Value::parse(shown.out);
  ASSERT_TRUE(meta.has_value()) << shown.out;
  // The text form of a JSON string keeps its quotes, so the expected value includes them.
  EXPECT_EQ(meta->find("slug")->to_text(common::json::Layout::kCompact), R"("night")");
  EXPECT_EQ(run_captured({"playlists", "list", "--format", "xml"}).err,
            "error: playlist error: playlists: --format expects json or human, got xml\n");
}

TEST_F(PlaylistsHome, ShowPrintsEveryLine) {
  // A missing length adds nothing to the total and prints as \"?\", while 179.5 rounds to 180
  // seconds, giving 3m00s. Unlike the listing, `show` prints the request with all its lines.
  save("Night", "first\nsecond", 0, {179.5f, std::nullopt});
  const auto outcome = run_captured({"playlists", "show", "night", "ignored"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "playlist: Night (night)\n"
            "  created:  1970-01-01T00:00:00Z\n"
            "  request:  first\nsecond\n"
            "  cypher:   MATCH (t)\nRETURN t\n"
            "  tracks:   2 (3m00s total)\n"
            "  graph:    /g/music.omb\n"
            "  copy_to:  /copy\n"
            "    1. Artist - Song 1 (180s)\n"
            "    2. Artist - Song 2 (?)\n");
}

TEST_F(PlaylistsHome, ShowsTheCurationOfACuratedPlaylist) {
  auto curated = curation::testing::sample_playlist();
  curated.policy.preset = curation::types::PlaylistPreset::kFocus;
  // Set by hand so that the count in the audit line is known. The preset and audit lines appear
  // between line breaks in the expected text, which also fixes their order.
  curated.repair_attempts = 1;
  PlaylistEntries entries;
  for (const auto& id : curated.track_ids) entries.push_back({.content_hash = id, .path = "/m/" + id + ".mp3"});
  const auto stored = playlist::save_curated_playlist(store_dir(), "Curated", std::nullopt, curated, entries, "/g");
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  const auto outcome = run_captured({"playlists", "show", stored->slug});
  EXPECT_NE(outcome.out.find("\n  preset:   Focus\n  audit:    passed (1 repair attempt(s))\n"), std::string::npos)
      << outcome.out;
}

TEST_F(PlaylistsHome, ArgumentErrors) {
  save("Mix", "kept", 0, {1.0f});
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // \"mix\" exists, so the update rows fail on their arguments and not on a missing playlist.
  // `show` does not accept a word starting with \"--\" as the slug and reports it missing, but a
  // single \"-\" is taken and rejected as invalid. `update` takes its next word whatever it looks
  // like, so \"--mix\" is an invalid slug there.
  const Case cases[] = {
      {{"show"}, "playlists show: missing <slug>"},
      {{"show", "--x", "mix"}, "playlists show: missing <slug>"},
      {{"show", "-"}, "invalid playlist slug '-'"},
      {{"update"}, "playlists update: missing <slug>"},
      {{"update", "mix"}, "playlists update: pass exactly one of --description <text> or --clear-description"},
      {{"update", "mix", "--description", "a", "--clear-description"},
       "playlists update: pass exactly one of --description <text> or --clear-description"},
      {{"update", "mix", "--description"}, "--description requires a value"},
      {{"update", "mix", "--other"}, "playlists update: unexpected argument '--other'"},
      {{"update", "--mix", "--clear-description"}, "invalid playlist slug '--mix'"},
      {{"delete"}, "playlists delete: missing <slug>"},
      {{"delete", "a", "b"}, "playlists delete: expected exactly one <slug>"},
      {{"frobnicate"}, "playlists: unknown subcommand 'frobnicate' — try list|show|update|delete"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"playlists"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "error: playlist error: " + c.error + "\n");
    EXPECT_EQ(outcome.out, "");
  }
  // Shows that none of the refused updates touched the stored request.
  EXPECT_EQ(playlist::load_playlist_meta(store_dir(), "mix")->request, "kept");
}

TEST_F(PlaylistsHome, UpdatesAndDeletes) {
  save("Mix", std::nullopt, 0, {1.0f});
  // When the flag is repeated, the last value wins.
  auto outcome = run_captured({"playlists", "update", "mix", "--description", "a", "--description", "b"});
  EXPECT_EQ(outcome.out, "updated playlist 'Mix' (mix)\n");
  EXPECT_EQ(playlist::load_playlist_meta(store_dir(), "mix")->request, "b");
  outcome = run_captured({"playlists", "update", "mix", "--clear-description"});
  EXPECT_EQ(outcome.status, 0);
  // Clearing removes the request altogether instead of storing an empty text.
  EXPECT_EQ(playlist::load_playlist_meta(store_dir(), "mix")->request, std::nullopt);

  outcome = run_captured({"playlists", "delete", "mix"});
  EXPECT_EQ(outcome.out, "deleted stored playlist 'mix'\n");
  // Deleting a playlist that is already gone says so but still succeeds, so scripts can repeat the
  // command.
  outcome = run_captured({"playlists", "delete", "mix"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "stored playlist 'mix' does not exist\n");
}

TEST_F(PlaylistsHome, NeedsAReadableConfigurationFirst) {
  // The fixture only names the home, so the folder has to be made before the file can be opened in
  // it.
  fs::create_directories(dir_.path() / "home");
  std::FILE* file = std::fopen((dir_.path() / "home" / "config.json").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("{not json", file);
  std::fclose(file);
  // The unknown subcommand would give a playlist error if it were looked at first. A different
  // kind of error shows that the configuration is read before the arguments are judged.
  const auto outcome = run_captured({"playlists", "frobnicate"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err.find("error: playlist error"), std::string::npos) << outcome.err;
}

TEST_F(PlaylistsHome, ControlCharactersPrintEscaped) {
  // The name and artist hold a line break and terminal escape sequences, which would otherwise
  // split lines or act on the terminal when printed.
  save("Bad\nname\x1b[2J", std::nullopt, 0, {1.0f}, "Art\nist\x1b[31m");
  const auto listed = run_captured({"playlists"}).out;
  EXPECT_NE(listed.find("      Bad\\nname\\x1b[2J\n"), std::string::npos) << listed;
  // The slug is lower case, and each run of other characters becomes one dash: the escape byte and
  // the bracket together give the single dash before \"2j\".
  const auto shown = run_captured({"playlists", "show", "bad-name-2j"});
  EXPECT_NE(shown.out.find("playlist: Bad\\nname\\x1b[2J ("), std::string::npos) << shown.out << shown.err;
  EXPECT_NE(shown.out.find("    1. Art\\nist\\x1b[31m - Song 1 (1s)\n"), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace cadentia::cli
