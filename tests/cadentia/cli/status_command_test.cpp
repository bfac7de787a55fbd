/*
 * Runs the `status` command through `run_captured` against throwaway libraries and checks its exit
 * code, its output streams and its human and JSON reports. A fixture helper builds a library whose
 * files, index and records agree; tests then disturb one part of it and compare the report with
 * the expected change. Some tests name a folder on the command line, others register folders with
 * `sources add` and also look at the graph that `build` writes. The libraries and the
 * `CADENTIA_HOME` folder share one temporary folder, so the snapshots taken around a `status` run
 * cover both.
 */
#include "cadentia/cli/status_command.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/cli/capture.hpp"
#include "cadentia/cli/output.hpp"
#include "cadentia/cli/progress_views.hpp"
#include "cadentia/enrich/enrich_store.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/progress_snapshot.hpp"
#include "cadentia/support/cached_records.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"
#include "ombrel/graph/io/load_file.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using cadentia::testing::fresh_record;
using cadentia::testing::hash_of;
using cadentia::testing::read_file;
using cadentia::testing::ScopedEnv;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;
using testing::Outcome;
using testing::run_captured;

// Every file below a folder: its bytes and modification time in nanoseconds.
using TreeState = std::map<fs::path, std::pair<std::string, std::int64_t>>;

// Only regular files are recorded, keyed by path. A file that is added, removed, rewritten or
// merely touched makes two states differ, while a new empty folder does not.
TreeState tree_state(const fs::path& dir) {
  TreeState state;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    struct stat info {};
    ::stat(item.path().c_str(), &info);
    // Seconds are scaled to nanoseconds before the fraction is added, so 2 s and 5 ns become
    // 2000000005. A rewrite with the same bytes within the same second can still show up.
    state[item.path()] = {read_file(item.path()), info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
  }
  return state;
}

// Builds the index entry a scan would leave: size, modification time cut to whole seconds, and the
// hash handed in by the caller, which is not computed from the bytes. Because the time is kept in
// seconds, unlike in `tree_state`, tests that want a stale time move it by a full second.
scan::cache::IndexEntry status_entry_of(const fs::path& file, const std::string& hash) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return {static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec), hash};
}

// A parse failure is recorded without ending the test, with the raw output in the message; a
// default value then lets the caller go on.
json::Value parsed(const std::string& out) {
  auto value = json::Value::parse(out);
  EXPECT_TRUE(value.has_value()) << out;
  return value ? *value : json::Value();
}

// The compact text of a member of `object`, or "(absent)".
std::string member_text(const json::Value& object, std::string_view name) {
  // A member that is present but null gives "null", so tests can tell it from a missing one.
  // Strings keep their JSON quotes, which is why expected values carry escaped quotes.
  const json::Value* member = object.find(name);
  return member ? member->to_text(json::Layout::kCompact) : "(absent)";
}

// Names come in the order in which the object yields them, so comparing them with a list checks
// order as well as completeness. Anything but an object gives an empty list.
std::vector<std::string> object_member_names(const json::Value& object) {
  std::vector<std::string> names;
  if (const auto* members = object.as_object()) {
    for (const auto& [name, value] : *members) names.push_back(name);
  }
  return names;
}

// Drops one trailing newline, then takes what follows the last newline left: "a\nb\n" gives "b".
// With no newline left, `rfind` returns `npos`, and adding 1 wraps to 0, so the whole text comes
// back.
std::string final_line(const std::string& text) {
  const std::string body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
  return body.substr(body.rfind('\n') + 1);
}

// `dir_` must stay declared before `home_env_`, whose initializer reads its path. GoogleTest
// builds a new fixture for each test, so sources, graphs and libraries do not carry over from one
// test to the next.
class StatusTest : public ::testing::Test {
 protected:
  // A scanned library of `tracks` small MP3 files, each with a fresh record of its own, whose
  // index matches the files' sizes and times.
  fs::path library(const std::string& name, unsigned first, unsigned tracks) {
    // `first` is the number behind the hash of `t0.mp3`, and later tracks count up from it:
    // `library("b", 10, 2)` gives `t0.mp3` hash 10 and `t1.mp3` hash 11. Tests use these numbers
    // to pick the record of a given file. Checks in here are EXPECT, since ASSERT cannot be used
    // in a function that returns a value.
    const fs::path root = dir_.path() / name;
    fs::create_directories(root);
    const scan::cache::Cache cache(root);
    scan::cache::IndexEntries entries;
    for (unsigned i = 0; i < tracks; ++i) {
      const std::string relative = fmt::format("t{}.mp3", i);
      // File i holds i + 4 bytes, so `t0.mp3` has 4 and `t1.mp3` has 5. The case that changes only
      // a size depends on this.
      write_file(root / relative, std::string("ID3").append(i + 1, 'x'));
      const std::string hash = hash_of(first + i);
      EXPECT_TRUE(cache.save_record(fresh_record(hash)));
      // Taken after the file is written, because the entry copies size and time from the disk.
      entries[relative] = status_entry_of(root / relative, hash);
    }
    EXPECT_TRUE(cache.save_index(entries));
    // Tests compare this path literally with printed paths and stored sources, so it must be in
    // resolved form even if the temporary folder is reached through a symbolic link.
    return fs::canonical(root);
  }
  static fs::path record_path(const fs::path& root, unsigned hash) {
    return scan::cache::Cache(root).record_path(hash_of(hash));
  }

  // Runs the command and checks that it left every file of the test's folder as it was.
  Outcome status(std::vector<std::string> args) {
    args.insert(args.begin(), "status");
    // The snapshots enclose just this one run, so a test is free to change the library between
    // calls. As `home` lies below `dir_` too, a write to the configuration or the graph would also
    // be caught.
    const TreeState before = tree_state(dir_.path());
    Outcome outcome = run_captured(args);
    EXPECT_TRUE(tree_state(dir_.path()) == before) << "status changed a file";
    return outcome;
  }
  // Where the graph lands when the configuration names no other place.
  fs::path graph_path() const { return dir_.path() / "home" / "music.omb"; }
  // Registration writes the configuration below `home`, so it goes through `run_captured`
  // directly; `status` would report the changed file as a failure.
  void add_sources(std::initializer_list<fs::path> roots) {
    for (const fs::path& root : roots) ASSERT_EQ(run_captured({"sources", "add", root.string()}).status, 0);
  }

  TempDir dir_;
  ScopedEnv home_env_{"CADENTIA_HOME", (dir_.path() / "home").c_str()};
};

// A refused argument gives exit code 1, an empty standard output and exactly one line on standard
// error, which names the command and the argument at fault.
TEST_F(StatusTest, ArgumentErrorsAreRefusedWithTheirOwnLine) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--format"}, "error: status: --format requires a value ('json' or 'human')\n"},
      {{"--format", "xml"}, "error: status: --format expects 'json' or 'human', got 'xml'\n"},
      {{"--root", "x"}, "error: status: unexpected argument '--root'\n"},
      {{"a", "b"}, "error: status: unexpected extra argument 'b'\n"},
  };
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(line);
    const Outcome outcome = status(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, line);
  }
  // The last format option wins: `--json` followed by `--format human` prints the human report,
  // and the reverse order prints JSON.
  const fs::path root = library("music", 1, 1);
  const Outcome human = status({"--json", root.string(), "--format", "human"});
  EXPECT_EQ(human.status, 0);
  EXPECT_TRUE(human.out.starts_with("status for " + root.string() + "\n")) << human.out;
  const Outcome as_json = status({"--format", "human", root.string(), "--json"});
  EXPECT_EQ(member_text(parsed(as_json.out), "status"), "\"fresh\"");
}

// Covers the three exit codes: 0 when files, index and records agree, 1 when a scan is needed, 2
// when there is no index. The new file in the table lies in a subfolder and has an upper-case
// extension, yet it is counted, so the search must descend into folders and accept either case.
TEST_F(StatusTest, ExplicitFormComparesTheCacheWithTheFiles) {
  struct Case {
    const char* name;
    // Applied to a newly built library of two tracks, whose hashes are 1 and 2, before the command
    // runs.
    std::function<void(const fs::path&)> change;
    // Expected compact JSON by member name; a member not listed for a case is not compared.
    std::map<std::string, std::string> members;
    int exit_code;
    std::string verdict;
  };
  // The braces are a plain marker that the loop below replaces by hand, since the folder is not
  // known until the case's library exists.
  const std::string needs_scan = "  => needs scan (run `cadentia scan {}`)";
  const Case cases[] = {
      {"fresh", [](const fs::path&) {},
       {{"fresh", "2"}, {"stale", "0"}, {"has_cache", "true"}, {"needs_scan", "false"}, {"status", "\"fresh\""}},
       0, "  => fresh"},
      {"no index",
       [](const fs::path& root) { fs::remove(scan::cache::Cache(root).index_path()); },
       {{"has_cache", "false"}, {"missing_from_index", "2"}, {"fresh", "0"}, {"needs_scan", "false"},
        {"status", "\"no_cache\""}, {"exit_code", "2"}},
       2, "  => no cache (run `cadentia scan {}`)"},
      {"one second later, same size",
       [](const fs::path& root) {
         // One second is the smallest step the index can tell apart, as it keeps whole seconds.
         const fs::path file = root / "t1.mp3";
         fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
       },
       {{"fresh", "1"}, {"stale", "1"}, {"needs_scan", "true"}, {"status", "\"needs_scan\""}}, 1, needs_scan},
      {"other size, same time",
       [](const fs::path& root) {
         const fs::path file = root / "t0.mp3";
         // Writing the file sets a new modification time, so the old one is put back afterwards.
         // Only the size, now 5 bytes in place of 4, is then left to make the file stale.
         const auto time = fs::last_write_time(file);
         write_file(file, "ID3yy");
         fs::last_write_time(file, time);
       },
       {{"fresh", "1"}, {"stale", "1"}}, 1, needs_scan},
      {"every file gone",
       [](const fs::path& root) {
         // The index still lists both files, so they count as deleted while the total on disk is
         // 0. The cache itself is present, which keeps the exit code at 1 rather than 2.
         fs::remove(root / "t0.mp3");
         fs::remove(root / "t1.mp3");
       },
       {{"total_files", "0"}, {"deleted_in_index", "2"}, {"fresh", "0"}, {"has_cache", "true"}}, 1, needs_scan},
      {"a new file",
       [](const fs::path& root) { write_file(root / "sub" / "new.MP3", "ID3"); },
       {{"total_files", "3"}, {"missing_from_index", "1"}, {"fresh", "2"}}, 1, needs_scan},
      {"a record of an older schema",
       [](const fs::path& root) {
         // Saving under hash 1 replaces the record of `t0.mp3` while file and index still agree,
         // so the schema version alone makes the track stale. Version 6 is below the 7 that the
         // report gives as `schema_version`.
         auto old = fresh_record(hash_of(1));
         old.analysis.provenance.schema_version = 6;
         ASSERT_TRUE(scan::cache::Cache(root).save_record(old));
       },
       {{"fresh", "1"}, {"stale", "1"}}, 1, needs_scan},
      {"a truncated record",
       [](const fs::path& root) {
         // Half of the JSON text cannot be parsed. A damaged record only makes its own track stale
         // and the report still appears, whereas a damaged index fails the command, as
         // `AnUnreadableIndexFailsTheProbe` checks.
         const std::string text = read_file(record_path(root, 2));
         write_file(record_path(root, 2), text.substr(0, text.size() / 2));
       },
       {{"fresh", "1"}, {"stale", "1"}}, 1, needs_scan},
      {"a record that is gone",
       [](const fs::path& root) { fs::remove(record_path(root, 1)); },
       {{"fresh", "1"}, {"stale", "1"}}, 1, needs_scan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder and cache of its own, so the changes do not add up although the
    // hashes repeat.
    const fs::path root = library(c.name, 1, 2);
    c.change(root);
    const Outcome as_json = status({root.string(), "--json"});
    EXPECT_EQ(as_json.status, c.exit_code);
    EXPECT_EQ(as_json.err, "");
    const json::Value document = parsed(as_json.out);
    EXPECT_EQ(member_text(document, "exit_code"), std::to_string(c.exit_code));
    // The expected path goes through the JSON writer as well, so that its escaping matches the
    // output.
    EXPECT_EQ(member_text(document, "library_root"), json::Value::string(root.string()).to_text(json::Layout::kCompact));
    for (const auto& [name, value] : c.members) EXPECT_EQ(member_text(document, name), value) << name;
    const Outcome human = status({root.string()});
    EXPECT_EQ(human.status, c.exit_code);
    std::string verdict = c.verdict;
    if (const auto at = verdict.find("{}"); at != std::string::npos) verdict.replace(at, 2, root.string());
    EXPECT_EQ(final_line(human.out), verdict);
  }
}

// Swapping `t0.mp3` for `x.mp3` fills several counters at once: 2 files on disk, of which `t1.mp3`
// is fresh and `x.mp3` is new, plus 1 index entry whose file is gone. The deleted entry is not
// part of the total.
TEST_F(StatusTest, HumanLinesAndJsonMembersAreComplete) {
  const fs::path root = library("music", 1, 2);
  fs::remove(root / "t0.mp3");
  write_file(root / "x.mp3", "ID3");
  const Outcome human = status({root.string()});
  EXPECT_EQ(human.out, "status for " + root.string() +
                           "\n"
                           "  cache:              present\n"
                           "  total files:        2\n"
                           "  fresh:              1\n"
                           "  stale:              0\n"
                           "  new (unindexed):    1\n"
                           "  deleted:            1\n"
                           "  enrichment cache:   absent\n"
                           "  => needs scan (run `cadentia scan " + root.string() + "`)\n");
  const json::Value document = parsed(status({root.string(), "--json"}).out);
  // These 17 names, in alphabetical order, are the whole explicit report; an extra, missing or
  // moved member fails the comparison. The configured form adds two graph members to each source,
  // which gives the 19 checked in `ConfiguredFormComparesEachSourceWithTheBuiltGraph`.
  const std::vector<std::string> names{"damaged_audio",      "deleted_in_index", "enrich_progress", "exit_code",
                                       "failed",             "fresh",            "has_cache",       "has_enrichment",
                                       "library_root",       "missing_from_index", "needs_scan",    "scan_progress",
                                       "schema_version",     "similarity_version", "stale",         "status",
                                       "total_files"};
  EXPECT_EQ(object_member_names(document), names);
  EXPECT_EQ(member_text(document, "damaged_audio"), "[]");
  EXPECT_EQ(member_text(document, "schema_version"), "7");
  EXPECT_EQ(member_text(document, "similarity_version"), "2");
  EXPECT_EQ(member_text(document, "scan_progress"), "null");
  EXPECT_EQ(member_text(document, "enrich_progress"), "null");

  // This folder holds an audio file but was not scanned, so the cache line itself carries the
  // advice to scan.
  const fs::path bare = dir_.path() / "bare";
  write_file(bare / "a.mp3", "ID3");
  const Outcome no_cache = status({bare.string()});
  EXPECT_EQ(no_cache.status, 2);
  EXPECT_NE(no_cache.out.find("\n  cache:              absent — run `cadentia scan`\n"), std::string::npos);
}

TEST_F(StatusTest, ARunningScanOrEnrichmentAddsItsProgress) {
  const fs::path root = library("music", 1, 1);
  // The snapshot is dated from the current clock, started 10 seconds ago and updated just now, so
  // that it describes a scan in progress.
  const std::int64_t now = scan::unix_now();
  scan::ScanProgressSnapshot scan_snapshot{.pid = 1, .stage = "analyze", .done = 3, .total = 9, .analyze_done = 1,
                                           .analyze_total = 4, .started_unix = now - 10, .updated_unix = now};
  write_file(root / ".cadentia" / "scan_progress.json", scan::snapshot_text(scan_snapshot));
  Outcome human = status({root.string()});
  EXPECT_NE(human.out.find("\n  enrichment cache:   absent\n  scan progress:      analyze — 3/9 files decided"),
            std::string::npos)
      << human.out;
  json::Value document = parsed(status({root.string(), "--json"}).out);
  EXPECT_EQ(member_text(*document.find("scan_progress"), "stage"), "\"analyze\"");
  EXPECT_EQ(member_text(*document.find("scan_progress"), "analyze_total"), "4");

  // The time of the last update stays as it was, so the stage alone must make the progress
  // disappear, both from the human lines and, as null, from the JSON.
  scan_snapshot.stage = "done";
  write_file(root / ".cadentia" / "scan_progress.json", scan::snapshot_text(scan_snapshot));
  human = status({root.string()});
  EXPECT_EQ(human.out.find("progress:"), std::string::npos) << human.out;
  EXPECT_EQ(member_text(parsed(status({root.string(), "--json"}).out), "scan_progress"), "null");
}

// Goes through three states of the folder: empty, holding one artist, and holding text that is not
// JSON. Only the second counts as enrichment.
TEST_F(StatusTest, TheLastfmCacheCountsWhenItLoadsWithEntries) {
  const fs::path root = library("music", 1, 1);
  const fs::path lastfm = root / ".cadentia" / "lastfm";
  fs::create_directories(lastfm);
  EXPECT_EQ(member_text(parsed(status({root.string(), "--json"}).out), "has_enrichment"), "false") << "no entries";
  // An artist marked as fetched but without further data is enough to count as an entry.
  enrich::ArtistEnrich artist;
  artist.fetched = true;
  ASSERT_TRUE(enrich::EnrichStore(lastfm).save_artists({{"ABBA", artist}}));
  EXPECT_EQ(member_text(parsed(status({root.string(), "--json"}).out), "has_enrichment"), "true");
  EXPECT_NE(status({root.string()}).out.find("\n  enrichment cache:   present\n"), std::string::npos);
  // Overwrites the file just saved. An enrichment cache that does not load is reported as absent
  // and leaves the exit code at 0, because the library itself is still fresh.
  write_file(lastfm / "artists.json", "{not json");
  const Outcome broken = status({root.string(), "--json"});
  EXPECT_EQ(broken.status, 0);
  EXPECT_EQ(member_text(parsed(broken.out), "has_enrichment"), "false");
}

TEST_F(StatusTest, AnUnreadableIndexFailsTheProbe) {
  const fs::path root = library("music", 1, 1);
  write_file(scan::cache::Cache(root).index_path(), "{\"entries\": 3");
  // The first element spells out its type because the loop deduces the element type from it; a
  // bare inner brace list offers nothing to deduce from.
  for (const std::vector<std::string>& args : {std::vector<std::string>{root.string()}, {root.string(), "--json"}}) {
    const Outcome outcome = status(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with("error: cache error: index.json: ")) << outcome.err;
    // The first newline must also be the last character, so a parser message cannot spread the
    // error over several lines.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line";
  }
}

// Both libraries are fresh, so `needs_scan` is false and the worst source is fresh, yet the absent
// graph alone raises the exit code to 1 and sets the status to "needs_build".
TEST_F(StatusTest, ConfiguredFormWithoutAGraphNeedsABuild) {
  const fs::path a = library("a", 1, 2);
  const fs::path b = library("b", 10, 1);
  add_sources({a, b});
  const Outcome as_json = status({"--json"});
  EXPECT_EQ(as_json.status, 1);
  const json::Value document = parsed(as_json.out);
  EXPECT_EQ(object_member_names(document), (std::vector<std::string>{"exit_code", "graph", "graph_error", "graph_present",
                                                              "graph_stale", "n_sources", "needs_scan", "sources",
                                                              "status"}));
  EXPECT_EQ(member_text(document, "status"), "\"needs_build\"");
  EXPECT_EQ(member_text(document, "graph"), json::Value::string(graph_path().string()).to_text(json::Layout::kCompact));
  EXPECT_EQ(member_text(document, "graph_present"), "false");
  EXPECT_EQ(member_text(document, "graph_stale"), "true");
  EXPECT_EQ(member_text(document, "graph_error"), "null");
  EXPECT_EQ(member_text(document, "needs_scan"), "false");
  EXPECT_EQ(member_text(document, "n_sources"), "2");
  const auto& sources = *document.find("sources")->as_array();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(member_text(sources[0], "library_root"), json::Value::string(a.string()).to_text(json::Layout::kCompact));
  for (const auto& source : sources) {
    // Null rather than false: without a graph there is nothing to compare the source with.
    EXPECT_EQ(member_text(source, "graph_current"), "null");
    EXPECT_EQ(member_text(source, "graph_current_for_cache"), "null");
  }
  const Outcome human = status({});
  EXPECT_EQ(human.status, 1);
  EXPECT_TRUE(human.out.starts_with("status over 2 configured source(s):\nstatus for " + a.string() + "\n"));
  // The two leading spaces matter: they match the line below a single source, which must be absent
  // here, and not the closing "=> graph:" line, which has one space.
  EXPECT_EQ(human.out.find("  graph:"), std::string::npos) << human.out;
  EXPECT_TRUE(human.out.ends_with("  => fresh\n=> worst: fresh\n=> graph: not built yet — run `cadentia build`\n"))
      << human.out;
}

// A graph file that exists but does not load counts as present and stale, and its error is
// reported instead of failing the command. The advice is then to rebuild, as with an absent graph.
TEST_F(StatusTest, ConfiguredFormReportsAGraphItCannotRead) {
  add_sources({library("a", 1, 1)});
  fs::create_directories(graph_path().parent_path());
  write_file(graph_path(), std::string("\x13\x9c\xf0 random bytes\nsecond line"));
  // The expected reason comes from the loader itself, so the test does not depend on its wording.
  // The assertion first makes sure that these bytes really are refused.
  const auto load = ombrel::graph::io::load_file(graph_path());
  ASSERT_FALSE(load.has_value());
  const std::string reason = one_line(load.error().message());
  const Outcome as_json = status({"--json"});
  EXPECT_EQ(as_json.status, 1);
  const json::Value document = parsed(as_json.out);
  EXPECT_EQ(member_text(document, "graph_present"), "true");
  EXPECT_EQ(member_text(document, "graph_stale"), "true");
  EXPECT_EQ(member_text(document, "graph_error"), json::Value::string(reason).to_text(json::Layout::kCompact));
  EXPECT_EQ(member_text(document, "status"), "\"needs_build\"");
  EXPECT_EQ(member_text(document.find("sources")->as_array()->front(), "graph_current"), "null");
  // JSON carries the reason through JSON escaping, the human line through `escape_controls`. It
  // has to fit on the last line, since `final_line` would otherwise return only its tail.
  EXPECT_EQ(final_line(status({}).out), "=> graph: exists but this build cannot read it: " + escape_controls(reason) +
                                           " — run `cadentia build` to rewrite it");
}

// Starts from a built graph that matches both sources, then changes one record of `b`. Only `b`
// may lose its match, while the overall status turns to "needs_build".
TEST_F(StatusTest, ConfiguredFormComparesEachSourceWithTheBuiltGraph) {
  const fs::path a = library("a", 1, 2);
  const fs::path b = library("b", 10, 2);
  add_sources({a, b});
  ASSERT_EQ(run_captured({"build"}).status, 0);
  Outcome as_json = status({"--json"});
  EXPECT_EQ(as_json.status, 0) << as_json.out;
  json::Value document = parsed(as_json.out);
  EXPECT_EQ(member_text(document, "status"), "\"fresh\"");
  EXPECT_EQ(member_text(document, "graph_stale"), "false");
  const Outcome current = status({});
  EXPECT_EQ(current.status, 0);
  EXPECT_TRUE(current.out.ends_with("  => fresh\n  graph:              current\n=> worst: fresh\n=> graph: current\n"))
      << current.out;

  // A rescan of b rewrote one of its records: its cache is fresh, the graph no longer matches it.
  auto changed = fresh_record(hash_of(11));
  // Hash 11 is `t1.mp3` of `b`. The record is saved under the same hash, so file, index and schema
  // version still agree and only the content that the graph was built from differs.
  changed.tags->title = "Renamed";
  ASSERT_TRUE(scan::cache::Cache(b).save_record(changed));
  as_json = status({"--json"});
  EXPECT_EQ(as_json.status, 1);
  document = parsed(as_json.out);
  EXPECT_EQ(member_text(document, "status"), "\"needs_build\"");
  EXPECT_EQ(member_text(document, "graph_stale"), "true");
  EXPECT_EQ(member_text(document, "needs_scan"), "false");
  const auto& sources = *document.find("sources")->as_array();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(member_text(sources[0], "graph_current"), "true");
  EXPECT_EQ(member_text(sources[1], "graph_current"), "false");
  EXPECT_EQ(member_text(sources[1], "graph_current_for_cache"), "false");
  const std::vector<std::string> names = object_member_names(sources[1]);
  ASSERT_EQ(names.size(), 19u);
  // Positions 5 to 8 show where the two graph members fall in the alphabetical order: between
  // `fresh` and `has_cache`.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 5, names.begin() + 9),
            (std::vector<std::string>{"fresh", "graph_current", "graph_current_for_cache", "has_cache"}));
  const Outcome human = status({});
  EXPECT_EQ(human.status, 1);
  // The match runs from the verdict of `b` to the summary, which also fixes `b` as the last source
  // printed.
  EXPECT_NE(human.out.find("  => fresh\n  graph:              STALE — run `cadentia build`\n=> worst"),
            std::string::npos)
      << human.out;
  EXPECT_EQ(final_line(human.out), "=> graph: STALE — run `cadentia build` (~1s from cache)");
}

// With a graph to compare, the records read for its fingerprint also answer the freshness of
// the files: each source's report must be the one its explicit form gives, whatever the records
// hold.
TEST_F(StatusTest, ConfiguredFormReportsEachSourceAsItsExplicitForm) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    const char* changed_member;  // differs from a fresh library's, so the case tells something
    const char* fresh_value;
  };
  const Case cases[] = {
      {"a record that keeps decode damage",
       [](const fs::path& root) {
         auto damaged = fresh_record(hash_of(2));
         damaged.decode_damage = record::DecodeDamageDto{.damaged_frames = 3, .foreign_frames = 1, .cut_short = {}};
         ASSERT_TRUE(scan::cache::Cache(root).save_record(damaged));
       },
       "damaged_audio", "[]"},
      {"a record of an older schema",
       [](const fs::path& root) {
         auto old = fresh_record(hash_of(1));
         old.analysis.provenance.schema_version = 6;
         ASSERT_TRUE(scan::cache::Cache(root).save_record(old));
       },
       "stale", "0"},
      {"a truncated record",
       [](const fs::path& root) {
         // Hash 3 belongs to `t2.mp3`, the last of the three tracks.
         const std::string text = read_file(record_path(root, 3));
         write_file(record_path(root, 3), text.substr(0, text.size() / 2));
       },
       "stale", "0"},
      {"one second later",
       [](const fs::path& root) {
         const fs::path file = root / "t0.mp3";
         fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
       },
       "stale", "0"},
  };
  // These members are compared between the two forms. `graph_current` and
  // `graph_current_for_cache` cannot be among them, as the explicit form does not have them.
  const std::vector<std::string> compared{"damaged_audio", "deleted_in_index", "exit_code", "fresh",
                                          "missing_from_index", "needs_scan", "stale", "total_files"};
  const fs::path root = library("a", 1, 3);
  add_sources({root});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The build has to come before the change: the graph must exist for the comparison to take
    // place, and it must describe the library as it was.
    ASSERT_EQ(run_captured({"build"}).status, 0);
    c.change(root);
    const json::Value configured = parsed(status({"--json"}).out);
    const json::Value explicit_form = parsed(status({root.string(), "--json"}).out);
    const auto& sources = *configured.find("sources")->as_array();
    ASSERT_EQ(sources.size(), 1u);
    // Guards the case itself: if the change had no effect, both forms would agree trivially and
    // the loop below would prove nothing.
    EXPECT_NE(member_text(explicit_form, c.changed_member), c.fresh_value);
    for (const std::string& name : compared) {
      EXPECT_EQ(member_text(sources[0], name), member_text(explicit_form, name)) << name;
    }
    // Removes the cache along with the tracks and builds the same library again, so the next case
    // starts fresh. The path stays the same, so the source need not be registered again.
    fs::remove_all(root);
    library("a", 1, 3);
  }
}

// `a` is fresh with code 0 and `b` has no cache with code 2, so the whole run ends with 2. The
// missing cache also takes precedence over any graph status in the `status` member.
TEST_F(StatusTest, ConfiguredFormTakesTheWorstSource) {
  const fs::path a = library("a", 1, 1);
  const fs::path b = dir_.path() / "b";
  write_file(b / "one.mp3", "ID3");
  add_sources({a, b});
  ASSERT_EQ(run_captured({"build"}).status, 0);
  const Outcome as_json = status({"--json"});
  EXPECT_EQ(as_json.status, 2);
  const json::Value document = parsed(as_json.out);
  EXPECT_EQ(member_text(document, "status"), "\"no_cache\"");
  EXPECT_EQ(member_text(document, "exit_code"), "2");
  // The overall member is true because `b` lacks a cache, although the member of `b` itself is
  // false: there, a missing cache is told by its status and not by `needs_scan`.
  EXPECT_EQ(member_text(document, "needs_scan"), "true");
  EXPECT_EQ(member_text(document.find("sources")->as_array()->back(), "needs_scan"), "false");
  const Outcome human = status({});
  EXPECT_EQ(human.status, 2);
  EXPECT_NE(human.out.find("\n=> worst: no_cache\n"), std::string::npos) << human.out;
}

// Checks two failures: no registered source, and a source whose index cannot be used. In both,
// standard output stays empty, with `--json` too.
TEST_F(StatusTest, ConfiguredFormErrorsPrintOnlyTheErrorLine) {
  Outcome outcome = status({"--json"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "error: config error: no sources configured — add one with `cadentia sources add <dir>`\n");

  const fs::path a = library("a", 1, 1);
  const fs::path b = library("b", 10, 1);
  add_sources({a, b});
  // Valid JSON of the wrong shape must fail just as unparsable text does. The healthy `a` comes
  // first, yet nothing of its report may be printed.
  write_file(scan::cache::Cache(b).index_path(), "[]");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--json"}}) {
    outcome = status(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    // With several sources the message starts with the folder concerned, which the explicit form
    // leaves out.
    EXPECT_TRUE(outcome.err.starts_with("error: " + b.string() + ": cache error: index.json: ")) << outcome.err;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line";
  }
}

}  // namespace
}  // namespace cadentia::cli
