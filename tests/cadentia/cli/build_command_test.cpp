/*
 * Runs the build command in-process on small libraries in a temporary directory, then compares the
 * exit status, the two output streams and the files left behind. The fixture imitates a finished
 * scan by saving cached records and an index, so no real audio is needed. The explicit form is
 * given a library and an output path. The config-driven form needs `sources add` to run first and
 * writes its graph under the folder named by CADENTIA_HOME. One test leaves the command out and
 * merges enrichment data directly.
 */
#include "cadentia/cli/build_command.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "cadentia/cli/capture.hpp"
#include "cadentia/enrich/enrich_store.hpp"
#include "cadentia/enrich/enrichment_data.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/support/cached_records.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::fresh_record;
using cadentia::testing::hash_of;
using cadentia::testing::ScopedEnv;
using cadentia::testing::TempDir;
using testing::run_captured;

class BuildCommand : public ::testing::Test {
 protected:
  // A scanned library of `records` tracks whose index lists `files` files (files >= records).
  fs::path library(const std::string& name, unsigned first, unsigned records, unsigned files) {
    const fs::path root = dir_.path() / name;
    fs::create_directories(root);
    const scan::cache::Cache cache(root);
    scan::cache::IndexEntries entries;
    for (unsigned i = 0; i < files; ++i) {
      // Files beyond the record count reuse earlier hashes: with 8 records and 10 files, f8 and f9
      // share the recordings of f0 and f1. The max keeps the modulus from being zero when there
      // are no records.
      const std::string hash = hash_of(first + (i % std::max(records, 1u)));
      if (records > 0) entries["f" + std::to_string(i) + ".mp3"] = {1, 1, hash};
      if (records > 0 && i < records) {
        EXPECT_TRUE(cache.save_record(fresh_record(hash)));
      }
    }
    // The index is saved even when it is empty, so a scanned library without records still differs
    // on disk from a folder that was never scanned.
    EXPECT_TRUE(cache.save_index(entries));
    // The messages are compared as exact text, so the root is returned in its resolved form.
    return fs::canonical(root);
  }
  void add_artist(const fs::path& root, bool fetched, std::int64_t listeners) {
    enrich::ArtistEnrich entry;
    entry.fetched = fetched;
    entry.failed = !fetched;
    entry.listeners = listeners;
    EXPECT_TRUE(enrich::EnrichStore(root / ".cadentia" / "lastfm").save_artists({{"ABBA", entry}}));
  }

  // dir_ must stay declared before home_env_, whose initialiser reads its path, because members
  // are built in declaration order. Pointing CADENTIA_HOME in here keeps the tests off the user's
  // own configuration and graph.
  TempDir dir_;
  ScopedEnv home_env_{"CADENTIA_HOME", (dir_.path() / "home").c_str()};
};

TEST_F(BuildCommand, ExplicitFormPrintsItsLinesAndSavesTheGraph) {
  const fs::path root = library("music", 1, 3, 3);
  const std::string out = (dir_.path() / "music.omb").string();
  const auto outcome = run_captured({"build", root.string(), out});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Progress goes to stderr and the result line to stdout. Both are compared whole, so one extra
  // line on either stream fails the test.
  EXPECT_EQ(outcome.err, "[build] loading cached records from " + root.string() +
                             "\n[build] no enrichment cache — plain build\n[build] 3 records → building graph\n");
  EXPECT_EQ(outcome.out, "built graph from 3 tracks → " + out + "\n");
  const auto loaded = ombrel::graph::io::load_file(out);
  ASSERT_TRUE(loaded.has_value());
}

// A signal raised from inside the save is decided at the publish point: before it, nothing is
// published and the command is cancelled; after it, the build has finished and says so.
TEST_F(BuildCommand, AnInterruptDuringTheSaveIsDecidedAtThePublishPoint) {
  const fs::path root = library("music", 1, 3, 3);
  struct Case {
    ombrel::graph::io::SaveMoment moment;
    int status;
    bool published;
  };
  // 130 is 128 plus 2, the number of SIGINT, by the shell's convention for a command ended by a
  // signal.
  const Case cases[] = {{ombrel::graph::io::SaveMoment::BeforePublish, 130, false},
                        {ombrel::graph::io::SaveMoment::AfterPublish, 0, true}};
  for (const Case& c : cases) {
    const bool before = c.moment == ombrel::graph::io::SaveMoment::BeforePublish;
    SCOPED_TRACE(before ? "before the publish" : "after the publish");
    const fs::path out = dir_.path() / (before ? "before.omb" : "after.omb");
    // Raising the signal from the hook places it at a fixed moment of the save instead of leaving
    // it to timing. The hook is scoped to one iteration, so each case sets its own moment.
    const ombrel::graph::io::ScopedSaveHook hook(c.moment, [] { ::raise(SIGINT); });
    const auto outcome = run_captured({"build", root.string(), out.string()});
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(fs::exists(out), c.published);
    EXPECT_EQ(outcome.err.find("build cancelled") != std::string::npos, !c.published) << outcome.err;
    EXPECT_EQ(outcome.out.find("built graph from 3 tracks") != std::string::npos, c.published);
    // Whichever way the interrupt is decided, no temporary file may remain. Both outputs lie
    // directly in dir_, so a listing that does not descend is enough.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
    }
  }
}

TEST_F(BuildCommand, ExplicitFormReportsTheLastfmCache) {
  const fs::path root = library("music", 1, 2, 2);
  // The cache folder exists but holds no entries, and the build must still call itself plain: the
  // data decides, not the presence of the folder.
  fs::create_directories(root / ".cadentia" / "lastfm");
  const std::string out = (dir_.path() / "music.omb").string();
  auto outcome = run_captured({"build", root.string(), out});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("[build] no enrichment cache — plain build\n"), std::string::npos) << "no entries";
  add_artist(root, true, 5);
  outcome = run_captured({"build", root.string(), out});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("[build] enriched build: 1 artists, 0 tracks\n[build] 2 records → building graph\n"),
            std::string::npos)
      << outcome.err;
}

TEST_F(BuildCommand, ConfigDrivenFormMergesSourcesAndCounts) {
  // The ten files in `a` share eight recordings, hence the two duplicates in its line. The total
  // is 8 + 0 + 2 = 10 tracks, since the starting numbers 1 and 30 keep the recordings of `a` and
  // `c` apart.
  const fs::path a = library("a", 1, 8, 10);
  const fs::path b = library("b", 20, 0, 0);
  const fs::path c = library("c", 30, 2, 2);
  // Both libraries have an entry for the same artist, failed in `a` and fetched in `c`, so the
  // merged build reports one artist and not two.
  add_artist(a, false, 1);
  add_artist(c, true, 2);
  for (const auto& root : {a, b, c}) ASSERT_EQ(run_captured({"sources", "add", root.string()}).status, 0);
  const auto outcome = run_captured({"build"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The lines follow the order in which the sources were added. A source without records is listed
  // with 0 and does not stop the build while another source has some.
  EXPECT_EQ(outcome.err, "[build] 8 records from " + a.string() +
                             " (10 files — 2 duplicate file(s) share a recording)\n"
                             "[build] 0 records from " + b.string() + "\n"
                             "[build] 2 records from " + c.string() + "\n"
                             "[build] enriched build: 1 artists, 0 tracks\n");
  const fs::path graph = dir_.path() / "home" / "music.omb";
  EXPECT_EQ(outcome.out, "built multi-source graph from 3 source(s), 10 tracks → " + graph.string() + "\n");
  EXPECT_TRUE(fs::exists(graph));
}

TEST_F(BuildCommand, MergedCachesKeepTheFirstFetchedEntry) {
  enrich::EnrichmentData merged;
  const auto with = [](bool fetched, bool failed, std::int64_t listeners) {
    enrich::EnrichmentData data;
    data.artists["ABBA"].fetched = fetched;
    data.artists["ABBA"].failed = failed;
    data.artists["ABBA"].listeners = listeners;
    return data;
  };
  // The listener number shows whose entry survived. Entry 1 is fetched but also failed, so it does
  // not count as data; entry 2 has none either and does not displace it. Entry 3 is the first
  // usable one and replaces entry 1, after which entry 4 changes nothing.
  merge_enrichment(merged, with(true, true, 1));
  merge_enrichment(merged, with(false, false, 2));
  EXPECT_EQ(merged.artists["ABBA"].listeners, 1) << "neither holds data: the first stays";
  merge_enrichment(merged, with(true, false, 3));
  merge_enrichment(merged, with(true, false, 4));
  EXPECT_EQ(merged.artists["ABBA"].listeners, 3);
}

TEST_F(BuildCommand, WrongArgumentCountsAreRefused) {
  // The first list spells out its type because the element type of the braced range is deduced
  // from it. "-x" has a single dash and is counted as a positional, so it gets the argument count
  // error and not the one for an unexpected option.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"build", "x"},
                                                {"build", "a", "b", "c"},
                                                {"build", "-x"}}) {
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "error: graph error: build: pass `<library_root> <out.omb>` (explicit) or no args (config-driven)\n");
  }
}

TEST_F(BuildCommand, OptionsAreRefusedBeforeAnyWork) {
  const fs::path root = library("music", 1, 2, 2);
  // With a usable library and a configured source in place, both forms could succeed without the
  // option, so the missing graphs checked at the end show that the option alone stopped them.
  ASSERT_EQ(run_captured({"sources", "add", root.string()}).status, 0);
  const std::string out = (dir_.path() / "x.omb").string();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"build", "--bogus"}, "--bogus"},
      {{"build", "--no-enrich"}, "--no-enrich"},
      {{"build", "--format", "json"}, "--format"},
      {{"build", root.string(), out, "--force"}, "--force"},
  };
  for (const auto& [args, option] : cases) {
    SCOPED_TRACE(option);
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    // The option itself is named, not what follows it: `--format json` is refused for `--format`.
    // In the last case two valid positionals come first and do not hide `--force`.
    EXPECT_EQ(outcome.err,
              "error: config error: build: unexpected argument '" + option + "' — try [<library_root> <out.omb>]\n");
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir_.path() / "home" / "music.omb"));
}

TEST_F(BuildCommand, AMissingLibraryFolderIsNamed) {
  const fs::path absent = dir_.path() / "absent";
  const std::string out = (dir_.path() / "x.omb").string();
  auto outcome = run_captured({"build", absent.string(), out});
  EXPECT_EQ(outcome.status, 1);
  // The explicit form announces the load before it finds the folder missing. The config-driven
  // form below prints the error alone.
  EXPECT_EQ(outcome.err, "[build] loading cached records from " + absent.string() +
                             "\nerror: io error: no such folder: " + absent.string() + "\n");
  EXPECT_FALSE(fs::exists(out));

  // A configured source that was removed from the disk since it was added.
  const fs::path gone = library("gone", 1, 1, 1);
  ASSERT_EQ(run_captured({"sources", "add", gone.string()}).status, 0);
  fs::remove_all(gone);
  outcome = run_captured({"build"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "error: io error: no such folder: " + gone.string() + "\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "home" / "music.omb"));
}

// Each way of having no records names what to do next: scan what was never scanned, and say what
// a scan found where it found nothing to read.
TEST_F(BuildCommand, WithoutRecordsNothingIsWrittenAndTheErrorSaysWhatToDo) {
  const fs::path unscanned = dir_.path() / "unscanned";
  fs::create_directories(unscanned);
  const fs::path empty = library("empty", 1, 0, 0);
  const fs::path flac = library("flac", 1, 0, 0);
  // These files are added after library() has saved its index, so `empty`, `flac` and `failed` all
  // have the same empty index. Only the contents of the folder can tell their three reasons apart.
  // Each stream is a temporary, closed at the end of its statement, so the bytes are on disk
  // before the build runs.
  std::ofstream(flac / "one.flac") << "fLaC";
  std::ofstream(flac / "two.flac") << "fLaC";
  const fs::path failed = library("failed", 1, 0, 0);
  std::ofstream(failed / "noise.mp3") << "not audio";
  const std::string add = "add a folder of MP3 files with `cadentia sources add <dir>` and scan it";
  struct Case {
    fs::path root;
    std::string reason;
  };
  // `unscanned` was made by hand and still has to be resolved, while library() has already done
  // that for the others.
  const Case cases[] = {
      {fs::canonical(unscanned), " — run `cadentia scan` first"},
      {empty, ": it holds no MP3 files — " + add},
      {flac, ": it holds no MP3 files, only 2 audio file(s) in other formats (only MP3 is read) — convert them to MP3, or " + add},
      {failed, ": every MP3 file there failed its scan — `cadentia scan` lists why"},
  };
  const std::string out = (dir_.path() / "x.omb").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root.string());
    const auto outcome = run_captured({"build", c.root.string(), out});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "[build] loading cached records from " + c.root.string() +
                               "\nerror: playlist error: no cached records under " + c.root.string() + c.reason + "\n");
    EXPECT_FALSE(fs::exists(out));
  }
  ASSERT_EQ(run_captured({"sources", "add", flac.string()}).status, 0);
  const auto outcome = run_captured({"build"});
  // The config-driven form puts its own sentence before the same reason. cases[2] is the FLAC
  // library, so reordering the table above would break this expectation.
  EXPECT_EQ(outcome.err, "[build] 0 records from " + flac.string() +
                             "\nerror: playlist error: no configured source has cached records: no cached records "
                             "under " + flac.string() + cases[2].reason + "\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "home" / "music.omb"));
}

}  // namespace
}  // namespace cadentia::cli
