/*
 * Runs whole screens against a scripted HTTP server and checks the profiles, the run's metadata
 * and the requests that were really sent. A typical test fills a JSON script with answers per
 * request target, hands it to server_, calls run_screen with a repository or a list of users, and
 * then queries seen() for targets matching a pattern. The script must be set before the run, since
 * a target without an entry fails. The pure helpers for derivation, manifest lines and raw file
 * addresses are tested directly, without the server.
 */
#include "vireo/screening/run.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vireo/screening/detail/adopters.hpp"
#include "vireo/screening/detail/derivation.hpp"
#include "vireo/screening/detail/requests.hpp"
#include "vireo/screening/screening_server.hpp"

namespace vireo::screening {
namespace run_test {

using test_server::Json;
using test_server::repo_json;
using Strings = std::vector<std::string>;

// A fixed year keeps the date-dependent results independent of the day the tests run.
const CalendarAnchors kAnchors = anchors_for_year(2026);
constexpr const char* kRepo = "owner/TinySet";
constexpr const char* kStargazers = "/repos/owner/TinySet/stargazers?per_page=100";

// Zero padding gives each login the same width, which lets patterns such as s20[0-8] pick out a
// range of stargazers.
std::string stargazer(int index) { return fmt::format("s{:03}", index); }
std::string listing_of(const std::string& login) { return fmt::format("/users/{}/repos?sort=pushed&per_page=100", login); }

// Fixture shared by the run tests. Its static helpers only build scripts and configurations or
// search a result; the server itself comes from the base class.
class ScreeningRun : public test_server::ScreeningServerTest {
 protected:
  // 250 stargazers s000 (oldest) to s249 and the owner as "OWNER", over three linked pages.
  static void add_stargazers(Json& script) {
    // The owner goes in at index 120, making 251 entries and moving s120 and later ones up by one.
    // The pages therefore hold 100, 100 and 51 entries, and the last runs from s199 to s249.
    Json logins = Json::array();
    for (int i = 0; i < 250; ++i) {
      if (i == 120) logins.push_back(Json{{"login", "OWNER"}});
      logins.push_back(Json{{"login", stargazer(i)}});
    }
    for (int page = 0; page < 3; ++page) {
      const auto first = logins.begin() + page * 100;
      // The last page takes everything that is left; a fixed slice of 100 would run past the end
      // of the array.
      const Json items(first, page == 2 ? logins.end() : first + 100);
      const std::string target = page == 0 ? kStargazers : fmt::format("{}&page={}", kStargazers, page + 1);
      Json headers = Json::object();
      // Each next link must equal the target under which the following page is scripted, apart
      // from the base address. The last page carries no link, which ends the listing.
      if (page < 2) headers["link"] = fmt::format("<{}{}&page={}>; rel=\"next\"", base(), kStargazers, page + 2);
      on(script, target, items, 200, headers);
    }
  }

  // The stargazer fixture: s249 hits both keywords in Rust, s200 has Rust only, s151 hits both
  // keywords in Python; s240 to s231 have 100 down to 10 stars; s230 has 300 repositories over
  // linked pages; s180's listing is not found. Every other request fails.
  static Json listing_script() {
    Json script = Json::object();
    add_stargazers(script);
    on(script, listing_of("s249"), Json::array({repo_json("graph-db", "Rust", 0, "a graph database")}));
    on(script, listing_of("s200"), Json::array({repo_json("rusty", "Rust")}));
    on(script, listing_of("s151"), Json::array({repo_json("graphs", "Python", 0, "a database of graphs")}));
    for (int i = 231; i <= 240; ++i) {
      on(script, listing_of(stargazer(i)), Json::array({repo_json("misc", "Go", static_cast<std::uint64_t>(10 * (i - 230)))}));
    }
    // The listing links onward to show that the repository cap stops the paging. The second page
    // is scripted so that a request for it would succeed and alter the totals, not just fail
    // quietly.
    Json many = Json::array();
    for (int i = 0; i < 100; ++i) many.push_back(repo_json(fmt::format("r{}", i), "C"));
    on(script, listing_of("s230"), many, 200,
       Json{{"link", fmt::format("<{}{}&page=2>; rel=\"next\"", base(), listing_of("s230"))}});
    on(script, listing_of("s230") + "&page=2", many, 200,
       Json{{"link", fmt::format("<{}{}&page=3>; rel=\"next\"", base(), listing_of("s230"))}});
    on(script, listing_of("s180"), Json{{"message", "Not Found"}}, 404);
    return script;
  }

  // Both lists are non-empty, which keeps the derivation requests out of the call counts. An empty
  // max_stargazers means no cap, whereas 0 is a cap that admits nobody.
  static ScreenConfig config(std::optional<std::size_t> max_stargazers) {
    return ScreenConfig{.max_stargazers = max_stargazers, .keywords = {"graph", "database"}, .stack = {"Rust"}, .max_repos = 100};
  }

  // Returns a reference into run.profiles, so the run must outlive it.
  static const UserProfile& profile_named(const ScreenRun& run, const std::string& login) {
    const auto found = std::ranges::find(run.profiles, login, &UserProfile::login);
    EXPECT_NE(found, run.profiles.end()) << login;
    return *found;
  }
};

TEST_F(ScreeningRun, ListingScreensTheNewestUpToTheCap) {
  server_->set_script(listing_script());
  const auto run = run_screen(RepoSeed{kRepo}, config(100), kAnchors);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(run->profiles.size(), 100u);
  // The server lists the oldest stargazers first, so the cap of 100 counts back from the end: s249
  // down to s150. The total still covers all 250, without the owner.
  EXPECT_EQ(run->profiles.front().login, "s249");
  EXPECT_EQ(run->profiles.back().login, "s150");
  EXPECT_EQ(run->meta.source, "stargazers");
  EXPECT_EQ(run->meta.total, 250u);
  EXPECT_EQ(run->meta.note, "screened 100 most-recent of 250 stargazers (max_stargazers cap)");
  EXPECT_FALSE(run->meta.rate_limited);
  EXPECT_FALSE(run->meta.derived_keywords.has_value());
  EXPECT_FALSE(run->meta.derived_stack.has_value());

  // Flagged: s249, s200, s151; follower lookups add the 8 most-starred, s240 to s233; the two
  // stack matches s249 and s200 are probed.
  const std::size_t flagged = 3;
  const std::size_t lookups = flagged + 8;
  const std::size_t probed = 2;
  EXPECT_EQ(seen("/users/[^/]+").size(), lookups);
  EXPECT_EQ(seen("/users/[^/]+/events/public\\?per_page=100").size(), flagged);
  EXPECT_EQ(seen("/search/code\\?.*").size(), 4u);
  // The terms are 3 listing pages (250 / 100 is 2, plus 1), 100 repository listings, 4 code
  // searches, 11 lookups, 3 event reads and 12 for probing, 133 in all. A probed user counts as
  // six calls here although s249 and s200 have one repository each.
  EXPECT_EQ(run->meta.api_calls, 250 / 100 + 1 + 100 + 4 + lookups + flagged + 6 * probed);
  // A user who was not probed has no colocation value at all: s151 matches both keywords but has
  // no repository in the wanted stack.
  EXPECT_TRUE(profile_named(*run, "s249").colocation.has_value());
  EXPECT_FALSE(profile_named(*run, "s151").colocation.has_value());

  EXPECT_EQ(seen("/users/[^/]+/repos\\?sort=pushed&per_page=100&page=.*"), Strings{});
  EXPECT_EQ(seen("/users/s230/repos.*").size(), 1u);
  const UserProfile& many = profile_named(*run, "s230");
  EXPECT_EQ(many.total_repos, 100u);
  EXPECT_TRUE(many.repos_capped);
  // A listing that answers 404 leaves an empty profile in the results and does not end the run.
  const UserProfile& missing = profile_named(*run, "s180");
  EXPECT_EQ(missing.total_repos, 0u);
  EXPECT_FALSE(missing.repos_capped);
  // The owner is starred as "OWNER" but seeded as "owner", so the exclusion has to ignore case.
  EXPECT_TRUE(std::ranges::none_of(run->profiles, [](const UserProfile& p) { return p.login == "OWNER"; }));
}

TEST_F(ScreeningRun, ListingRateLimitStopsProfilingButEnriches) {
  Json script = listing_script();
  // s209 is the 41st login in newest-first order. The 40 profiles before it, s249 to s210, are
  // kept, and s208 and later ones are not requested.
  on(script, listing_of(stargazer(209)), Json{{"message", "API rate limit exceeded for 127.0.0.1."}}, 403);
  on(script, "/users/s249/events/public?per_page=100",
     Json::array({Json{{"type", "PushEvent"}, {"repo", Json{{"name", "other/project"}}}}}));
  server_->set_script(script);
  const auto run = run_screen(RepoSeed{kRepo}, config(100), kAnchors);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->profiles.size(), 40u);
  EXPECT_EQ(run->profiles.back().login, "s210");
  EXPECT_TRUE(run->meta.rate_limited);
  // The 100 is the number left after the cap, not the 250 stargazers of the repository.
  EXPECT_EQ(run->meta.note, "GitHub rate limit hit after 40 of 100 stargazers \u2014 retry later or set max_stargazers");
  EXPECT_EQ(seen("/users/s20[0-8]/repos.*"), Strings{});
  // The limit ends the profiling loop but not the run: the searches and the event read for s249
  // still take place on the profiles gathered so far.
  EXPECT_EQ(seen("/search/code\\?.*").size(), 4u);
  EXPECT_EQ(profile_named(*run, "s249").active_elsewhere, Strings{"other/project"});
  EXPECT_GT(profile_named(*run, "s249").recency_pct, 0.0);  // normalised after the stop
}

TEST_F(ScreeningRun, ListingFailures) {
  // The advice names the seeded repository twice and is compared word for word, so a change to the
  // message must be repeated here.
  const std::string advice =
      "\n\nListing stargazers over the REST API needs a classic token with the `repo` scope, or a fine-grained PAT "
      "granting Contents: Read and write on owner/TinySet \u2014 GitHub gates the public star list behind "
      "`contents=write`. To avoid widening the token, seed the screen with `users=` instead: `gh api "
      "repos/owner/TinySet/stargazers --paginate --jq '.[].login'` produces the login list, and `users=` seeding "
      "needs no repo permission. The only loss is the auto-derivation of keywords/stack from the seed repo \u2014 "
      "pass `keywords=`/`stack=` explicitly to replace it.";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;
  };
  // Here, unlike a failed user listing, a failed stargazer listing fails the whole run. The
  // plain-text body of the 403 is quoted as it stands and followed by the advice; the 404 has no
  // message in its body, so the error falls back to the status and gets no advice.
  const Case cases[] = {
      {"forbidden", 403, "Must have push access", "GitHub API forbidden: Must have push access" + advice},
      {"other failure", 404, "{}", "GitHub API error: HTTP status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json script = Json::object();
    on_text(script, kStargazers, c.body, c.status);
    server_->set_script(script);
    const auto run = run_screen(RepoSeed{kRepo}, config(100), kAnchors);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), c.error);
  }
}

TEST_F(ScreeningRun, ListingCapOfZeroScreensNobody) {
  server_->set_script(listing_script());
  // The stargazer listing is still read in full, because the note and the total need its 250
  // entries, but no request about a user follows.
  const auto run = run_screen(RepoSeed{kRepo}, config(0), kAnchors);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(run->profiles.empty());
  EXPECT_EQ(run->meta.total, 250u);
  EXPECT_EQ(run->meta.note, "screened 0 most-recent of 250 stargazers (max_stargazers cap)");
  EXPECT_EQ(seen("/users/.*"), Strings{});
}

TEST_F(ScreeningRun, ListingOfOnlyTheOwnerIsEmpty) {
  Json script = Json::object();
  // Entries without a login and entries that are not objects are skipped without an error, and
  // "Owner" is dropped as the repository's owner, which leaves a total of 0.
  on(script, kStargazers, Json::array({Json{{"login", "Owner"}}, Json{{"id", 3}}, Json(7)}));
  server_->set_script(script);
  const auto run = run_screen(RepoSeed{kRepo}, config(std::nullopt), kAnchors);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(run->profiles.empty());
  EXPECT_EQ(run->meta.total, 0u);
  EXPECT_FALSE(run->meta.note.has_value());
  // The four code searches are made even though there is no profile that their hits could match.
  EXPECT_EQ(run->meta.api_calls, 1u + 4u);
}

TEST(ScreeningDerivation, KeywordsFromTopicsThenDescription) {
  // Sixteen four-letter topics, "aaaa" to "pppp", two more than the limit of 14, so "oooo" and
  // "pppp" are cut.
  Json many_topics = Json::array();
  for (char c = 'a'; c <= 'p'; ++c) many_topics.push_back(std::string(4, c));
  struct Case {
    const char* name;
    Json repository;
    Strings keywords;
  };
  // Words from topics and words from the description are sorted separately and topics come first.
  // In the second case "graph-db" and "rust-lang" split into words, "db" and "kv" are too short
  // and "fast" is left out, giving graph, lang, rust. The description then adds engine and
  // storage, as its "Graph" is already there. Values of the wrong type count as missing.
  const Case cases[] = {
      {"description", Json{{"description", "A fast graph database written in pure code"}},
       {"code", "database", "graph", "pure"}},
      {"topics first, then the description",
       Json{{"topics", Json::array({"graph-db", "kv", 5, "rust-lang", "fast"})}, {"description", "Graph storage, the engine"}},
       {"graph", "lang", "rust", "engine", "storage"}},
      {"cut to 14", Json{{"topics", many_topics}}, {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff", "gggg", "hhhh",
                                                     "iiii", "jjjj", "kkkk", "llll", "mmmm", "nnnn"}},
      {"description not a text", Json{{"description", nullptr}, {"topics", "graph"}}, {}},
      {"not an object", Json::array({"graph"}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::derived_keywords(c.repository), c.keywords);
  }
}

TEST(ScreeningDerivation, StackIsTheTwoLargestLanguages) {
  struct Case {
    const char* name;
    Json languages;
    Strings stack;
  };
  // Sizes sort from largest to smallest and equal sizes by name, so C beats Go at 10 each for the
  // second place. A size must be a non-negative integer: -1, 2.5 and "9" are skipped, while 0
  // counts.
  const Case cases[] = {
      {"ties by name", Json{{"Go", 10}, {"C", 10}, {"Rust", 50}}, {"Rust", "C"}},
      {"only counts", Json{{"Go", -1}, {"C", 2.5}, {"Zig", 3}, {"Odin", "9"}}, {"Zig"}},
      {"one language", Json{{"Python", 0}}, {"Python"}},
      {"not an object", Json::array({"Rust"}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::derived_stack(c.languages), c.stack);
  }
}

TEST_F(ScreeningRun, DerivationFillsOnlyEmptyLists) {
  Json script = Json::object();
  on(script, "/repos/owner/TinySet", Json{{"description", "A fast graph database written in pure code"}});
  on(script, "/repos/owner/TinySet/languages", Json{{"Go", 10}, {"C", 10}, {"Rust", 50}});
  on(script, kStargazers, Json::array({Json{{"login", "dev"}}}));
  struct Case {
    const char* name;
    Strings keywords;
    Strings stack;
    std::optional<Strings> derived_keywords;
    std::optional<Strings> derived_stack;
    std::size_t derivation_requests;
  };
  // One empty list is enough to cause both requests: with keywords given and the stack empty, the
  // repository is still fetched along with its languages. A list the caller filled is left alone
  // and its derived field stays unset.
  const Case cases[] = {
      {"both empty", {}, {}, Strings{"code", "database", "graph", "pure"}, Strings{"Rust", "C"}, 2},
      {"keywords given", {"kv"}, {}, std::nullopt, Strings{"Rust", "C"}, 2},
      {"both given", {"kv"}, {"Zig"}, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request counts below are per case, so the script is set again for each one; the last
    // case expects 0 derivation requests after earlier cases have made some.
    server_->set_script(script);
    const ScreenConfig given{.max_stargazers = std::nullopt, .keywords = c.keywords, .stack = c.stack, .max_repos = 100};
    const auto run = run_screen(RepoSeed{kRepo}, given, kAnchors);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->meta.derived_keywords, c.derived_keywords);
    EXPECT_EQ(run->meta.derived_stack, c.derived_stack);
    // The returned config holds the lists that were really used, derived ones included, while the
    // derived fields in meta tell which of them did not come from the caller.
    EXPECT_EQ(run->config.keywords, c.derived_keywords.value_or(c.keywords));
    EXPECT_EQ(run->config.stack, c.derived_stack.value_or(c.stack));
    EXPECT_EQ(seen("/repos/owner/TinySet(/languages)?").size(), c.derivation_requests);
    // 1 listing page, 1 login, 4 searches, 1 follower lookup (dev is among the 8 most starred).
    EXPECT_EQ(run->meta.api_calls, c.derivation_requests + 1 + 1 + 4 + 1);
  }
}

TEST_F(ScreeningRun, DerivationFailuresDeriveNothing) {
  struct Case {
    const char* name;
    Json repository;
    int status;
    std::size_t requests;
  };
  // After a failed repository request the languages are not asked for. A reply that succeeds but
  // is not an object does lead to the second request, which fails here because it has no script
  // entry.
  const Case cases[] = {
      {"repository fails", Json{{"message", "Not Found"}}, 404, 1},
      {"repository not an object", Json::array({"graph"}), 200, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json script = Json::object();
    on(script, "/repos/owner/TinySet", c.repository, c.status);
    on(script, kStargazers, Json::array());
    server_->set_script(script);
    const auto run = run_screen(RepoSeed{kRepo}, ScreenConfig{}, kAnchors);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_FALSE(run->meta.derived_keywords.has_value());
    EXPECT_FALSE(run->meta.derived_stack.has_value());
    EXPECT_EQ(seen("/repos/owner/TinySet(/languages)?").size(), c.requests);
    // Derivation adds 2 to the count in both cases, even in the first, where just one request went
    // out. The other terms are 1 listing page and 4 searches.
    EXPECT_EQ(run->meta.api_calls, 2u + 1u + 4u);
  }
}

TEST_F(ScreeningRun, DerivationUserListMakesNoSeedRequests) {
  Json script = Json::object();
  on(script, listing_of("Dev"), Json::array({repo_json("graph-db", "Rust", 0, "graph database")}));
  server_->set_script(script);
  // The default config leaves both lists empty, which would start derivation for a repository
  // seed. With a user list there is no repository to derive from or to search manifests for, so
  // neither kind of request is made.
  const auto run = run_screen(UsersSeed{{"Dev", "other"}}, ScreenConfig{}, kAnchors);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->meta.source, "users");
  EXPECT_EQ(run->meta.total, 2u);
  EXPECT_FALSE(run->meta.note.has_value());
  EXPECT_FALSE(run->meta.derived_keywords.has_value());
  EXPECT_FALSE(run->meta.derived_stack.has_value());
  EXPECT_EQ(seen("/(repos|search)/.*"), Strings{});
  EXPECT_TRUE(std::ranges::none_of(run->profiles, &UserProfile::adopter));
  // 2 logins and 2 follower lookups; nobody is flagged without keywords or stack.
  EXPECT_EQ(run->meta.api_calls, 4u);
}

TEST_F(ScreeningRun, DerivationInvalidRepositoryMakesNoRequest) {
  server_->set_script(Json::object());
  // The names are too short, too long or contain a character that is not allowed. They are refused
  // before the first request, which the empty target list at the end confirms.
  for (const char* repo : {"owner", "owner/../x", "a/b/c", "owner/na me"}) {
    SCOPED_TRACE(repo);
    const auto run = run_screen(RepoSeed{repo}, ScreenConfig{}, kAnchors);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), "Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'.");
  }
  EXPECT_EQ(server_->targets(), Strings{});
}

// A match is a whole word: a letter of any tested script, a digit, an underscore or a hyphen
// beside the name rules it out, while quotes, spaces and symbols such as an arrow do not. Case is
// ignored, and the line comes back trimmed, without the carriage return.
TEST(ScreeningEnrichment, ManifestLinesNameThePackageAsAWord) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> line;
  };
  // The line has 112 characters, all ASCII, so the first 80 bytes taken by substr are also the
  // first 80 scalars.
  const std::string long_line = "tinyset = \"" + std::string(100, 'x') + "\"";
  const Case cases[] = {
      {"hyphen after", "tinyset-extra = 1\n", std::nullopt},
      {"only the first occurrence", "foo-tinyset tinyset\n", std::nullopt},
      {"digit or underscore beside", "tinyset2 = 1\n_tinyset = 1\n", std::nullopt},
      {"letter of another script beside", "\u00e9tinyset = 1\ntinyset\u0416\n", std::nullopt},
      {"a plain entry", "[dependencies]\r\ntinyset = 1\r\n", "tinyset = 1"},
      {"quoted, any case, trimmed", "{\n    \"TinySet\": \"^1.0\",\n}", "\"TinySet\": \"^1.0\","},
      {"symbols beside", "\u2192tinyset\u00b7\n", "\u2192tinyset\u00b7"},
      {"cut to 80 scalars", long_line, long_line.substr(0, 80)},
      {"the first matching line", "tinyset-extra\nTINYSET>=2\ntinyset = 1\n", "TINYSET>=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::naming_line(c.body, "TinySet"), c.line);
  }
}

TEST(ScreeningEnrichment, RawFileAddressesEncodeEachSegment) {
  struct Case {
    const char* full_name;
    const char* path;
    std::optional<std::string> url;
  };
  // The full name splits at its first slash, so "app/more" is one segment and its slash becomes
  // %2F, while slashes in the path stay separators. A percent sign is encoded too, turning "%3F"
  // into "%253F". Segments "." and ".." give no address, since resolving them could lead out of
  // the named repository.
  const Case cases[] = {
      {"bob/app", "Cargo.toml", "https://raw.test/bob/app/HEAD/Cargo.toml"},
      {"bob/app", "docs/a b#c/Cargo.toml", "https://raw.test/bob/app/HEAD/docs/a%20b%23c/Cargo.toml"},
      {"bob/a?p", "x/p%3F.json", "https://raw.test/bob/a%3Fp/HEAD/x/p%253F.json"},
      {"bob/app/more", "Cargo.toml", "https://raw.test/bob/app%2Fmore/HEAD/Cargo.toml"},
      {"bob/app", "../../eve/app/HEAD/Cargo.toml", std::nullopt},
      {"bob/app", "a/./Cargo.toml", std::nullopt},
      {"bob/..", "Cargo.toml", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(detail::raw_file_url("https://raw.test", c.full_name, c.path), c.url);
  }
}

TEST_F(ScreeningRun, EnrichmentFindsAdoptersInTheirOwnManifests) {
  Json script = Json::object();
  on(script, kStargazers, Json::array({Json{{"login", "alice"}}, Json{{"login", "Bob"}}, Json{{"login", "carol"}}}));
  const auto item = [](const char* full_name, const char* path) {
    return Json{{"repository", Json{{"full_name", full_name}}}, {"path", path}};
  };
  // Owners are matched to stargazers regardless of case. The hit from "stranger" belongs to nobody
  // on the list, and the entry without a repository is skipped.
  on(script, "/search/code?q=TinySet+filename:Cargo.toml&per_page=30",
     Json{{"items", Json::array({item("bob/app", "docs/a b#c/Cargo.toml"), item("stranger/x", "Cargo.toml"),
                                 item("alice/one", "Cargo.toml"), Json{{"path", "Cargo.toml"}}})}});
  on(script, "/search/code?q=TinySet+filename:pyproject.toml&per_page=30",
     Json{{"items", Json::array({item("BOB/other", "pyproject.toml")})}});
  on(script, "/search/code?q=TinySet+filename:requirements.txt&per_page=30", Json{{"total_count", 0}});
  on(script, "/search/code?q=TinySet+filename:package.json&per_page=30",
     Json{{"items", Json::array({item("carol/gone", "package.json"), item("alice/web", "package.json")})}});
  // The first file for alice does not name the package as a word, so her next candidate,
  // alice/web, is tried and supplies the evidence.
  on_text(script, "/bob/app/HEAD/docs/a%20b%23c/Cargo.toml", "[dependencies]\r\ntinyset = 1\r\n");
  on_text(script, "/alice/one/HEAD/Cargo.toml", "tinyset-extra = 1\nfoo-tinyset tinyset\n");
  on_text(script, "/alice/web/HEAD/package.json", "{\n  \"TinySet\": \"^1.0\"\n}\n");
  // The body would match, but the status is 404, so carol gets no evidence.
  on_text(script, "/carol/gone/HEAD/package.json", "\"tinyset\": \"1\"", 404);
  server_->set_script(script);
  const ScreenConfig given{.max_stargazers = std::nullopt, .keywords = {"kv"}, .stack = {"Zig"}, .max_repos = 100};
  const auto run = run_screen(RepoSeed{kRepo}, given, kAnchors);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(profile_named(*run, "Bob").adopter_evidence, "bob/app/docs/a b#c/Cargo.toml: tinyset = 1");
  EXPECT_EQ(profile_named(*run, "alice").adopter_evidence, "alice/web/package.json: \"TinySet\": \"^1.0\"");
  EXPECT_FALSE(profile_named(*run, "carol").adopter_evidence.has_value());
  for (const auto& profile : run->profiles) EXPECT_EQ(profile.adopter, profile.adopter_evidence.has_value());
  // Bob already has evidence from bob/app, so the later hit in BOB/other is not downloaded.
  EXPECT_EQ(seen("/(bob|BOB|stranger)/.*"), Strings{"/bob/app/HEAD/docs/a%20b%23c/Cargo.toml"});
  for (const auto& request : server_->requests()) {
    if (request["path"] == "/alice/web/HEAD/package.json") {
      EXPECT_EQ(request["headers"]["user-agent"], "vireo");
      // Raw files are fetched without the API token.
      EXPECT_FALSE(request["headers"].contains("authorization"));
    }
  }
  // Raw downloads are not counted: 1 listing page, 3 logins, 4 searches, 3 lookups, 2 event reads.
  EXPECT_EQ(run->meta.api_calls, 1u + 3u + 4u + 3u + 2u);
}

TEST_F(ScreeningRun, EnrichmentCapsLookupsAndActivity) {
  // u00 to u19 hit two keywords; u20 to u29 do not, with 100 down to 10 stars.
  Json script = Json::object();
  Strings logins;
  for (int i = 0; i < 30; ++i) {
    const std::string login = fmt::format("u{:02}", i);
    logins.push_back(login);
    const Json repo = i < 20 ? repo_json("graph-db", "Go", 0, "graph database")
                             : repo_json("misc", "Go", static_cast<std::uint64_t>(10 * (30 - i)));
    on(script, listing_of(login), Json::array({repo}));
  }
  // Takes the name as Json so that a case can pass a number where a text belongs.
  const auto event = [](const char* type, Json name) { return Json{{"type", type}, {"repo", Json{{"name", name}}}}; };
  on(script, "/users/u00/events/public?per_page=100",
     Json::array({event("PushEvent", "U00/own"), event("PushEvent", "a/1"), event("WatchEvent", "b/2"),
                  event("IssuesEvent", "a/1"), event("PullRequestEvent", "c/3"), event("CommitCommentEvent", "d/4"),
                  event("PushEvent", 5), Json{{"type", "PushEvent"}}, event("PushEvent", "e/5"),
                  event("PushEvent", "f/6"), event("PushEvent", "g/7"), event("PushEvent", "h/8")}));
  on(script, "/users/u01", Json{{"followers", 42}});
  on(script, "/users/u02", Json{{"followers", -1}});
  server_->set_script(script);
  const ScreenConfig given{.max_stargazers = std::nullopt, .keywords = {"graph", "database"}, .stack = {}, .max_repos = 100};
  const auto run = run_screen(UsersSeed{logins}, given, kAnchors);
  ASSERT_TRUE(run.has_value()) << run.error();

  // The lookups stop at 20. The flagged users fill 15 places, u00 to u14, and the most starred get
  // the other five, u20 to u24 with 100 down to 60 stars; u15 to u19 are flagged but beyond the
  // limit of 15.
  Strings lookups;
  for (int i = 0; i < 15; ++i) lookups.push_back(fmt::format("/users/u{:02}", i));
  for (int i = 20; i < 25; ++i) lookups.push_back(fmt::format("/users/u{:02}", i));
  EXPECT_EQ(seen("/users/[^/]+"), lookups);
  EXPECT_EQ(seen("/users/[^/]+/events/public\\?per_page=100").size(), 15u);
  EXPECT_EQ(seen("/users/u1[5-9]/events/.*"), Strings{});
  // The user's own repository is dropped despite its different case, as are the watch event, the
  // repeated a/1 and the entries without a usable name. Six names are kept in event order, so h/8
  // falls off.
  EXPECT_EQ(run->profiles[0].active_elsewhere, (Strings{"a/1", "c/3", "d/4", "e/5", "f/6", "g/7"}));
  EXPECT_EQ(run->profiles[1].followers, 42u);
  // A negative count is treated as unknown, not as 0.
  EXPECT_FALSE(run->profiles[2].followers.has_value());
  EXPECT_EQ(run->meta.api_calls, 30u + 20u + 15u);
}

TEST_F(ScreeningRun, EnrichmentProbesAtMostFiveUsers) {
  // c0 has 2 Rust repositories, c1 to c6 have 8 each.
  Json script = Json::object();
  Strings logins;
  for (int i = 0; i < 7; ++i) {
    const std::string login = fmt::format("c{}", i);
    logins.push_back(login);
    Json repos = Json::array();
    for (int r = 0; r < (i == 0 ? 2 : 8); ++r) repos.push_back(repo_json(fmt::format("r{}", r), "Rust"));
    on(script, listing_of(login), repos);
  }
  on(script, "/repos/c1/r0/languages", Json{{"Rust", 10}});
  server_->set_script(script);
  const ScreenConfig given{.max_stargazers = std::nullopt, .keywords = {}, .stack = {"rust"}, .max_repos = 100};
  const auto run = run_screen(UsersSeed{logins}, given, kAnchors);
  ASSERT_TRUE(run.has_value()) << run.error();
  // Users with more matching repositories are probed first, so c0 is left out although it heads
  // the list. Of the six users with 8 each, c1 to c5 take the five places, and each has r0 to r5
  // queried.
  EXPECT_EQ(seen("/repos/c[1-5]/r[0-5]/languages").size(), 30u);
  EXPECT_EQ(seen("/repos/.*").size(), 30u);
  EXPECT_EQ(run->profiles[1].colocation, 1u);
  // All six language requests for c2 fail, which counts as a probe that found 0. An unset value,
  // as for c0 and c6, means that no probe took place.
  EXPECT_EQ(run->profiles[2].colocation, 0u);
  EXPECT_FALSE(run->profiles[0].colocation.has_value());
  EXPECT_FALSE(run->profiles[6].colocation.has_value());
  // 7 logins, 7 lookups, 7 event reads, 5 probes of 6.
  EXPECT_EQ(run->meta.api_calls, 7u + 7u + 7u + 30u);
}

}  // namespace run_test
}  // namespace vireo::screening
