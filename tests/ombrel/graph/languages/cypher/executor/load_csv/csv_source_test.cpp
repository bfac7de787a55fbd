/*
 * Checks how a LOAD CSV source string becomes a canonical file path or a refusal, and that the
 * access policy still holds when the file is opened. The tables pass `resolve_csv_source` a source
 * with a policy (`Disabled`, `Unrestricted` or `ImportDir`) and compare the resulting path or the
 * full error text. The import directory tests share a fixture that lays out files inside and
 * outside the directory. The swap test hands a resolved path on to `RowReader::open`, which takes
 * the policy again because the disk can change between the two calls.
 */
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "common/support/child_process.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/row_reader.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::languages::cypher::executor::load_csv {
namespace {

namespace fs = std::filesystem;

const std::string kHttpTail =
    ". The ombrel engine is deliberately network-free \u2014 it carries no HTTP client, so there is nothing to fetch "
    "with. Download the file first and load it with `LOAD CSV FROM 'file:///path/to/file.csv'`, or fetch and parse it "
    "in your own code (for example pandas `read_csv(url)`) and pass the rows in as a parameter.";
const std::string kHostTail =
    ". Use a local path \u2014 `file:///absolute/path.csv` (three slashes) or a plain relative path.";
const std::string kSchemeTail = ". Supported sources are `file://` URLs and plain local filesystem paths.";

// The temporary stream is flushed and closed at the end of the statement, so the text is on disk
// before the caller's next line runs.
void write_source_file(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

// `file` is the place the source leads to, not the source as written: for `link.csv` the message
// names root/outside.csv.
std::string restriction(const fs::path& directory, const fs::path& file) {
  return "LOAD CSV is restricted to " + directory.string() + " on this server, and " + file.string() +
         " resolves outside it. Move the file into the import directory.";
}

// The refusals that come before the policy is asked, and where a source's path begins.
TEST(ResolveCsvSource, Table) {
  struct Case {
    std::string source;
    LoadCsvAccess access;
    std::string error;
  };
  const Case cases[] = {
      {"HTTPS://example.com/x.csv", Unrestricted{}, "LOAD CSV cannot read over HTTP(S): HTTPS://example.com/x.csv" + kHttpTail},
      {"http://example.com/x.csv", Disabled{}, "LOAD CSV cannot read over HTTP(S): http://example.com/x.csv" + kHttpTail},
      {"File:///srv/x.csv", Unrestricted{}, "LOAD CSV cannot open /srv/x.csv: No such file or directory"},
      {"file://srv/x.csv", Unrestricted{}, "LOAD CSV does not support host-qualified file URLs: file://srv/x.csv" + kHostTail},
      {"file://", Unrestricted{}, "LOAD CSV does not support host-qualified file URLs: file://" + kHostTail},
      {"s3://bucket/x.csv", Unrestricted{}, "LOAD CSV does not support the `s3:` URL scheme: s3://bucket/x.csv" + kSchemeTail},
      {"ab:c.csv", Unrestricted{}, "LOAD CSV does not support the `ab:` URL scheme: ab:c.csv" + kSchemeTail},
      {"x+y.z-w:v", Unrestricted{}, "LOAD CSV does not support the `x+y.z-w:` URL scheme: x+y.z-w:v" + kSchemeTail},
      {"C:/data/x.csv", Unrestricted{}, "LOAD CSV cannot open C:/data/x.csv: No such file or directory"},
      {"./a:b.csv", Unrestricted{}, "LOAD CSV cannot open ./a:b.csv: No such file or directory"},
      {"1a:b.csv", Unrestricted{}, "LOAD CSV cannot open 1a:b.csv: No such file or directory"},
      {"a_b:c.csv", Unrestricted{}, "LOAD CSV cannot open a_b:c.csv: No such file or directory"},
      {"", Unrestricted{}, "LOAD CSV FROM was given an empty path"},
      {"", Disabled{}, "LOAD CSV FROM was given an empty path"},
      {"/etc/hostname", Disabled{}, std::string(kLoadCsvDisabledMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const auto resolved = resolve_csv_source(c.source, c.access);
    ASSERT_FALSE(resolved.has_value()) << resolved->string();
    EXPECT_EQ(resolved.error(), c.error);
  }
  // The table compares against the constant itself and would pass whatever it said, so the wording
  // is pinned here.
  EXPECT_EQ(kLoadCsvDisabledMessage,
            "LOAD CSV is not enabled for this connection. Reading local files is a capability the caller must be "
            "granted: set `ExecuteOptions::csv_import` to `load_csv::Unrestricted{}` (any local file the process can "
            "read) or `load_csv::ImportDir{directory}` (only files inside that directory); the default, "
            "`load_csv::Disabled{}`, refuses every source. Or load the file client-side and pass the rows in as a "
            "parameter.");
}

TEST(ResolveCsvSource, UnrestrictedFollowsLinksToTheCanonicalFile) {
  storage::testing::TempDir dir;
  // The temp directory may itself be reached through a link, and the result is compared with
  // canonical paths, so the root is made canonical first.
  const fs::path root = fs::canonical(dir.path());
  write_source_file(root / "data.csv", "a\n");
  fs::create_directory(root / "sub");
  fs::create_symlink(root / "data.csv", root / "sub" / "link.csv");
  // Joining with `/` does not normalise, so the first source really carries its `..` as well as
  // the link.
  for (const std::string& source : {(root / "sub" / ".." / "sub" / "link.csv").string(),
                                    "file://" + (root / "data.csv").string()}) {
    SCOPED_TRACE(source);
    const auto resolved = resolve_csv_source(source, Unrestricted{});
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_EQ(*resolved, root / "data.csv");
  }
}

// root/imports holds a.csv, sub/b.csv and a link out to root/outside.csv; root/imports2 sits
// beside it.
class ImportDirFixture {
 public:
  ImportDirFixture() : root_(fs::canonical(dir_.path())) {
    fs::create_directories(imports() / "sub");
    fs::create_directory(root_ / "imports2");
    write_source_file(imports() / "a.csv", "a\n");
    write_source_file(imports() / "sub" / "b.csv", "inside\n");
    write_source_file(root_ / "outside.csv", "secret\n");
    write_source_file(root_ / "imports2" / "c.csv", "c\n");
    fs::create_symlink(root_ / "outside.csv", imports() / "link.csv");
  }
  const fs::path& root() const { return root_; }
  fs::path imports() const { return root_ / "imports"; }
  LoadCsvAccess access() const { return ImportDir{imports()}; }

 private:
  // Must stay declared before `root_`, whose initialiser calls `dir_.path()`.
  storage::testing::TempDir dir_;
  fs::path root_;
};

// `imports2` begins with the same text as `imports`, so a check on string prefixes would wrongly
// let c.csv through. `sub/../sub/b.csv` shows that `..` is fine as long as the result stays
// inside.
TEST(ImportDir, Table) {
  const ImportDirFixture f;
  struct Case {
    std::string source;
    std::optional<fs::path> path;  // absent: refused with `error`
    std::string error;
  };
  const Case cases[] = {
      {"a.csv", f.imports() / "a.csv", ""},
      {"sub/../sub/b.csv", f.imports() / "sub" / "b.csv", ""},
      {"file://" + (f.imports() / "a.csv").string(), f.imports() / "a.csv", ""},
      {"../outside.csv", std::nullopt, restriction(f.imports(), f.root() / "outside.csv")},
      {"link.csv", std::nullopt, restriction(f.imports(), f.root() / "outside.csv")},
      {(f.root() / "imports2" / "c.csv").string(), std::nullopt, restriction(f.imports(), f.root() / "imports2" / "c.csv")},
      {"missing.csv", std::nullopt,
       "LOAD CSV cannot open " + (f.imports() / "missing.csv").string() + ": No such file or directory"},
  };
  // The working directory belongs to the whole process, so it is saved here and put back after the
  // loop. The root holds no a.csv, so resolving that source against it would fail.
  const fs::path working = fs::current_path();
  fs::current_path(f.root());  // a relative source must not resolve against the working directory
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const auto resolved = resolve_csv_source(c.source, f.access());
    if (c.path) {
      ASSERT_TRUE(resolved.has_value()) << resolved.error();
      EXPECT_EQ(*resolved, *c.path);
    } else {
      ASSERT_FALSE(resolved.has_value()) << resolved->string();
      EXPECT_EQ(resolved.error(), c.error);
    }
  }
  fs::current_path(working);

  // With the import directory itself absent, the error blames the configured directory and not
  // `a.csv`.
  const auto missing_dir = resolve_csv_source("a.csv", ImportDir{f.root() / "nope"});
  ASSERT_FALSE(missing_dir.has_value());
  EXPECT_EQ(missing_dir.error(), "the configured LOAD CSV import directory " + (f.root() / "nope").string() +
                                     " is not readable: No such file or directory");
}

TEST(ImportDir, UnsearchableDirectoryIsNotReadable) {
  const ImportDirFixture f;
  const std::string expected = "the configured LOAD CSV import directory " + f.imports().string() +
                               " is not readable: Permission denied";
  ::chmod(f.root().c_str(), 0);
  // Mode 0 on the root stops the path lookup before it reaches `imports`. A privileged user would
  // pass regardless of the mode, hence the unprivileged child, which reports by exit status: 0
  // when the refusal has the expected text, 1 otherwise. The mode is restored afterwards so that
  // the tree can be entered again.
  const int status = common::testing::exit_status_unprivileged([&] {
    const auto resolved = resolve_csv_source("a.csv", f.access());
    return !resolved.has_value() && resolved.error() == expected ? 0 : 1;
  });
  ::chmod(f.root().c_str(), 0700);
  EXPECT_EQ(status, 0);
}

// A folder swapped for a link to the outside between resolution and opening.
TEST(ImportDir, FolderSwappedAfterResolutionIsRefusedAtOpen) {
  const ImportDirFixture f;
  fs::create_directory(f.root() / "elsewhere");
  write_source_file(f.root() / "elsewhere" / "b.csv", "secret\n");
  const auto resolved = resolve_csv_source("sub/b.csv", f.access());
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  ast::LoadCsvClause clause;
  clause.variable = "row";
  // Opening works before the swap, so the later refusal can be put down to the swap alone.
  EXPECT_TRUE(RowReader::open(clause, *resolved, f.access()).has_value());

  // The text of `*resolved` stays imports/sub/b.csv, but after these two steps it leads to
  // elsewhere/b.csv. The rename must come first to free the name for the link.
  fs::rename(f.imports() / "sub", f.imports() / "sub_old");
  fs::create_directory_symlink(f.root() / "elsewhere", f.imports() / "sub");
  const auto swapped = RowReader::open(clause, *resolved, f.access());
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error(), restriction(f.imports(), f.root() / "elsewhere" / "b.csv"));
  // The same path opens without a restriction, which shows that the refusal came from the policy
  // and not from a missing file.
  EXPECT_TRUE(RowReader::open(clause, *resolved, Unrestricted{}).has_value());
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::load_csv
