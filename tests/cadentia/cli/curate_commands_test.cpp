/*
 * Runs the curate, audit and explain commands through run_captured and checks exit status,
 * standard output and standard error, as plain text or as parsed JSON. The fixtures first build a
 * graph from generated records under a temporary home, and CADENTIA_HOME leads the commands to it.
 * Tests of argument errors delete that graph again, so an argument message shows that parsing
 * ended before the load. What a run leaves in the playlists directory tells whether it stored
 * anything.
 */
#include "cadentia/cli/curate_commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cadentia/cli/capture.hpp"
#include "cadentia/cli/curation_cli_fixture.hpp"
#include "cadentia/curation/types/curated_playlist.hpp"
#include "cadentia/playlist/store.hpp"
#include "cadentia/playlist/track_graph.hpp"
#include "common/json/value.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
using common::json::Value;
using curation::types::PlaylistBrief;
using curation::types::PlaylistPolicy;
using curation::types::PlaylistPreset;
using graph::testing::content_hash;
using testing::Outcome;
using testing::run_captured;

// The parsed standard output of a JSON run.
Value curate_document(const Outcome& outcome) {
  // The function returns a value, so it cannot use ASSERT_TRUE, which needs a void function.
  // Unparsable output is recorded as a failure, with both streams in the message, and the caller
  // goes on with a default Value.
  auto parsed = Value::parse(outcome.out);
  EXPECT_TRUE(parsed.has_value()) << outcome.out << outcome.err;
  return parsed.value_or(Value());
}

// Names keep the order in which the object holds them, so tests can check member order as well as
// presence. The argument must be an object, since as_object is dereferenced unchecked.
std::vector<std::string> member_names(const Value& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : *object.as_object()) names.push_back(name);
  return names;
}

// Needs an array that holds nothing but strings; both dereferences rely on it.
std::vector<std::string> texts_of(const Value& array) {
  std::vector<std::string> out;
  for (const Value& item : *array.as_array()) out.push_back(*item.as_string());
  return out;
}

// The reference points into `document`, so the document must be a named value that outlives it. A
// missing result or a missing member gives the shared null value, which lets a comparison fail
// normally.
const Value& result_member(const Value& document, std::string_view name) {
  // Static, because a reference to it is returned.
  static const Value kNull;
  const Value* result = document.find("result");
  const Value* member = result ? result->find(name) : nullptr;
  return member ? *member : kNull;
}

// Forty tracks are enough for the default count of 25, and one fewer than the 41 that a failing
// run asks for below.
class CurateCommand : public testing::CurationHome {
 protected:
  void SetUp() override { build(testing::curation_records(40)); }
  // build() creates the home but not the playlists directory, so a missing directory also counts
  // as empty. The exists check has to come first: fs::is_empty throws on a path that is not there.
  bool store_is_empty() const { return !fs::exists(playlists_dir()) || fs::is_empty(playlists_dir()); }
};

TEST_F(CurateCommand, WithoutOptionsCuratesTheDefaultBriefUnderTheGeneralPolicy) {
  const auto human = run_captured({"curate"});
  ASSERT_EQ(human.status, 0) << human.err;
  EXPECT_TRUE(human.out.starts_with("curated 25 tracks; audit passed; mean transition ")) << human.out;
  // The question mark stands for an arc error that could not be given. The issue is a warning, and
  // the audit still passes, so warnings alone do not make the command fail.
  EXPECT_NE(human.out.find("; arc error ?\n  Warning missing_arc_stats: "), std::string::npos) << human.out;
  EXPECT_EQ(human.out.find("stored: "), std::string::npos);

  // A description without --name is accepted and stores nothing: `stored` is null and the status
  // stays 0.
  const auto json = run_captured({"curate", "--description", "ignored", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const Value document = curate_document(json);
  EXPECT_EQ(member_names(document), (std::vector<std::string>{"result", "stored"}));
  EXPECT_TRUE(document.find("stored")->is_null());
  EXPECT_EQ(member_names(*document.find("result")).front(), "audit");
  EXPECT_EQ(result_member(document, "brief"), PlaylistBrief{}.to_json_value());
  EXPECT_EQ(result_member(document, "policy"), PlaylistPolicy::for_preset(PlaylistPreset::kGeneral).to_json_value());
  EXPECT_TRUE(json.out.starts_with(R"({"result":{"audit":{"duplicate_ids":0,"issues":[)")) << "sorted at every level";
  // The first newline is also the last character, so the document is one line that ends in a
  // newline.
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);
  EXPECT_TRUE(store_is_empty());
}

TEST_F(CurateCommand, Cases) {
  const std::string h1 = content_hash(1), h2 = content_hash(2), h3 = content_hash(3);
  struct Case {
    std::vector<std::string> args;
    std::string member;  // of the brief
    std::string expected;  // its compact JSON text
  };
  // A leading plus is accepted, and 0600 is read as decimal 600, not as octal. A repeated option
  // replaces the earlier value, so two --seed-ids leave h2 alone instead of both. The seed list
  // with blanks and empty items is trimmed down to its three hashes, and a lone comma gives an
  // empty list. A policy given alone also sets the preset of the brief, here focus.
  const Case cases[] = {
      {{"--tracks", "+12"}, "target_tracks", "12"},
      {{"--tracks", "7", "--tracks", "9"}, "target_tracks", "9"},
      {{"--duration-sec", "0600"}, "target_duration_sec", "600"},
      {{"--seed-ids", fmt::format(" {}, ,{},,{}", h1, h2, h3)}, "seed_ids",
       fmt::format(R"(["{}","{}","{}"])", h1, h2, h3)},
      {{"--seed-ids", h1, "--seed-ids", h2}, "seed_ids", fmt::format(R"(["{}"])", h2)},
      {{"--seed-ids", ","}, "seed_ids", "[]"},
      {{"--preset", "party"}, "preset", R"("party")"},
      {{"--brief-json", R"({"target_tracks":5})"}, "target_tracks", "5"},
      {{"--policy-json", PlaylistPolicy::for_preset(PlaylistPreset::kFocus).to_json()}, "preset", R"("focus")"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"curate", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    // The rows compare the brief and leave the status unchecked; a run whose result fails its
    // audit prints its document too.
    const auto outcome = run_captured(args);
    const Value document = curate_document(outcome);
    const Value* member = result_member(document, "brief").find(c.member);
    // Stops the test before the null pointer would be dereferenced below.
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->to_text(common::json::Layout::kCompact), c.expected);
  }
}

TEST_F(CurateCommand, RefusedArgumentsStopBeforeTheGraph) {
  // Without a graph, a run that got past its arguments would end in a graph error, so the exact
  // messages below also prove the order of the checks.
  fs::remove(graph_path());
  const std::string focus = PlaylistPolicy::for_preset(PlaylistPreset::kFocus).to_json();
  // Arguments are read from left to right and the first fault is reported, as the two rows with
  // --bogus and a bad count show. 18446744073709551616 is 2^64, one more than 64 unsigned bits
  // hold. The conflict between --brief-json and --tracks is found before the brief is parsed, so
  // "not json" is not what gets reported. "[]x" fails on its third character, before the array is
  // refused as a brief. An empty brief has a preset other than focus, so it conflicts with the
  // focus policy even without --preset.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--tracks", "-3"}, "curate: --tracks expects an integer, got -3"},
      {{"--tracks", ""}, "curate: --tracks expects an integer, got "},
      {{"--tracks", "+"}, "curate: --tracks expects an integer, got +"},
      {{"--tracks", "++1"}, "curate: --tracks expects an integer, got ++1"},
      {{"--tracks", "1e3"}, "curate: --tracks expects an integer, got 1e3"},
      {{"--tracks", " 7"}, "curate: --tracks expects an integer, got  7"},
      {{"--tracks", "18446744073709551616"}, "curate: --tracks expects an integer, got 18446744073709551616"},
      {{"--duration-sec", "1.5"}, "curate: --duration-sec expects an integer, got 1.5"},
      {{"--tracks", "x", "--bogus"}, "curate: --tracks expects an integer, got x"},
      {{"--bogus", "--tracks", "x"}, "curate: unexpected argument '--bogus'"},
      {{"list"}, "curate: unexpected argument 'list'"},
      {{"--name"}, "--name requires a value"},
      // The blanks the MCP tool refuses, refused by the same check before anything is curated.
      {{"--name", ""}, "stored playlist name must not be empty"},
      {{"--name", " \t "}, "stored playlist name must not be empty"},
      {{"--tracks", "0"}, "curate: --tracks counts the tracks to curate: give 1 or more, or leave it out for 25"},
      {{"--preset", "Focus"},
       "unknown preset 'Focus' (expected general|focus|party|workout|chill|discovery) — did you mean 'focus'?"},
      {{"--format", "JSON"}, "curate: --format expects json or human, got JSON"},
      {{"--preset", "loud"}, "unknown preset 'loud' (expected general|focus|party|workout|chill|discovery)"},
      {{"--brief-json", "{}", "--seed-ids", "a"},
       "curate: --brief-json cannot be combined with --preset/--tracks/--duration-sec/--seed-ids"},
      {{"--brief-json", "not json", "--tracks", "3"},
       "curate: --brief-json cannot be combined with --preset/--tracks/--duration-sec/--seed-ids"},
      {{"--brief-json", "[]x"}, "curate: invalid --brief-json: trailing characters at line 1 column 3"},
      {{"--policy-json", focus, "--preset", "party"}, "curate: --preset does not match --policy-json"},
      {{"--policy-json", focus, "--brief-json", "{}"}, "curate: --preset does not match --policy-json"},
  };
  for (const auto& [tail, message] : cases) {
    std::vector<std::string> args{"curate"};
    args.insert(args.end(), tail.begin(), tail.end());
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    // The whole of standard error is compared, so a second message or a missing newline fails the
    // row.
    EXPECT_EQ(outcome.err, "error: playlist error: " + message + "\n");
  }
  // 2^64 - 1 still fits, so this run passes the argument checks and stops at the deleted graph,
  // which is the counterpart of the 2^64 row above.
  const auto missing = run_captured({"curate", "--tracks", "18446744073709551615"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("error: graph error: load ")) << "the largest count is read: " << missing.err;
}

TEST_F(CurateCommand, OutputFormSwitchesTakeTheLastOne) {
  // --json and --format set the same choice, so the later one wins whichever spelling it uses.
  EXPECT_TRUE(run_captured({"curate", "--json", "--format", "human"}).out.starts_with("curated 25 tracks"));
  EXPECT_TRUE(run_captured({"curate", "--format", "human", "--json"}).out.starts_with(R"({"result":{"audit":)"));
  EXPECT_TRUE(run_captured({"curate", "--format", "json"}).out.starts_with(R"({"result":{"audit":)"));
}

TEST_F(CurateCommand, ANamedExportableResultIsStored) {
  const auto human = run_captured({"curate", "--tracks", "5", "--name", "Deep Focus", "--description", "for work"});
  ASSERT_EQ(human.status, 0) << human.err;
  // The slug is the name in lower case with a hyphen for the blank, and it names the files in the
  // store.
  const fs::path m3u8 = playlists_dir() / "deep-focus.m3u8";
  EXPECT_TRUE(human.out.ends_with("\nstored: " + m3u8.string() + "\n")) << human.out;
  EXPECT_TRUE(fs::exists(m3u8));
  const auto meta = playlist::load_playlist_meta(playlists_dir(), "deep-focus");
  ASSERT_TRUE(meta.has_value()) << meta.error().message();
  EXPECT_EQ(meta->name, "Deep Focus");
  // The text of --description is kept as the request in the metadata.
  EXPECT_EQ(meta->request, "for work");
  EXPECT_EQ(meta->n_tracks, 5u);
  EXPECT_EQ(meta->graph, graph_path().string());

  // The same name a second time neither fails nor overwrites: the new playlist takes the slug
  // deep-focus-2. The empty brief falls back to the default of 25 tracks.
  const auto json = run_captured({"curate", "--brief-json", "{}", "--name", "Deep Focus", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const Value document = curate_document(json);
  const Value* stored = document.find("stored");
  ASSERT_NE(stored, nullptr);
  // The members come in alphabetical order here too, inside `stored`.
  EXPECT_EQ(member_names(*stored), (std::vector<std::string>{"m3u8_path", "meta_path", "slug"}));
  EXPECT_EQ(*stored->find("slug")->as_string(), "deep-focus-2");
  EXPECT_EQ(*stored->find("meta_path")->as_string(), (playlists_dir() / "deep-focus-2.meta.json").string());
  EXPECT_EQ(texts_of(result_member(document, "track_ids")).size(), 25u);
  EXPECT_TRUE(playlist::load_playlist_meta(playlists_dir(), "deep-focus-2").has_value());
}

TEST_F(CurateCommand, ANonExportableResultIsPrintedThenRefused) {
  // An unsupported intent makes the result unexportable. The document still reaches standard
  // output, with `stored` null, while the reason goes to standard error and the status becomes 1;
  // a script can thus read the audit of a refused run.
  const auto outcome = run_captured(
      {"curate", "--brief-json", R"({"unsupported_intents":["only songs about rain"]})", "--name", "x", "--json"});
  EXPECT_EQ(outcome.status, 1);
  const Value document = curate_document(outcome);
  EXPECT_TRUE(document.find("stored")->is_null());
  EXPECT_EQ(*result_member(document, "exportable").as_bool(), false);
  EXPECT_EQ(outcome.err, "error: playlist error: curate: library audit failed; no playlist was written\n");
  EXPECT_TRUE(store_is_empty());

  // No --name is given, so the failed audit alone sets the status, whether or not storing was
  // asked for. With 40 tracks in the graph, 41 cannot be reached; the run prints the 27 it found
  // and an error that gives both numbers.
  const auto human = run_captured({"curate", "--tracks", "41"});
  EXPECT_EQ(human.status, 1);
  EXPECT_TRUE(human.out.starts_with("curated 27 tracks; audit failed; ")) << human.out;
  EXPECT_NE(human.out.find("\n  Error target_track_count: playlist has 27 IDs but the brief requires 41\n"),
            std::string::npos)
      << human.out;
  EXPECT_EQ(human.err, "error: playlist error: curate: library audit failed; no playlist was written\n");
}

TEST_F(CurateCommand, AnInterruptDuringTheRunStoresNothing) {
  // The hook raises the signal in the test's own process once curation is done, which makes the
  // moment of the interrupt repeatable. The object must stay in scope during the run.
  const ScopedAfterCurationHook signal_arrives([] { ::raise(SIGINT); });
  const auto outcome = run_captured({"curate", "--name", "x"});
  // 130 is 128 plus 2, the number of SIGINT, as shells report it. A finished result is neither
  // printed nor stored once the interrupt has come.
  EXPECT_EQ(outcome.status, 130);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.starts_with("curate cancelled")) << outcome.err;
  EXPECT_TRUE(store_is_empty());
}

TEST_F(CurateCommand, AStoredPathThatIsNotUtf8IsAnErrorNotAnAbort) {
  const auto curated = curation::types::CuratedPlaylist{};
  // The value is filled in by hand and passed straight to emit_curate_result, so no file with such
  // a name has to exist.
  playlist::StoredPlaylist stored;
  stored.slug = "x";
  // The byte 0xff never occurs in UTF-8. The hex escape ends at the dot, which is no hex digit, so
  // the name is x, that byte, then .m3u8.
  stored.m3u8_path = playlists_dir() / "x\xff.m3u8";
  stored.meta_path = playlists_dir() / "x.meta.json";
  ::testing::internal::CaptureStdout();
  const auto emitted = emit_curate_result(curated, &stored, true);
  // Ends the capture before the ASSERT below can leave the test. The empty text shows that the
  // path is checked before the first byte is written, so a reader never gets half a document.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(emitted.has_value());
  // The message itself stays valid UTF-8: the bad byte appears as the replacement character
  // U+FFFD.
  EXPECT_EQ(emitted.error().message(), "playlist error: curate: stored playlist path is not valid UTF-8: " +
                                           (playlists_dir() / "x\uFFFD.m3u8").string());
}

// Adds to four complete tracks a fifth whose artist and title are empty, for the names that
// explain prints in their place.
class AuditExplainCommands : public testing::CurationHome {
 protected:
  void SetUp() override {
    auto records = testing::curation_records(4);
    records.push_back(graph::testing::track(5, "", ""));
    build(records);
  }
  // Joins the hashes in the given order and keeps repeats, so ids({1, 1, 2}) makes an order with a
  // duplicate.
  std::string ids(std::initializer_list<unsigned> numbers) const {
    std::vector<std::string> out;
    for (const unsigned n : numbers) out.push_back(content_hash(n));
    return fmt::format("{}", fmt::join(out, ","));
  }
};

// The same line is expected for text and JSON runs and for an unknown id. It goes to standard
// error, so the verdict on standard output stays parsable.
constexpr std::string_view kAuditFailed =
    "error: playlist error: audit: the order fails its audit, for the issues printed above; `cadentia explain` with "
    "the same options tells each track's part, and `cadentia curate` makes an order that passes\n";

TEST_F(AuditExplainCommands, AFailingAuditPrintsItsVerdictAndFails) {
  // Track 1 is there twice: the repeat counts towards the 3 tracks but not towards the 2 artists.
  const auto human = run_captured({"audit", "--ids", ids({1, 1, 2})});
  ASSERT_EQ(human.status, 1) << human.err;
  EXPECT_EQ(human.err, kAuditFailed);
  EXPECT_TRUE(human.out.starts_with("audit failed: 3 tracks, 2 artists, mean transition ")) << human.out;
  EXPECT_NE(human.out.find("\n  Error duplicate_track: track id " + content_hash(1) + " occurs more than once\n"), std::string::npos) << human.out;

  const auto json = run_captured({"audit", "--ids", ids({1, 1, 2}), "--json"});
  ASSERT_EQ(json.status, 1) << json.err;
  EXPECT_EQ(json.err, kAuditFailed);
  // An id is not checked for the form of a hash; "abc" gets as far as the audit, which reports it
  // as a missing track.
  const auto unknown = run_captured({"audit", "--ids", "abc"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.out.find("Error missing_track: track id abc is not present in the graph"), std::string::npos);
  EXPECT_EQ(unknown.err, kAuditFailed);
  const Value document = curate_document(json);
  // Members are expected in this fixed order, not alphabetically as in the output of curate.
  // Sorting them would break this check.
  const std::vector<std::string> order{"passed", "track_count", "total_duration_sec", "unique_artists",
                                       "unique_albums", "unique_songs", "unique_artist_ratio", "max_artist_share",
                                       "max_album_share", "duplicate_ids", "mean_transition_score",
                                       "worst_transition_score", "mean_arc_error", "transitions", "issues"};
  EXPECT_EQ(member_names(document), order);
  EXPECT_NE(json.out.find(R"("severity":"error","code":"duplicate_track")"), std::string::npos) << json.out;
}

TEST_F(AuditExplainCommands, ABriefAddsItsChecks) {
  const auto plain = run_captured({"audit", "--ids", ids({1, 2}), "--json"});
  // The same two ids are audited with and without the brief. A target of 3 against 2 ids adds at
  // least one issue, and the comparison does not depend on how many issues the plain audit has.
  const auto briefed = run_captured({"audit", "--ids", ids({1, 2}), "--brief-json", R"({"target_tracks":3})", "--json"});
  ASSERT_EQ(briefed.status, 1) << briefed.err;
  EXPECT_GT(curate_document(briefed).find("issues")->as_array()->size(),
            curate_document(plain).find("issues")->as_array()->size());
  const auto explained = run_captured({"explain", "--ids", ids({1, 2}), "--brief-json", R"({"target_tracks":3})"});
  // Explain succeeds even when its summary says that the audit failed, whereas audit itself
  // returns 1 for the same order.
  ASSERT_EQ(explained.status, 0) << explained.err;
  EXPECT_TRUE(explained.out.starts_with("2 tracks, 2 artists, audit failed\n")) << explained.out;
}

TEST_F(AuditExplainCommands, ExplainPrintsTheSummaryThenOneLinePerTrack) {
  const auto human = run_captured({"explain", "--ids", ids({2, 5, 1}), "--preset", "focus"});
  ASSERT_EQ(human.status, 0) << human.err;
  // Matches a bracketed list of name=value pairs with exactly three decimals and an optional minus
  // sign; empty brackets match too.
  const std::string contributions = R"(\[([a-z_]+=-?[0-9]+\.[0-9]{3}(, [a-z_]+=-?[0-9]+\.[0-9]{3})*)?\])";
  // The first group takes up the summary lines. regex_match must cover the whole output, so the
  // three track lines have to be the last ones, in the order of the ids: 2, 5, 1. The fifth track
  // shows the names used for an empty artist and title.
  const std::regex tracks("(.*\n)+    1\\. Artist 2 - Song 2 " + contributions + "\n    2\\. Unknown Artist - 5 track " +
                          contributions + "\n    3\\. Artist 1 - Song 1 " + contributions + "\n");
  EXPECT_TRUE(std::regex_match(human.out, tracks)) << human.out;
  EXPECT_TRUE(human.out.starts_with("3 tracks, 3 artists, audit failed\n")) << human.out;

  const auto json = run_captured({"explain", "--ids", ids({2, 5}), "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(member_names(curate_document(json)), (std::vector<std::string>{"tracks", "transitions", "summary"}));
}

TEST_F(AuditExplainCommands, MissingArtistsAndTitlesAndScoresPrintAQuestionMark) {
  // Saves over the fixture's graph one that holds just hashes, titles and artist names. The values
  // here are absent, not empty as in the fifth fixture track, and print as a question mark instead
  // of a substitute name.
  auto bare = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
  playlist::testing::load_tracks(*bare, {playlist::testing::text_column("content_hash", {"x1", "x2"}),
                                         playlist::testing::text_column("title", {std::nullopt, std::nullopt}),
                                         playlist::testing::text_column("artist_name", {"A\nB", std::nullopt})});
  ASSERT_TRUE(graph::save(bare, graph_path().string()).has_value());
  const auto audit = run_captured({"audit", "--ids", "x2"});
  ASSERT_EQ(audit.status, 1) << audit.err;
  // A single track has no transition to average, and a missing artist is not counted.
  EXPECT_TRUE(audit.out.starts_with("audit failed: 1 tracks, 0 artists, mean transition ?\n")) << audit.out;
  const auto explained = run_captured({"explain", "--ids", "x1,x2"});
  ASSERT_EQ(explained.status, 0) << explained.err;
  // The line break inside the artist name is printed as a backslash and an n, which keeps the
  // track on one line.
  EXPECT_NE(explained.out.find("\n    1. A\\nB - ? ["), std::string::npos) << explained.out;
  EXPECT_NE(explained.out.find("\n    2. ? - ? ["), std::string::npos) << explained.out;
}

TEST_F(AuditExplainCommands, ArgumentErrorsComeBeforeTheGraph) {
  fs::remove(graph_path());
  // A lone comma leaves no ids, so it is refused as if --ids had not been given.
  auto outcome = run_captured({"explain", "--ids", ",", "--json"});
  EXPECT_EQ(outcome.err, "error: playlist error: explain: pass --ids <hash1,hash2,...>\n");
  // These arguments are valid, so the run goes on to the load and fails there; this confirms that
  // the graph is really gone for the check above.
  outcome = run_captured({"audit", "--ids", "a"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with("error: graph error: load " + graph_path().string() + ": ")) << outcome.err;
}

}  // namespace
}  // namespace cadentia::cli
