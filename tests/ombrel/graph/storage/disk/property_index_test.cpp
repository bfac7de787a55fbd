/*
 * Tests the property index, a sorted list of (key, node) pairs kept as a bundle of four files:
 * keys, offsets, ids and meta. Bundles are built, probed and reopened, then damaged one file at a
 * time to see which check refuses them. Both layouts are covered: the current one, whose meta file
 * records the identity of the index and whose name is a digest of it, and the legacy one, which
 * stores only sizes. The last tests scan a directory for current bundles by their meta files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "../temp_dir.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/index_naming.hpp"
#include "raw_file.hpp"

namespace ombrel::graph::storage::disk {
namespace {

namespace fs = std::filesystem;
using storage::testing::TempDir;
using testing::RawBytes;
using testing::read_bytes;
using testing::write_bytes;
using Nodes = std::vector<std::uint32_t>;

// The identity that build() records in the meta file and that open_error() asks for by default.
const IndexIdentity kGenre = IndexIdentity::typed("Track", "genre");

// A legacy bundle: the 16-byte meta file beside data files in the current layout.
void write_legacy(const BundlePaths& paths, const std::vector<std::pair<std::string, std::uint32_t>>& sorted) {
  // The pairs must already be sorted, since they are written in the order given.
  RawBytes keys;
  RawBytes offsets;
  RawBytes ids;
  std::uint64_t at = 0;
  for (const auto& [key, node] : sorted) {
    offsets.u64(at);
    keys.text(key);
    ids.u32(node);
    at += key.size();
  }
  // One more offset than there are keys, so that key i spans offsets i to i + 1. For "pop" and
  // "rock" the offsets are 0, 3 and 7, and the meta file holds the count 2 and the key length 7.
  offsets.u64(at);
  write_bytes(paths.keys, keys.bytes());
  write_bytes(paths.offsets, offsets.bytes());
  write_bytes(paths.ids, ids.bytes());
  write_bytes(paths.meta, RawBytes().u64(sorted.size()).u64(at).bytes());
}

class PropertyIndexBundle : public ::testing::Test {
 protected:
  BundlePaths paths() const { return typed_paths(dir_.path(), "Track", "genre"); }
  PropertyIndex build(IndexEntries entries) {
    auto built = PropertyIndex::build_at(paths(), std::move(entries), kGenre);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message());
    return std::move(*built);
  }
  // Folds the three outcomes into one string: "opened", "absent" for a bundle that is not there,
  // or the message of the refusal.
  std::string open_error(std::optional<IndexIdentity> identity = kGenre) {
    return open_error_at(paths(), identity);
  }
  static std::string open_error_at(const BundlePaths& at, std::optional<IndexIdentity> identity) {
    auto opened = PropertyIndex::open_at(at, identity);
    if (opened.has_value()) return opened->has_value() ? "opened" : "absent";
    // Checked here so that each refusal compared by its text is also held to the InvalidData kind.
    EXPECT_TRUE(io::has_kind(opened.error(), io::IoKind::InvalidData)) << opened.error().message();
    return opened.error().message();
  }
  TempDir dir_;
};

TEST_F(PropertyIndexBundle, LookupsFollowTheByteOrderOfKeys) {
  const PropertyIndex index = build({{"abc", 1}, {"ab", 9}, {"", 4}, {"ab", 2}, {"b", 0}, {"é", 3}});
  EXPECT_EQ(index.len(), 6u);
  struct Case {
    const char* probe;
    Nodes eq;
    Nodes prefix;
  };
  // The sorted entries are "" 4, "ab" 2, "ab" 9, "abc" 1, "b" 0, "é" 3. A prefix lookup returns
  // one run of that list, so its nodes come in key order and not in node order: "a" gives 2, 9, 1.
  // Keys compare by bytes, which puts "é" after "b".
  const std::vector<Case> cases = {
      {"", {4}, {4, 2, 9, 1, 0, 3}},  // the empty key, and the empty prefix gives every entry
      {"ab", {2, 9}, {2, 9, 1}},      // "ab" sorts before "abc"; equal keys by node
      {"abc", {1}, {1}},
      {"a", {}, {2, 9, 1}},
      {"é", {3}, {3}},
      {"z", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index.lookup_eq_str(c.probe), c.eq) << c.probe;
    EXPECT_EQ(index.lookup_prefix_str(c.probe), c.prefix) << c.probe;
  }
  const auto reopened = PropertyIndex::open_at(paths(), kGenre);
  ASSERT_TRUE(reopened.has_value() && reopened->has_value());
  EXPECT_EQ((*reopened)->lookup_eq_str("ab"), (Nodes{2, 9}));
}

TEST_F(PropertyIndexBundle, EntriesComeOutInByteOrderAroundWordBoundaries) {
  // Keys that share their first eight or sixteen bytes, differ only in length or in NUL
  // bytes, or repeat, under shuffled nodes.
  const std::vector<std::string> keys = {
      "abcdefgh",         "abcdefg",           std::string("abcdefg\0", 8), "abcdefghijklmnop", "abcdefghijklmno",
      "abcdefghijklmnopq", std::string("abcdefghijklmnop\0", 17), "abcdefghijklmnoq", "", "abcdefgh",
      "\xC3\xA9t\xC3\xA9", "z", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxy"};
  IndexEntries entries;
  // The nodes cycle through 0, 2, 4, 1, 3, so they do not rise with the position. The repeated
  // "abcdefgh" gets node 0 at position 0 and node 3 at position 9, which tests the order of equal
  // keys by node.
  for (std::size_t i = 0; i < keys.size(); ++i) entries.emplace_back(keys[i], static_cast<std::uint32_t>((i * 7) % 5));
  IndexEntries expected = entries;
  // std::string compares its characters as unsigned bytes and counts embedded NULs, so this sort
  // is the byte order the index must produce: "abcdefg" comes before "abcdefg" plus a NUL, and the
  // key starting with 0xC3 comes after "z".
  std::sort(expected.begin(), expected.end());
  const PropertyIndex index = build(entries);
  ASSERT_EQ(index.len(), expected.size());
  for (std::uint64_t i = 0; i < index.len(); ++i) {
    EXPECT_EQ(index.key_at(i), expected[i].first) << i;
    EXPECT_EQ(index.node_at(i), expected[i].second) << i;
  }
}

TEST_F(PropertyIndexBundle, AnEmptyIndexIsOneZeroOffset) {
  const PropertyIndex index = build({});
  // The offsets file holds one more entry than there are keys, so an index without keys still has
  // a single 8-byte zero.
  EXPECT_EQ(read_bytes(paths().offsets), std::vector<std::uint8_t>(8, 0));
  EXPECT_TRUE(read_bytes(paths().keys).empty());
  EXPECT_TRUE(index.lookup_prefix_str("").empty());
  EXPECT_TRUE(index.lookup_eq_str("").empty());
}

// The meta file decides whether a bundle exists. Without it the three remaining files are not an
// error, and the bundle counts as absent.
TEST_F(PropertyIndexBundle, WithoutItsMetaFileABundleIsAbsent) {
  build({{"rock", 1}});
  fs::remove(paths().meta);
  EXPECT_EQ(open_error(), "absent");
  EXPECT_EQ(open_error_at(legacy_file_paths(dir_.path(), "Track", "genre"), std::nullopt), "absent");
}

// Each case starts from a new bundle of "pop" 1 and "rock" 2: the key bytes "poprock", the offsets
// 0, 3, 7, and two 4-byte ids.
TEST_F(PropertyIndexBundle, DamagedBundlesAreRefusedWithTheirReason) {
  const std::string prefix = "invalid property index: ";
  struct Case {
    const char* expected;
    std::function<void(const BundlePaths&)> damage;
    std::optional<IndexIdentity> identity = kGenre;
  };
  const auto append_byte = [](const fs::path& path) {
    auto bytes = read_bytes(path);
    bytes.push_back(0);
    write_bytes(path, bytes);
  };
  const auto patch = [](const fs::path& path, std::size_t at, std::uint8_t value) {
    auto bytes = read_bytes(path);
    bytes[at] = value;
    write_bytes(path, bytes);
  };
  // The order of the cases does not matter, but their values do. An eighth key byte disagrees with
  // the length of 7 and gets the same message as a shortened ids file. An offset of 200 lies
  // beyond the 7 key bytes. Changing "pop" to "sop" leaves valid text that sorts after "rock", so
  // only the order check can notice it.
  const std::vector<Case> cases = {
      {"v2 bundle member is not a regular file",
       [](const BundlePaths& p) {
         // The link leads to the untouched ids, so the bundle is refused for the link itself and
         // not for its contents.
         fs::rename(p.ids, p.ids.string() + ".real");
         fs::create_symlink(p.ids.string() + ".real", p.ids);
       }},
      {"v2 metadata identity length is inconsistent", [&](const BundlePaths& p) { append_byte(p.meta); }},
      {"v2 metadata header is invalid", [&](const BundlePaths& p) { patch(p.meta, 0, 'X'); }},
      {"v2 metadata kind or reserved bytes are invalid", [&](const BundlePaths& p) { patch(p.meta, 12, 1); }},
      {"v2 metadata identity is invalid", [&](const BundlePaths& p) { patch(p.meta, 8, 1); }},
      {"v2 metadata identity does not match the requested index", [](const BundlePaths&) {},
       IndexIdentity::typed("Track", "mood")},
      {"one or more index files are truncated", [&](const BundlePaths& p) { append_byte(p.keys); }},
      {"one or more index files are truncated", [](const BundlePaths& p) { fs::resize_file(p.ids, 4); }},
      {"key bytes contain invalid UTF-8", [&](const BundlePaths& p) { patch(p.keys, 0, 0xFF); }},
      {"offsets are not monotonic or contained", [&](const BundlePaths& p) { patch(p.offsets, 0, 1); }},
      {"key range is outside keys file", [&](const BundlePaths& p) { patch(p.offsets, 8, 200); }},
      {"(key, id) pairs are not strictly sorted", [&](const BundlePaths& p) { patch(p.keys, 0, 's'); }},
  };
  for (const Case& c : cases) {
    build({{"pop", 1}, {"rock", 2}});
    c.damage(paths());
    EXPECT_EQ(open_error(c.identity), prefix + c.expected);
    std::error_code ignored;
    // Removing the ids path deletes the link and not its target, so both go. The next build then
    // writes a regular file instead of going through a leftover link. In the other cases there is
    // no ".real" file to delete.
    fs::remove(paths().ids.string() + ".real", ignored);
    fs::remove(paths().ids, ignored);
  }
}

// A legacy meta file records no identity, so these bundles are opened with std::nullopt. Extra
// bytes after the last key are tolerated, but a 17th byte in the meta file is refused.
TEST_F(PropertyIndexBundle, LegacyBundlesCheckOnlyTheirSizes) {
  const BundlePaths legacy = legacy_file_paths(dir_.path(), "Track", "genre");
  write_legacy(legacy, {{"pop", 1}, {"rock", 2}});
  {
    auto keys = read_bytes(legacy.keys);
    keys.push_back('!');
    write_bytes(legacy.keys, keys);
  }
  EXPECT_EQ(open_error_at(legacy, std::nullopt), "opened") << "a longer keys file is fine";
  auto meta = read_bytes(legacy.meta);
  meta.push_back(0);
  write_bytes(legacy.meta, meta);
  EXPECT_EQ(open_error_at(legacy, std::nullopt), "meta file too small") << "17 bytes";
}

// The current bundle is tried first, and the legacy one serves only when the current one is
// absent. A current bundle that exists but is damaged gives its error, so the damage is not hidden
// behind older data.
TEST_F(PropertyIndexBundle, OpeningByNamePrefersTheCurrentBundle) {
  write_legacy(legacy_file_paths(dir_.path(), "Track", "genre"), {{"legacy", 5}});
  auto opened = open_property_index(dir_.path(), "Track", "genre");
  ASSERT_TRUE(opened.has_value() && opened->has_value());
  EXPECT_EQ((*opened)->lookup_eq_str("legacy"), (Nodes{5})) << "only the legacy bundle is there";
  build({{"current", 6}});
  opened = open_property_index(dir_.path(), "Track", "genre");
  EXPECT_EQ((*opened)->lookup_eq_str("current"), (Nodes{6}));
  write_bytes(paths().meta, {1, 2, 3});
  opened = open_property_index(dir_.path(), "Track", "genre");
  ASSERT_FALSE(opened.has_value()) << "an invalid current bundle does not fall back";
  EXPECT_EQ(opened.error().message(), "invalid property index: v2 metadata header is invalid");
}

TEST(PropertyIndexNames, StemsAreDigestsOfTheIdentity) {
  // The digest keeps ("a_b", "c") and ("a", "b_c") apart, while the legacy names join the parts
  // with underscores and so give both the same files, as the check further down shows. The digests
  // are spelled out because a changed stem would no longer match bundles already on disk.
  EXPECT_EQ(digest_stem(kTypedPrefix, IndexIdentity::typed("a_b", "c")),
            "property_index_v2_e380e459279f0210a64fadd7a5c159ae5b345e07050c2b4c30d51560e641690d");
  EXPECT_EQ(digest_stem(kTypedPrefix, IndexIdentity::typed("a", "b_c")),
            "property_index_v2_953fc90e31df1d0b3a02a4201b748b6b9ef90bb35d693a6bd95149979228ebc2");
  EXPECT_EQ(digest_stem(kGlobalPrefix, IndexIdentity::global("title")),
            "global_index_v2_4c272024a77f96252ba03b1b183f74ee02a40eb20f8bb0e9d7a89eb8d2a08c80");
  EXPECT_EQ(legacy_file_paths("d", "a_b", "c").meta, legacy_file_paths("d", "a", "b_c").meta);
  EXPECT_EQ(legacy_file_paths("d", "a_b", "c").meta, fs::path("d/property_index_a_b_c_meta.bin"));
  // One underscore replaces each character, not each byte: "é" takes two bytes in UTF-8 but gives
  // a single "_". Different names can therefore end up the same, as "a b" and "a_b" do.
  const std::vector<std::pair<std::string, std::string>> sanitised = {
      {"a b", "a_b"}, {"a_b", "a_b"}, {"é", "_"}, {"x-Y9", "x-Y9"}, {"日本/", "___"}};
  for (const auto& [name, expected] : sanitised) EXPECT_EQ(legacy_sanitise(name), expected) << name;
  const auto removal = removal_paths("d", "Track", "genre");
  // The list starts with the current meta file and ends with the legacy ids. A removal that
  // follows this order and stops early leaves a current bundle that already opens as absent.
  EXPECT_EQ(removal[0], typed_paths("d", "Track", "genre").meta);
  EXPECT_EQ(removal[7], fs::path("d/property_index_Track_genre_ids.bin"));
}

class PropertyIndexScans : public ::testing::Test {
 protected:
  void build(IndexIdentity identity, const BundlePaths& paths) {
    // A failed ASSERT leaves only this helper, so the test calling it carries on.
    ASSERT_TRUE(PropertyIndex::build_at(paths, {{"x", 1}}, identity));
  }
  TempDir dir_;
};

TEST_F(PropertyIndexScans, ScansFindTheCurrentBundlesOfADirectory) {
  // A missing directory is an empty result for both scans, not an error.
  EXPECT_TRUE(scan_data_dir(dir_ / "missing")->empty());
  EXPECT_TRUE(scan_global_bundles(dir_ / "missing").empty());
  build(IndexIdentity::typed("Track", "genre"), typed_paths(dir_.path(), "Track", "genre"));
  build(IndexIdentity::typed("Album", "name"), typed_paths(dir_.path(), "Album", "name"));
  build(IndexIdentity::global("title"), global_paths(dir_.path(), "title"));
  write_legacy(legacy_file_paths(dir_.path(), "Track", "mood"), {{"x", 1}});
  // The names come back sorted, Album before Track although it was built second. The legacy bundle
  // for "mood" is not listed.
  EXPECT_EQ(*scan_data_dir(dir_.path()), (std::vector<TypedName>{{"Album", "name"}, {"Track", "genre"}}));
  EXPECT_EQ(scan_global_bundles(dir_.path()), std::vector<std::string>{"title"});
}

TEST_F(PropertyIndexScans, MisnamedOrLinkedMetaFilesFailTheTypedScanOnly) {
  build(IndexIdentity::global("title"), global_paths(dir_.path(), "title"));
  const BundlePaths other = typed_paths(dir_.path(), "Track", "genre");
  build(IndexIdentity::typed("Track", "genre"), other);
  // The file still records the identity for "genre" but now carries the name derived for "mood",
  // so the digest of its contents no longer fits its name.
  fs::rename(other.meta, typed_paths(dir_.path(), "Track", "mood").meta);
  EXPECT_EQ(scan_data_dir(dir_.path()).error().message(),
            "invalid property index: v2 metadata digest does not match its filename");
  fs::remove(typed_paths(dir_.path(), "Track", "mood").meta);
  // Both links point to a valid meta file. The typed scan fails on a link, while the global scan
  // passes over it and still reports "title".
  fs::create_symlink(global_paths(dir_.path(), "title").meta, typed_paths(dir_.path(), "Track", "mood").meta);
  fs::create_symlink(global_paths(dir_.path(), "title").meta, global_paths(dir_.path(), "name").meta);
  EXPECT_EQ(scan_data_dir(dir_.path()).error().message(), "invalid property index: v2 metadata path is not a regular file");
  EXPECT_EQ(scan_global_bundles(dir_.path()), std::vector<std::string>{"title"}) << "the link is skipped";
  // A regular file that cannot be read as meta data is treated differently from a link: the global
  // scan then gives up the whole list, including the intact "title".
  write_bytes(global_paths(dir_.path(), "broken").meta, {1});
  EXPECT_TRUE(scan_global_bundles(dir_.path()).empty()) << "one corrupt global meta file empties the scan";
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
