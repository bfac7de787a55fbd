/*
 * Checks how build_reviews joins the reviews of a pull request with its review comments into one
 * array of records. Small builders make the input objects and the expected records from the same
 * fixed values, so that a case spells out only the ids, states, bodies and replies it is about.
 * The table covers grouping, order and nesting; the second test covers missing or null fields.
 */
#include "vireo/github/reviews.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vireo::github {
namespace {

using Json = nlohmann::json;

// A review comment: `id`, its review, what it answers (null: nothing), and a body.
Json review_comment(Json id, Json review, Json reply_to, const char* body) {
  return {{"id", id},          {"pull_request_review_id", review}, {"in_reply_to_id", reply_to},
          {"body", body},      {"user", {{"login", "c"}}},          {"created_at", "2025-01-02"},
          {"path", "a.cpp"},   {"line", 3},                         {"diff_hunk", "@@"}};
}

// Reviews are by `r` on 2025-01-01 and comments by `c` on 2025-01-02, so the author and date of a
// record show which of the two it was made from.
Json review(Json id, const char* state, Json body) {
  return {{"id", id}, {"state", state}, {"body", body}, {"user", {{"login", "r"}}}, {"submitted_at", "2025-01-01"}};
}

// The inline comment record of review_comment(…, body) without replies.
Json inline_record(const char* body, Json replies = Json::array()) {
  return {{"author", "c"},     {"body", body},     {"created_at", "2025-01-02"}, {"diff_hunk", "@@"},
          {"line", 3},         {"path", "a.cpp"}, {"replies", std::move(replies)}};
}

Json review_record(const char* state, Json body, Json inline_comments) {
  return {{"author", "r"}, {"author_association", ""},   {"body", std::move(body)},
          {"inline_comments", std::move(inline_comments)}, {"state", state}, {"submitted_at", "2025-01-01"}};
}

// The record expected for a comment whose review is not in the input. Author and date come from
// the comment, the state is COMMENTED and the body null. Such comments are not merged: two of them
// with the same review id give two records.
Json synthetic(const char* body) {
  return {{"author", "c"},     {"author_association", ""}, {"body", nullptr}, {"inline_comments", Json::array({inline_record(body)})},
          {"state", "COMMENTED"}, {"submitted_at", "2025-01-02"}};
}

// A COMMENTED review with a blank body and no inline comment gives no record, but one inline
// comment is enough to keep it, with a null body. The state is matched by exact case, so
// `commented` is kept even when silent. Comments find their review by id: a review without one
// counts as 0 and takes the comment that names review 0, and two reviews that share an id both get
// the comment.
TEST(Reviews, Table) {
  const struct {
    const char* name;
    Json reviews;
    // In the orphan case the comments p, q, r, s name the reviews 7, null, 7, 1. Review 1 exists
    // and takes s. Of the rest, 7 was seen before null, so p and r come first and q last: orphans
    // are ordered by the first appearance of their review id, not by their own place in the input.
    Json comments;
    // In the nesting case comment 11 answers 10 and becomes its reply, cut down to author, body
    // and date. Comment 12 answers 11, which is itself a reply, and 13 answers 99, which is not
    // there, so neither appears in the records.
    Json expected;
  } cases[] = {
      {"empty", Json::array(), Json::array(), Json::array()},
      {"a silent COMMENTED review", Json::array({review(1, "COMMENTED", " \n\t ")}), Json::array(), Json::array()},
      {"a COMMENTED review with a comment", Json::array({review(1, "COMMENTED", " \n ")}),
       Json::array({review_comment(10, 1, nullptr, "x")}),
       Json::array({review_record("COMMENTED", nullptr, Json::array({inline_record("x")}))})},
      {"letter case and other states are kept", Json::array({review(1, "commented", nullptr), review(2, "APPROVED", nullptr)}),
       Json::array(),
       Json::array({review_record("commented", nullptr, Json::array()), review_record("APPROVED", nullptr, Json::array())})},
      {"a trimmed body", Json::array({review(1, "CHANGES_REQUESTED", "\u00a0 fix it \n")}), Json::array(),
       Json::array({review_record("CHANGES_REQUESTED", "fix it", Json::array())})},
      {"a review without id is 0", Json::array({{{"state", "APPROVED"}, {"user", {{"login", "r"}}}, {"submitted_at", "2025-01-01"}}}),
       Json::array({review_comment(10, 0, nullptr, "x")}),
       Json::array({review_record("APPROVED", nullptr, Json::array({inline_record("x")}))})},
      {"two reviews of one id", Json::array({review(1, "APPROVED", "a"), review(1, "COMMENTED", nullptr)}),
       Json::array({review_comment(10, 1, nullptr, "x")}),
       Json::array({review_record("APPROVED", "a", Json::array({inline_record("x")})),
                    review_record("COMMENTED", nullptr, Json::array({inline_record("x")}))})},
      {"orphans after the reviews, in first-comment order", Json::array({review(1, "APPROVED", "a")}),
       Json::array({review_comment(10, 7, nullptr, "p"), review_comment(11, nullptr, nullptr, "q"),
                    review_comment(12, 7, nullptr, "r"), review_comment(13, 1, nullptr, "s")}),
       Json::array({review_record("APPROVED", "a", Json::array({inline_record("s")})), synthetic("p"), synthetic("r"),
                    synthetic("q")})},
      {"replies nest under their top-level parent only", Json::array({review(1, "APPROVED", "a")}),
       Json::array({review_comment(10, 1, nullptr, "top"), review_comment(11, 1, 10, "reply"),
                    review_comment(12, 1, 11, "reply to a reply"), review_comment(13, 1, 99, "lost")}),
       Json::array({review_record(
           "APPROVED", "a",
           Json::array({inline_record("top", Json::array({{{"author", "c"}, {"body", "reply"}, {"created_at", "2025-01-02"}}}))}))})},
      {"an in_reply_to_id of -1 or 2.5 is top-level", Json::array(),
       Json::array({review_comment(10, 1, -1, "x"), review_comment(11, 1, 2.5, "y")}),
       Json::array({synthetic("x"), synthetic("y")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // nlohmann::json keeps object keys sorted, so comparing the dumped texts also requires sorted
    // keys in the result, besides the same order of array elements.
    EXPECT_EQ(build_reviews(c.reviews, c.comments).dump(), c.expected.dump());
  }
}

TEST(Reviews, LinesAuthorsAndKeyOrder) {
  Json with_null_line = review_comment(1, nullptr, nullptr, "x");
  // A `line` that is present but null stays null, although `original_line` has 12. Only where the
  // key is absent, as in the next comment, is the 12 used.
  with_null_line["line"] = nullptr;
  with_null_line["original_line"] = 12;
  Json without_line = review_comment(2, nullptr, nullptr, "x");
  without_line.erase("line");
  without_line["original_line"] = 12;
  Json with_neither = review_comment(3, nullptr, nullptr, "x");
  with_neither.erase("line");
  with_neither["user"] = nullptr;
  // This user has a name but no login, which is treated like a null user. None of the comments
  // names a review, so their records follow the review's in input order, the bare number 5
  // included.
  const Json records = build_reviews(Json::array({{{"id", 5}, {"state", "APPROVED"}, {"user", {{"name", "n"}}}}}),
                                     Json::array({with_null_line, without_line, with_neither, 5}));
  // One record for the review and one for each of the four comments.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0]["author"], "(deleted)");
  EXPECT_TRUE(records[1]["inline_comments"][0]["line"].is_null());
  EXPECT_EQ(records[2]["inline_comments"][0]["line"], 12);
  EXPECT_TRUE(records[3]["inline_comments"][0]["line"].is_null());
  EXPECT_EQ(records[3]["author"], "(deleted)");
  EXPECT_EQ(records[4]["inline_comments"][0]["author"], "(deleted)");  // a comment that is not an object
  // Missing text fields come out as empty strings, but a missing body comes out as null.
  EXPECT_EQ(records[0].dump(),
            R"j({"author":"(deleted)","author_association":"","body":null,"inline_comments":[],"state":"APPROVED",)j"
            R"j("submitted_at":""})j");
}

}  // namespace
}  // namespace vireo::github
