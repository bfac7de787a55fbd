/*
 * Checks the three patch operations on a thread's files: collapsing long patches to previews,
 * caching patches in the element map, and removing inline text. All three edit the thread in place
 * and share the map, whose _n counter supplies the next patch id. An id already on a file is kept,
 * which lets the operations run one after another without storing a patch twice.
 */
#include "vireo/github/compact/patches.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vireo::github::compact {
namespace {

using nlohmann::json;

// There is no trailing newline, so the number of lines is one more than the number of newlines.
std::string patch_of(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += fmt::format("{}+p{}", i == 0 ? "" : "\n", i);
  return text;
}

TEST(Patches, Table) {
  const std::string p80 = patch_of(80);
  const std::string p81 = patch_of(81);
  json map = {{"_n", 0}};
  json thread = {{"files",
                  {{{"filename", "a.cpp"}, {"additions", 80}, {"patch", p80}},
                   {{"filename", "b.cpp"}, {"additions", 81}, {"deletions", 2}, {"patch", p81}},
                   {{"filename", "c.cpp"}, {"patch", ""}},
                   {{"filename", "d.cpp"}, {"patch", p81}, {"patch_id", "patch_7"}},
                   7}}};
  // The limit is exclusive: 80 lines stay inline and 81 collapse to 20 plus a note of 81 - 20 = 61
  // more. The file that already has patch_7 keeps that id and adds no map entry, so _n ends at 1.
  // The empty patch and the bare 7 are passed over.
  collapse_patches_over(thread, 80, 20, &map);
  const std::string preview81 = patch_of(20) + "\n\n... [61 more lines]";
  const json expected = {{"files",
                          {{{"filename", "a.cpp"}, {"additions", 80}, {"patch", p80}},
                           {{"filename", "b.cpp"}, {"additions", 81}, {"deletions", 2}, {"patch_preview", preview81},
                            {"patch_id", "patch_1"}},
                           {{"filename", "c.cpp"}, {"patch", ""}},
                           {{"filename", "d.cpp"}, {"patch_preview", preview81}, {"patch_id", "patch_7"}},
                           7}}};
  EXPECT_EQ(thread, expected);
  EXPECT_EQ(map, json({{"_n", 1},
                       {"patch_1",
                        {{"type", "patch"}, {"filename", "b.cpp"}, {"additions", 81}, {"deletions", 2},
                         {"total_lines", 81}, {"content", p81}}}}));

  json bare = {{"files", {{{"patch", p81}}}}};
  collapse_patches_over(bare, 80, 20, nullptr);
  EXPECT_EQ(bare, json({{"files", {{{"patch_preview", preview81}}}}})) << "without a map: previews, no ids";
}

TEST(Patches, CacheAllAndRemove) {
  json map = {{"_n", 2}};
  json thread = {{"files",
                  {{{"filename", "a"}, {"patch", "x\ny"}},
                   {{"filename", "b"}, {"patch", ""}},
                   {{"filename", "c"}, {"patch_preview", "old"}, {"patch_id", "patch_1"}}}}};
  // With _n at 2 the next id is patch_3. The empty patch gets neither an id nor an entry.
  cache_all_patches(thread, &map);
  EXPECT_EQ(thread["files"][0], json({{"filename", "a"}, {"patch", "x\ny"}, {"patch_id", "patch_3"}}));
  EXPECT_EQ(thread["files"][1], json({{"filename", "b"}, {"patch", ""}}));
  // Both patch and patch_preview go, even an empty patch, while ids remain as the way back to the
  // content. The patch cached just before is not stored again, so _n stays at 3.
  remove_inline_patches(thread, &map);
  EXPECT_EQ(thread, json({{"files",
                           {{{"filename", "a"}, {"patch_id", "patch_3"}},
                            {{"filename", "b"}},
                            {{"filename", "c"}, {"patch_id", "patch_1"}}}}}));
  EXPECT_EQ(map, json({{"_n", 3},
                       {"patch_3",
                        {{"type", "patch"}, {"filename", "a"}, {"additions", 0}, {"deletions", 0},
                         {"total_lines", 2}, {"content", "x\ny"}}}}));

  json never_cached = {{"files", {{{"filename", "s"}, {"patch", "+small"}}}}};
  json fresh = {{"_n", 0}};
  // Removal caches a patch that has no id yet before dropping it; otherwise its text would be
  // lost.
  remove_inline_patches(never_cached, &fresh);
  EXPECT_EQ(never_cached, json({{"files", {{{"filename", "s"}, {"patch_id", "patch_1"}}}}}));
  EXPECT_EQ(fresh["patch_1"]["content"], "+small");
}

TEST(Patches, ShapesAreSkipped) {
  for (json thread : {json("text"), json({{"files", 3}}), json({{"files", {nullptr, "x"}}}), json::object()}) {
    SCOPED_TRACE(thread.dump());
    const json before = thread;
    json map = {{"_n", 0}};
    cache_all_patches(thread, &map);
    // With a limit of 0 lines even a one-line patch would be over, so an unchanged thread shows
    // that the shape alone caused the skip.
    collapse_patches_over(thread, 0, 0, &map);
    remove_inline_patches(thread, &map);
    EXPECT_EQ(thread, before);
    EXPECT_EQ(map, json({{"_n", 0}}));
  }
}

}  // namespace
}  // namespace vireo::github::compact
