/*
 * Pins down how parsed JSON becomes a RepoLite and which texts the archetype table holds. The
 * first test sends each JSON text through repo_lite_from_json and compares the result field by
 * field with an expected record, mostly to show that wrongly typed input falls back to defaults
 * instead of raising an error. The second looks up table entries by enumerator.
 */
#include "vireo/screening/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vireo::screening {
namespace {

TEST(RepoLite, FromJson) {
  struct Case {
    const char* json;
    RepoLite expected;
  };
  // Starts from a default RepoLite, so a case names just the fields it expects to change, and the
  // comparisons below also prove that the others kept their defaults.
  const auto with = [](auto edit) {
    RepoLite repo;
    edit(repo);
    return repo;
  };
  // Dates keep ten characters, not ten bytes: "ÄÖÜ-12-31xyz" becomes "ÄÖÜ-12-31x". Counts must be
  // non-negative JSON integers, so 3.0 is ignored while the largest unsigned 64-bit value is kept.
  const Case cases[] = {
      {R"({"pushed_at": "2025-0"})", with([](RepoLite& r) { r.pushed_at = "2025-0"; })},
      {R"({"pushed_at": "2025-03-14T10:00:00Z", "created_at": "ÄÖÜ-12-31xyz"})",
       with([](RepoLite& r) { r.pushed_at = "2025-03-14"; r.created_at = "ÄÖÜ-12-31x"; })},
      {R"({"pushed_at": null})", RepoLite{}},
      {R"({"description": "   ", "language": ""})", with([](RepoLite& r) { r.language = ""; })},
      {R"({"description": " \u00a0 graph db \n", "language": null})",
       with([](RepoLite& r) { r.description = "graph db"; })},
      {R"({"stargazers_count": -1, "forks_count": 3.5, "size": "7"})", RepoLite{}},
      {R"({"stargazers_count": 3.0, "forks_count": 4, "size": 18446744073709551615})",
       with([](RepoLite& r) { r.forks_count = 4; r.size = 18446744073709551615u; })},
      {R"({"topics": [1, "a", null, "b"], "name": "x", "fork": true, "archived": 1})",
       with([](RepoLite& r) { r.topics = {"a", "b"}; r.name = "x"; r.fork = true; })},
      {R"({"name": 5, "fork": "true", "topics": "a"})", RepoLite{}},
      {R"(["name", "x"])", RepoLite{}},
      {R"("x")", RepoLite{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const RepoLite repo = repo_lite_from_json(nlohmann::json::parse(c.json));
    EXPECT_EQ(repo.name, c.expected.name);
    EXPECT_EQ(repo.fork, c.expected.fork);
    EXPECT_EQ(repo.archived, c.expected.archived);
    EXPECT_EQ(repo.language, c.expected.language);
    EXPECT_EQ(repo.stargazers_count, c.expected.stargazers_count);
    EXPECT_EQ(repo.forks_count, c.expected.forks_count);
    EXPECT_EQ(repo.pushed_at, c.expected.pushed_at);
    EXPECT_EQ(repo.created_at, c.expected.created_at);
    EXPECT_EQ(repo.topics, c.expected.topics);
    EXPECT_EQ(repo.description, c.expected.description);
    EXPECT_EQ(repo.size, c.expected.size);
  }
}

// A table entry moved out of enumerator order would show up here as another archetype's text.
TEST(Archetype, TableInValueOrder) {
  EXPECT_EQ(archetype_info(Archetype::kEstablished).key, "established");
  EXPECT_EQ(archetype_info(Archetype::kConsumers).title, "Consumers / lurkers");
  EXPECT_EQ(archetype_info(Archetype::kDormant).description, "no recent public pushes");
  EXPECT_EQ(static_cast<int>(Archetype::kDormant), 5);
}

}  // namespace
}  // namespace vireo::screening
