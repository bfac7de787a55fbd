/*
 * Covers the single column file shared by several node types and the metadata that says where each
 * region of it lies. Tests either run the writer on prepared stores or lay out the bytes and
 * metadata by hand, then load the folder into a fresh graph and compare what it yields. Types that
 * do not suit the shared layout are reported as left over and not written. Without a metadata list
 * the loader ignores the column file, and it checks string columns for ordered offsets and valid
 * UTF-8 unless an environment variable turns that off.
 */
#include "ombrel/graph/io/disk/unified_columns.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "common/support/child_process.hpp"
#include "disk_column_fixture.hpp"
#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/graph/io/disk/column_meta_codec.hpp"
#include "ombrel/graph/io/disk/framed_sidecar.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"

namespace ombrel::graph::io::disk {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Records a test failure and yields an empty list when the JSON cannot be parsed.
ColumnMetaList stored_meta(const TempDir& dir) {
  auto bytes = read_file(dir / "seg_000" / "columns_meta.json");
  EXPECT_TRUE(bytes);
  auto records = parse_column_meta_json({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  EXPECT_TRUE(records) << records.error().message();
  return records.value_or(ColumnMetaList{});
}

// Decodes little-endian 64-bit values; bytes after the last whole group of eight are ignored.
std::vector<std::uint64_t> u64s(const Buffer& bytes) {
  std::vector<std::uint64_t> out(bytes.size() / 8);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = storage::detail::read_le<std::uint64_t>(bytes.data() + 8 * i);
  return out;
}

std::string text_of(const Buffer& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(UnifiedColumns, TypesAreLaidOutInByteOrderAndReadBackInPlace) {
  const TempDir dir;
  DirGraph graph;
  add_store(graph, "Track", track_store(graph.interner, 3));
  add_store(graph, "album", track_store(graph.interner, 1));
  add_store(graph, "Artist", track_store(graph.interner, 2));
  add_store(graph, "Mixed", mixed_store(graph.interner, 2));
  ASSERT_TRUE(write_unified_column_file(dir.path(), graph));

  const ColumnMetaList meta = stored_meta(dir);
  // Four stores were added but "Mixed" is not eligible, so three are recorded. Byte order puts
  // upper-case letters before lower-case ones, which is why "album" comes last although it was
  // added second.
  ASSERT_EQ(meta.size(), 3u);
  EXPECT_EQ(meta[0].type_name, "Artist");
  EXPECT_EQ(meta[1].type_name, "Track");
  EXPECT_EQ(meta[2].type_name, "album");
  EXPECT_TRUE(meta[1].id_is_string);
  EXPECT_EQ(meta[1].id_str_offsets.len, 3u * 8) << "one end offset per row, no leading zero";
  const auto size = fs::file_size(dir / "seg_000" / "columns.bin");
  EXPECT_EQ(meta[2].overflow_offsets.offset, 0u);
  EXPECT_FALSE(meta[2].has_overflow);
  EXPECT_EQ(meta[2].col_map.back().col_type_str, "string");
  const auto& last = meta[2].str_cols.back();
  EXPECT_EQ(last.nulls.offset + last.nulls.len, size) << "the file ends with the last region";

  DirGraph loaded;
  ASSERT_TRUE(loaded.interner.get_or_intern("Mixed"));
  ASSERT_TRUE(load_disk_column_stores(dir.path(), loaded));
  for (const char* type : {"Track", "Artist", "album"}) {
    EXPECT_EQ(rows_of(loaded, type), rows_of(graph, type)) << type;
    EXPECT_NE(loaded.backend.column_store(key(type))->base(), nullptr) << type;
  }
  EXPECT_EQ(rows_of(loaded, "Track")[2], "String(\"t2\")|String(\"Title 2\")|Int64(2)|String(\"x\")|-");
  EXPECT_EQ(loaded.backend.column_store(key("Mixed")), nullptr) << "left to the per-type sidecars";
}

TEST(UnifiedColumns, PackingAStringColumn) {
  const Buffer data{'a', 'b', 'c', 'd', 'e'};
  // One byte per row with 1 meaning null, so there are four rows and row 2 is null.
  const Buffer nulls{0, 0, 1, 0};
  struct Case {
    const char* name;
    std::vector<std::uint64_t> offsets;
    std::unordered_map<std::uint32_t, std::string> overlay;
    std::vector<std::uint64_t> ends;
    std::string texts;
  };
  // The first offsets give the texts "a", "bc", "" and "de". With the overlay, "Q" replaces "bc"
  // and "zz" is dropped because row 2 is null, so the ends become 1, 2, 2, 4. In the last case row
  // 3 would run from 3 to 9 in five bytes of data; it becomes empty and its end repeats the 3
  // before it.
  const std::vector<Case> cases = {
      {"n + 1 offsets lose the leading zero", {0, 1, 3, 3, 5}, {}, {1, 3, 3, 5}, "abcde"},
      {"n end offsets stay", {1, 3, 3, 5}, {}, {1, 3, 3, 5}, "abcde"},
      {"an overlay on a null row leaves it empty", {0, 1, 3, 3, 5}, {{2, "zz"}, {1, "Q"}}, {1, 2, 2, 4}, "aQde"},
      {"a base end past the data gives an empty text", {1, 3, 3, 9}, {{0, "Z"}}, {1, 3, 3, 3}, "Zbc"},
  };
  for (const auto& c : cases) {
    const PackedStrColumn packed = pack_str_column(c.offsets, data, nulls, c.overlay);
    EXPECT_EQ(u64s(packed.offsets), c.ends) << c.name;
    EXPECT_EQ(text_of(packed.data), c.texts) << c.name;
    EXPECT_EQ(packed.nulls, nulls) << c.name;
  }
}

TEST(UnifiedColumns, NothingEligibleWritesNoFileAndRemovesAStalePair) {
  const TempDir dir;
  DirGraph graph;
  add_store(graph, "Mixed", mixed_store(graph.interner, 2));
  // Leftovers of an earlier write. If they stayed, a later load could take them for columns of
  // this graph, so the writer has to remove both files even when it has nothing to write.
  fs::create_directories(dir / "seg_000");
  std::ofstream(dir / "seg_000" / "columns.bin") << "old";
  std::ofstream(dir / "seg_000" / "columns_meta.json") << "[]";
  // The graph holds a single store, so begin() is the one for "Mixed".
  NamedStores stores{{"Mixed", graph.backend.column_stores().begin()->second}};
  auto written = write_unified_columns(dir.path(), stores);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_TRUE(written->written.empty());
  EXPECT_EQ(written->left_over, std::set<std::string>{"Mixed"});
  EXPECT_FALSE(fs::exists(dir / "seg_000" / "columns.bin"));
  EXPECT_FALSE(fs::exists(dir / "seg_000" / "columns_meta.json"));
}

TEST(UnifiedColumns, AnExistingColumnFileIsNeverRewritten) {
  const TempDir dir;
  DirGraph graph;
  add_store(graph, "Track", track_store(graph.interner, 1));
  // This file lies at the top of the folder and not in seg_000. Its presence is enough for the
  // writer to report success without creating anything.
  std::ofstream(dir / "columns.bin") << "keep";
  ASSERT_TRUE(write_unified_column_file(dir.path(), graph));
  EXPECT_FALSE(fs::exists(dir / "seg_000"));
}

// A hand-laid column file of one type "T" with one string column.
void write_string_type(const TempDir& dir, const std::string& data, const std::vector<std::uint64_t>& ends) {
  // The regions follow one another without padding: text, end offsets, then one null byte per row.
  // For "abcde" with three ends they take bytes 0 to 4, 5 to 28 and 29 to 31, so the offsets do
  // not start at a multiple of 8. The metadata below must repeat exactly these positions.
  Buffer file(data.begin(), data.end());
  for (const std::uint64_t end : ends) storage::detail::append_le<std::uint64_t>(file, end);
  for (std::size_t i = 0; i < ends.size(); ++i) file.push_back(0);
  ColumnTypeMeta meta;
  meta.type_name = "T";
  meta.row_count = static_cast<std::uint32_t>(ends.size());
  meta.title_data = {0, 0};
  meta.str_cols.push_back({{0, data.size()}, {data.size(), 8 * ends.size()}, {data.size() + 8 * ends.size(), ends.size()}});
  meta.col_map.push_back({key("tag").value, "string", 0});
  fs::create_directories(dir / "seg_000");
  // A failed ASSERT leaves only this helper; the calling test carries on after it.
  ASSERT_TRUE(write_file(dir / "seg_000" / "columns.bin", file));
  const std::string json = column_meta_json({meta});
  ASSERT_TRUE(write_file(dir / "seg_000" / "columns_meta.json", {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}));
}

TEST(UnifiedColumns, CorruptStringColumnsAreRefusedUnlessValidationIsSkipped) {
  const std::string refusal = " (refusing to load — rebuild the graph or restore the file from backup)";
  struct Case {
    std::string data;
    std::vector<std::uint64_t> ends;
    std::string detail;
  };
  // With ends {3, 5, 4} row 2 would run from 5 back to 4, although 4 itself lies within the data.
  // In the second case the rows are "a" and "b\xff", and the reported index 2 counts from the
  // start of the column's data, not from the start of the row's text.
  const std::vector<Case> cases = {
      {"abcde", {3, 5, 4}, "non-monotonic or out-of-range offset at row 2"},
      {"ab\xff", {1, 3}, "invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    write_string_type(dir, c.data, c.ends);
    DirGraph graph;
    const auto loaded = load_disk_column_stores(dir.path(), graph);
    ASSERT_FALSE(loaded) << c.detail;
    EXPECT_EQ(loaded.error().message(), "columns.bin string column 'T.str_col[0]' is corrupt: " + c.detail + refusal);
    // Set only after the first load, which therefore runs with validation on. The second load gets
    // a new graph, so nothing from the refused one can affect it.
    const ScopedEnv skip("OMBREL_SKIP_UTF8_VALIDATION", "");
    DirGraph trusting;
    EXPECT_TRUE(load_disk_column_stores(dir.path(), trusting)) << c.detail;
  }
}

TEST(UnifiedColumns, LoadsFromAReadOnlyDirectory) {
  const TempDir dir;
  DirGraph graph;
  add_store(graph, "Track", track_store(graph.interner, 2));
  ASSERT_TRUE(write_unified_column_file(dir.path(), graph));
  // The loader runs as a user who may read the folder but not write to it.
  ::common::testing::open_for_reading(dir.path());
  ::chmod((dir / "seg_000" / "columns.bin").c_str(), 0444);
  ::chmod((dir / "seg_000").c_str(), 0555);
  // Worked out before the child runs. The child compares its own load with these rows and answers
  // through its exit status: 0 for equal rows, 1 for a failed load and 2 for rows that differ.
  const auto expected = rows_of(graph, "Track");
  const int status = ::common::testing::exit_status_unprivileged([&] {
    DirGraph loaded;
    const auto result = load_disk_column_stores(dir.path(), loaded);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().message().c_str());
      return 1;
    }
    return rows_of(loaded, "Track") == expected ? 0 : 2;
  });
  ::chmod((dir / "seg_000").c_str(), 0755);
  // The folder was made writable again just before, since the files in it cannot be removed
  // without that permission.
  EXPECT_EQ(status, 0);
}

TEST(UnifiedColumns, ReaderChoosesItsMetadataFiles) {
  const TempDir dir;
  DirGraph graph;
  add_store(graph, "Track", track_store(graph.interner, 2));
  ASSERT_TRUE(write_unified_column_file(dir.path(), graph));
  // The compressed list wins over the JSON one; here it names the type "Other".
  ColumnMetaList renamed = stored_meta(dir);
  // Only the name in the metadata changes; the column file stays the same. Finding "Other" but not
  // "Track" shows that the second list is not merged in.
  renamed[0].type_name = "Other";
  const auto payload = datatypes::codec::encode_bounded(renamed);
  // The encoded list is framed before it is compressed, and it goes to the top of the folder while
  // the JSON list stays in seg_000.
  ASSERT_TRUE(write_compressed(dir.path(), "columns_meta.bin.zst", "columns_meta", frame_payload(*payload)));
  DirGraph loaded;
  ASSERT_TRUE(load_disk_column_stores(dir.path(), loaded));
  EXPECT_NE(loaded.backend.column_store(key("Other")), nullptr);
  EXPECT_EQ(loaded.backend.column_store(key("Track")), nullptr);

  // Without any metadata the column file is ignored.
  fs::remove(dir / "columns_meta.bin.zst");
  fs::remove(dir / "seg_000" / "columns_meta.json");
  // The column file itself is still there, so this load succeeds with no stores instead of
  // failing.
  DirGraph bare;
  ASSERT_TRUE(load_disk_column_stores(dir.path(), bare));
  EXPECT_TRUE(bare.backend.column_stores().empty());
}

TEST(UnifiedColumns, MetadataRefusals) {
  const TempDir dir;
  fs::create_directories(dir / "seg_000");
  // The column file exists but is empty, so the refusal below comes from the metadata alone.
  ASSERT_TRUE(write_file(dir / "seg_000" / "columns.bin", Buffer{}));
  const std::string json = R"([{"type_name": "T"}])";
  ASSERT_TRUE(write_file(dir / "seg_000" / "columns_meta.json", {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}));
  DirGraph graph;
  const auto loaded = load_disk_column_stores(dir.path(), graph);
  ASSERT_FALSE(loaded);
  // Column 19 is the closing brace of the object, the point where the field is known to be
  // missing.
  EXPECT_EQ(loaded.error().message(),
            fmt::format("disk graph column metadata '{}' is not valid JSON: missing field `row_count` at line 1 column 19",
                        (dir / "seg_000" / "columns_meta.json").string()));
}

TEST(UnifiedColumns, IdKindFollowsTheIdBytesPerRow) {
  struct Case {
    std::uint32_t rows;
    std::size_t id_bytes;
    const char* first;
  };
  // 24 bytes over three rows are 8 per row, which is read as Int64; 12 bytes are 4 per row, which
  // is read as UniqueId. The metadata built here gives the loader nothing but the region lengths
  // to tell them apart.
  for (const Case c : {Case{3, 24, "Int64(1)"}, Case{3, 12, "UniqueId(1)"}}) {
    const TempDir dir;
    Buffer file;
    for (std::uint32_t r = 0; r < c.rows; ++r) {
      if (c.id_bytes == 8u * c.rows) storage::detail::append_le<std::int64_t>(file, r + 1);
      else storage::detail::append_le<std::uint32_t>(file, r + 1);
    }
    for (std::uint32_t r = 0; r < c.rows; ++r) file.push_back(0);
    ColumnTypeMeta meta;
    meta.type_name = "T";
    meta.row_count = c.rows;
    meta.id_data = {0, c.id_bytes};
    meta.id_nulls = {c.id_bytes, c.rows};
    fs::create_directories(dir / "seg_000");
    ASSERT_TRUE(write_file(dir / "seg_000" / "columns.bin", file));
    const std::string json = column_meta_json({meta});
    ASSERT_TRUE(write_file(dir / "seg_000" / "columns_meta.json", {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}));
    DirGraph graph;
    ASSERT_TRUE(load_disk_column_stores(dir.path(), graph));
    EXPECT_EQ(datatypes::debug_string(*graph.backend.column_store(key("T"))->base()->get_id(0)), c.first);
  }
}

}  // namespace
}  // namespace ombrel::graph::io::disk
