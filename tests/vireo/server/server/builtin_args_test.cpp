/*
 * Decodes JSON argument objects into the argument structs of the built-in tools and checks the
 * defaults, the treatment of null and the refusal of a wrong type.
 */
#include "vireo/server/server/builtin_args.hpp"

#include <gtest/gtest.h>

#include "common/json/decode.hpp"
#include "vireo/support/scripted_client.hpp"

namespace vireo::server::server {
namespace {

using test_support::json;

// An absent and a null max_results both leave the number at 0, so only the state tells them apart
// from each other and from a real number.
TEST(BuiltinArgs, GrepMaxResultsKeepsThreeStates) {
  const struct {
    const char* arguments;
    MaxResults::State state;
    std::uint64_t number;
  } cases[] = {{R"({"pattern":"x"})", MaxResults::State::kAbsent, 0},
               {R"({"pattern":"x","max_results":null})", MaxResults::State::kNull, 0},
               {R"({"pattern":"x","max_results":7})", MaxResults::State::kNumber, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto args = common::json::decode_value<GrepArgs>(json(c.arguments));
    ASSERT_TRUE(args.has_value()) << args.error().description();
    EXPECT_EQ(args->max_results.state, c.state);
    EXPECT_EQ(args->max_results.number, c.number);
    EXPECT_EQ(args->context, 0u);
    EXPECT_FALSE(args->case_insensitive);
  }
}

TEST(BuiltinArgs, DefaultsAndNulls) {
  // A null for an optional member reads as not given, and the unknown member "other" is ignored.
  // Path and depth are left out and take their defaults, "." and 1.
  const auto listing = common::json::decode_value<ListSourceArgs>(json(R"({"glob":null,"other":[1]})"));
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(listing->path, ".");
  EXPECT_EQ(listing->depth, 1u);
  EXPECT_FALSE(listing->glob);

  // The JSON key is "delete", which C++ reserves as a keyword, so the member is called
  // delete_repo.
  const auto repo = common::json::decode_value<RepoManagementArgs>(json(R"({"delete":true,"revs":null})"));
  ASSERT_TRUE(repo.has_value());
  EXPECT_TRUE(repo->delete_repo);
  EXPECT_FALSE(repo->revs);

  // A record default refuses null, as the decoder does for every non-optional member.
  const auto null_depth = common::json::decode_value<ListSourceArgs>(json(R"({"depth":null})"));
  ASSERT_FALSE(null_depth.has_value());
  EXPECT_EQ(null_depth.error().description(), "invalid type: null, expected u64");

  // start_line is optional, so its null is accepted, unlike the null depth above.
  const auto read = common::json::decode_value<ReadSourceArgs>(json(R"({"file_path":"a","start_line":null,"rev":"v1"})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->start_line);
  EXPECT_EQ(read->rev, "v1");
}

}  // namespace
}  // namespace vireo::server::server
