/*
 * Checks how `RowReader` splits a CSV file into records and binds them to the clause's variable,
 * as lists or, with headers, as maps. Most tests write bytes to a private file, open a reader on
 * it and compare the bound values or the exact error. The sweeps move field ends, invalid bytes
 * and the end of the read buffer through the possible positions, because the scanner works in
 * blocks and has separate paths for fields that cross a read. The last tests call `next_batch`
 * repeatedly to check batch sizes and running row numbers.
 */
#include "ombrel/graph/languages/cypher/executor/load_csv/row_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::languages::cypher::executor::load_csv {
namespace {

namespace fs = std::filesystem;
using datatypes::PropMap;
using datatypes::Value;

Value text(const char* s) { return Value::string(s); }
Value null() { return Value::null(); }
Value list(std::vector<Value> items) { return Value::list(std::move(items)); }
Value map(std::initializer_list<std::pair<std::string_view, Value>> pairs) {
  return Value::map(PropMap::from_borrowed(pairs));
}

// `bound_values` looks values up under `row`, so the variable name must match there. Without a
// terminator the reader splits on commas.
ast::LoadCsvClause csv_clause(bool headers, std::optional<std::uint8_t> terminator = std::nullopt) {
  ast::LoadCsvClause clause;
  clause.with_headers = headers;
  clause.variable = "row";
  clause.field_terminator = terminator;
  return clause;
}

// A CSV file in a private directory.
class CsvFile {
 public:
  explicit CsvFile(std::string_view content) {
    // Binary mode keeps `\r\n` and lone `\r` as written, which the line end cases depend on.
    std::ofstream(path(), std::ios::binary) << content;
  }
  fs::path path() const { return dir_ / "data.csv"; }

 private:
  storage::testing::TempDir dir_;
};

// Besides unpacking, checks that a row binds exactly one name and no graph nodes.
std::vector<Value> bound_values(const std::vector<ResultRow>& rows) {
  std::vector<Value> values;
  for (const ResultRow& row : rows) {
    EXPECT_EQ(row.projected.entries.size(), 1u);
    EXPECT_TRUE(row.nodes.entries.empty());
    values.push_back(*row.projected.get("row"));
  }
  return values;
}

// The debug text names the kind of a value, so the string 42 and the integer 42 differ, and a
// mismatch prints readably, one value per line.
std::string debug_all(const std::vector<Value>& values) {
  std::string out;
  for (const Value& v : values) out += datatypes::debug_string(v) + "\n";
  return out;
}

// Reads a single batch, so a file given to it must hold at most 100 records. Failures to open and
// to read come back the same way.
std::expected<std::vector<Value>, std::string> read_all(const ast::LoadCsvClause& clause, const fs::path& path) {
  auto reader = RowReader::open(clause, path, Unrestricted{});
  if (!reader) return std::unexpected(reader.error());
  auto rows = reader->next_batch(100);
  if (!rows) return std::unexpected(rows.error());
  return bound_values(*rows);
}

TEST(RowReader, Table) {
  struct Case {
    const char* name;
    std::string content;
    ast::LoadCsvClause clause;
    std::vector<Value> rows;
  };
  // Longer than the 65536 bytes of one read. In the last case the opening quote and 65534 letters
  // fill 65535 bytes, so the first quote of the doubled pair is the last byte of that read and the
  // second starts the next.
  const std::string long_field(70000, 'a');
  // An empty field is null even when quoted, and a quote that does not open a field is plain text.
  // Blank lines give no record, but a terminator at the end of the file still opens a last, null
  // field. Under headers a short record is padded with null, extra fields are dropped, and of two
  // equal names the later wins: `k,k,j` over `1,2,3` gives k = 2.
  const Case cases[] = {
      {"empty middle field", "a,,c\n", csv_clause(false), {list({text("a"), null(), text("c")})}},
      {"headers", "x,y,z\na,,c\na\n", csv_clause(true),
       {map({{"x", text("a")}, {"y", null()}, {"z", text("c")}}), map({{"x", text("a")}, {"y", null()}, {"z", null()}})}},
      {"numbers stay text", "42,-1.5\n", csv_clause(false), {list({text("42"), text("-1.5")})}},
      {"semicolon terminator", "a,b;c\n", csv_clause(false, ';'), {list({text("a,b"), text("c")})}},
      {"quoted line break and quote", "\"one\r\ntwo\",\"say \"\"hi\"\"\"\n", csv_clause(false),
       {list({text("one\r\ntwo"), text("say \"hi\"")})}},
      {"quote inside an unquoted field", "ab\"c,\"\",\"x\"y\n", csv_clause(false),
       {list({text("ab\"c"), null(), text("xy")})}},
      {"header only", "x,y\n", csv_clause(true), {}},
      {"line ends and no final break", "a,b\r\nc\rd\n\n\ne", csv_clause(false),
       {list({text("a"), text("b")}), list({text("c")}), list({text("d")}), list({text("e")})}},
      {"terminator at the end of the file", "a,", csv_clause(false), {list({text("a"), null()})}},
      {"ragged long record", "a\nb,c,d\n", csv_clause(false), {list({text("a")}), list({text("b"), text("c"), text("d")})}},
      {"later duplicate header wins", "k,k,j\n1,2,3\n", csv_clause(true), {map({{"j", text("3")}, {"k", text("2")}})}},
      {"fields past the headers dropped", ",y\n1,2,3\n", csv_clause(true), {map({{"", text("1")}, {"y", text("2")}})}},
      {"spaces kept", " a , b \n", csv_clause(false), {list({text(" a "), text(" b ")})}},
      {"utf-8 passes", "caf\xc3\xa9\n", csv_clause(false), {list({text("caf\xc3\xa9")})}},
      {"unclosed quote ends at the end of the file", "\"a,b\nc", csv_clause(false), {list({text("a,b\nc")})}},
      // The doubled quote falls across the end of the first read.
      {"quoted field across reads", "\"" + long_field.substr(0, 65534) + "\"\"b\"\n", csv_clause(false),
       {list({Value::string(long_field.substr(0, 65534) + "\"b")})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CsvFile file(c.content);
    const auto rows = read_all(c.clause, file.path());
    ASSERT_TRUE(rows.has_value()) << rows.error();
    EXPECT_EQ(debug_all(*rows), debug_all(c.rows));
  }
}

TEST(RowReader, FailuresNameThePathAndTheDataRow) {
  struct Case {
    const char* name;
    std::string content;
    bool headers;
    std::string error;  // after the path
  };
  // Rows and fields count from 1 and the header is not a row: after `h`, `1` and `2`, the line
  // starting with `x` is row 3. `\xc3` and `\xe2\x82` are UTF-8 sequences cut short, while `\xff`
  // cannot occur in UTF-8 at all.
  const Case cases[] = {
      {"empty file with headers", "", true, "LOAD CSV WITH HEADERS was given an empty file: {}"},
      {"bad header", "\xff\n", true, "LOAD CSV header read failed on {}: invalid UTF-8 in field 1"},
      {"bad third row", "a\nb\n\xff\n", false, "LOAD CSV failed reading {} at row 3: invalid UTF-8 in field 1"},
      {"bad field after headers", "h\n1\n2\nx,\xc3\n", true, "LOAD CSV failed reading {} at row 3: invalid UTF-8 in field 2"},
      {"bad quoted field", "\"ok\",\"\xe2\x82\"\n", false, "LOAD CSV failed reading {} at row 1: invalid UTF-8 in field 2"},
      // Fields read in place before a quoted one keep their bytes checked.
      {"bad field before a quoted one", "\xff,\"quoted past one block\"\n", false,
       "LOAD CSV failed reading {} at row 1: invalid UTF-8 in field 1"},
      {"bad quoted field after fields in place", "a,bcdefghijklmnopq,\"\xe2\x82\"\n", false,
       "LOAD CSV failed reading {} at row 1: invalid UTF-8 in field 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CsvFile file(c.content);
    const auto rows = read_all(csv_clause(c.headers), file.path());
    ASSERT_FALSE(rows.has_value());
    std::string expected = c.error;
    // The path is known once the file exists, so it is filled in here.
    expected.replace(expected.find("{}"), 2, file.path().string());
    EXPECT_EQ(rows.error(), expected);
  }
  const CsvFile file("a\n");
  const auto missing = read_all(csv_clause(false), file.path().parent_path() / "none.csv");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "LOAD CSV cannot open " + (file.path().parent_path() / "none.csv").string() +
                                 ": No such file or directory");
  // A folder is refused with the text for opening, not as a failed read at row 1.
  const auto folder = read_all(csv_clause(false), file.path().parent_path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "LOAD CSV cannot open " + file.path().parent_path().string() + ": Is a directory");
}

// Unquoted runs are scanned a block of sixteen bytes at a time: a field end and a byte above
// 0x7F must be found at every position in a block and across blocks, under any terminator.
TEST(RowReader, FieldEndsAndBadBytesAtEveryPositionOfABlock) {
  // 0xFE lies above 0x7F and is not valid UTF-8, so as a terminator it must end a field without
  // being reported as a bad byte.
  for (const std::uint8_t terminator : {std::uint8_t{','}, std::uint8_t{'\t'}, std::uint8_t{0xFE}}) {
    const char sep = static_cast<char>(terminator);
    // 35 bytes cover two full blocks of sixteen and three bytes of a third.
    for (std::size_t length = 0; length <= 35; ++length) {
      SCOPED_TRACE(::testing::Message() << "terminator " << int{terminator} << ", field of " << length);
      const std::string field(length, static_cast<char>('a' + length % 26));
      for (const char* line_end : {"\n", "\r\n", "\r"}) {
        // The second record is the field alone: an empty line holds no record.
        const CsvFile file(field + sep + "tail" + line_end + field + line_end);
        const auto rows = read_all(csv_clause(false, terminator), file.path());
        ASSERT_TRUE(rows.has_value()) << rows.error();
        std::vector<Value> expected = {list({field.empty() ? null() : Value::string(field), text("tail")})};
        if (!field.empty()) expected.push_back(list({Value::string(field)}));
        EXPECT_EQ(debug_all(*rows), debug_all(expected));
      }
      // The last field is a valid two-byte character, so the scan must tell it from the bad byte
      // and blame field 2.
      for (std::size_t bad = 0; bad < length; ++bad) {
        std::string spoiled = field;
        spoiled[bad] = '\xff';
        const CsvFile file(std::string("ok") + sep + spoiled + sep + "\xc3\xa9\n");
        const auto rows = read_all(csv_clause(false, terminator), file.path());
        ASSERT_FALSE(rows.has_value()) << "bad byte at " << bad;
        EXPECT_EQ(rows.error(), "LOAD CSV failed reading " + file.path().string() + " at row 1: invalid UTF-8 in field 2");
      }
    }
  }
}

// Unquoted fields that end inside the buffer take a quicker road than the rest: the end of the
// first read must fall at every position of a record, quoted fields and line ends included.
TEST(RowReader, RecordsAcrossTheBufferEndAtEveryOffset) {
  const std::string record = "ab,\"q\"\"x\",,cd\xc3\xa9\r\n";
  const Value expected = list({text("ab"), text("q\"x"), null(), text("cd\xc3\xa9")});
  // A record is 17 bytes, so 65536 / 17 gives 3855 and the 2 added carry the file past the first
  // read.
  const std::size_t records = (1 << 16) / record.size() + 2;
  // The first line takes 1 to 17 bytes. As 65536 is one more than 3855 * 17, the read ends at
  // offset 0 of a record for shift 0, at 16 for shift 1, and so on down to 1 for shift 16.
  for (std::size_t shift = 0; shift < record.size(); ++shift) {
    SCOPED_TRACE(::testing::Message() << "a first line of " << shift + 1 << " bytes");
    std::string content = std::string(shift, 'p') + "\n";
    for (std::size_t i = 0; i < records; ++i) content += record;
    const CsvFile file(content);
    auto reader = RowReader::open(csv_clause(false), file.path(), Unrestricted{});
    ASSERT_TRUE(reader.has_value()) << reader.error();
    // Asks for more rows than the file has, so one batch returns the lot.
    const auto rows = reader->next_batch(records + 10);
    ASSERT_TRUE(rows.has_value()) << rows.error();
    const std::vector<Value> values = bound_values(*rows);
    // With shift 0 the first line is blank and binds no row.
    const std::size_t first = shift == 0 ? 0 : 1;
    ASSERT_EQ(values.size(), records + first);
    if (shift > 0) {
      EXPECT_EQ(values.front(), list({Value::string(std::string(shift, 'p'))}));
    }
    // Stops at the first mismatch, since one lost byte could spoil thousands of rows.
    for (std::size_t i = first; i < values.size(); ++i) ASSERT_EQ(values[i], expected) << "row " << i + 1;
  }
}

// Counts from 1, so the first field of a record equals its row number in the reader's messages.
std::string numbered_rows(int count) {
  std::string content;
  for (int i = 1; i <= count; ++i) content += std::to_string(i) + ",x\n";
  return content;
}

TEST(RowReader, BatchesAreFullUntilTheLast) {
  const CsvFile file(numbered_rows(1000));
  auto reader = RowReader::open(csv_clause(false), file.path(), Unrestricted{});
  ASSERT_TRUE(reader.has_value()) << reader.error();
  const auto full = reader->next_batch(1000);
  ASSERT_TRUE(full.has_value()) << full.error();
  ASSERT_EQ(full->size(), 1000u);
  EXPECT_EQ(debug_all(bound_values({full->back()})), debug_all({list({text("1000"), text("x")})}));
  // A file whose length is an exact multiple of the batch size ends with an empty batch, which is
  // a success and not an error.
  const auto empty = reader->next_batch(1000);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(RowReader, RowNumbersCountAcrossBatches) {
  // The bad record follows 1499 good ones, so it is the 500th of the second batch; a count
  // restarted per batch would say row 500. The 499 good rows before it are not handed out, because
  // the batch fails as a whole.
  std::string content = numbered_rows(1499) + "\xff\n" + numbered_rows(10);
  const CsvFile file(content);
  auto reader = RowReader::open(csv_clause(false), file.path(), Unrestricted{});
  ASSERT_TRUE(reader.has_value()) << reader.error();
  const auto first = reader->next_batch(1000);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->size(), 1000u);
  const auto second = reader->next_batch(1000);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "LOAD CSV failed reading " + file.path().string() + " at row 1500: invalid UTF-8 in field 1");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::load_csv
