/*
 * Feeds JSON threads to compact_reviews and compares the rewritten thread, and where one is given
 * the element map, with literal expectations. The function edits the thread in place: an inline
 * comment's body gives way to a short preview, while the full text moves into the map under an id
 * that the entry keeps. One case table covers the preview limits without a map; a longer test
 * covers the map and a repeated pass over the same thread.
 */
#include "vireo/github/compact/reviews.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vireo::github::compact {
namespace {

using nlohmann::json;

TEST(Reviews, Table) {
  struct Case {
    const char* name;
    json body;
    std::string preview;
  };
  // The text is 200 + 1 + 200 + 1 + 98 = 500 bytes in exactly 3 lines, so only the length limit
  // can cut it.
  const std::string ascii500 = std::string(200, 'a') + "\n" + std::string(200, 'b') + "\n" + std::string(98, 'c');
  // 301 characters in 303 bytes. A limit of 300 characters keeps one whole two-byte character
  // after the 299 letters; a limit in bytes would split it.
  const std::string wide = std::string(299, 'a') + "\xC3\xA9\xC3\xA9";
  const Case cases[] = {
      {"4 lines", "1\n2\n3\n4", "1\n2\n3..."},
      {"2 short lines", "1\n2", "1\n2"},
      {"500 bytes in 3 lines", ascii500, ascii500.substr(0, 300) + "..."},
      {"characters, not bytes", wide, std::string(299, 'a') + "\xC3\xA9..."},
      {"null body", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json thread = {{"reviews", {{{"author", "r"}, {"inline_comments", {{{"body", c.body}, {"path", "p"}}}}}}}};
    compact_reviews(thread, 3, 300, nullptr);
    // Comparing the whole thread also proves that body is gone, that a missing line becomes null
    // and that no _element_id appears without a map.
    EXPECT_EQ(thread, json({{"reviews",
                             {{{"author", "r"},
                               {"inline_comments",
                                {{{"path", "p"}, {"line", nullptr}, {"preview", c.preview}, {"replies", 0}}}}}}}}));
  }
}

TEST(Reviews, ElementsAndSecondPass) {
  json map = {{"_n", 0}};
  json thread = {{"reviews",
                  {{{"author", "r1"},
                    {"body", "review text"},
                    {"inline_comments",
                     {{{"body", "one\ntwo\nthree\nfour"}, {"path", "a.cpp"}, {"line", 4}, {"author", "x"},
                       {"diff_hunk", "@@"}, {"replies", {{{"body", "ok"}}}}},
                      {{"body", nullptr}, {"path", "b.cpp"}}}}},
                   {{"author", "r2"}, {"inline_comments", json::array()}},
                   {{"author", "r3"}, {"inline_comments", {{{"body", "short"}, {"path", "c.cpp"}, {"line", 1}}}}}}}};
  compact_reviews(thread, 3, 300, &map);
  // Ids run on across reviews, so the third review gets review_3 although the second has no
  // comments. The diff_hunk and the comment's own author are dropped, and replies shrinks to a
  // count.
  const json expected_thread = {
      {"reviews",
       {{{"author", "r1"},
         {"body", "review text"},
         {"inline_comments",
          {{{"path", "a.cpp"}, {"line", 4}, {"preview", "one\ntwo\nthree..."}, {"replies", 1}, {"_element_id", "review_1"}},
           {{"path", "b.cpp"}, {"line", nullptr}, {"preview", ""}, {"replies", 0}, {"_element_id", "review_2"}}}}},
        {{"author", "r2"}, {"inline_comments", json::array()}},
        {{"author", "r3"},
         {"inline_comments",
          {{{"path", "c.cpp"}, {"line", 1}, {"preview", "short"}, {"replies", 0}, {"_element_id", "review_3"}}}}}}}};
  // The element takes its author from the review, r1, not from the comment, x. A null body is
  // stored as empty content that still counts as 1 line, and absent replies are stored as null.
  const json expected_map = {
      {"_n", 3},
      {"review_1",
       {{"type", "review_comment"}, {"author", "r1"}, {"path", "a.cpp"}, {"line", 4}, {"total_lines", 4},
        {"content", "one\ntwo\nthree\nfour"}, {"replies", {{{"body", "ok"}}}}}},
      {"review_2",
       {{"type", "review_comment"}, {"author", "r1"}, {"path", "b.cpp"}, {"line", nullptr}, {"total_lines", 1},
        {"content", ""}, {"replies", nullptr}}},
      {"review_3",
       {{"type", "review_comment"}, {"author", "r3"}, {"path", "c.cpp"}, {"line", 1}, {"total_lines", 1},
        {"content", "short"}, {"replies", nullptr}}}};
  EXPECT_EQ(thread, expected_thread);
  EXPECT_EQ(map, expected_map);

  // Tighter limits would shorten "one\ntwo\nthree..." to one line if the preview were compacted
  // again, and a new element would then replace the full text with the preview.
  compact_reviews(thread, 1, 150, &map);
  EXPECT_EQ(thread, expected_thread) << "compact entries keep their form and element";
  EXPECT_EQ(map, expected_map);
}

}  // namespace
}  // namespace vireo::github::compact
