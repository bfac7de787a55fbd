/*
 * Drives the `screen_stargazers` tool end to end: a call goes through a real `McpServer`, and its
 * GitHub requests reach a scripted test server that records their targets. The fixture shares one
 * screen store with the tool, so a test can put a screen in, or look at what a run left behind.
 * Loading a script starts the request record afresh, and an empty record afterwards proves that a
 * reply came from the store. Tests that run a screen script its listings first, while drill-down
 * tests place finished profiles directly under a key. The last test uses a gated reply to show
 * that a slow README request does not hold up other calls.
 */
#include "vireo/screening/screen_tool.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "vireo/github/client.hpp"
#include "vireo/screening/scoring.hpp"
#include "vireo/screening/screen_selection.hpp"
#include "vireo/screening/screening_server.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/tool_call.hpp"

namespace vireo::screening {
namespace screen_tool_test {

using test_server::Json;
using test_server::repo_json;
using Strings = std::vector<std::string>;

constexpr std::int64_t kJune2026 = 1780272000;  // 2026-06-01T00:00:00Z
// The same year as the fixed clock, so selections and profiles built directly in a test agree with
// those the registered tool builds.
const CalendarAnchors kAnchors2026 = anchors_for_year(2026);

// Scripts and `requested` compare whole targets, so the query string has to be written exactly as
// the client sends it.
std::string listing_path(const std::string& login) {
  return fmt::format("/users/{}/repos?sort=pushed&per_page=100", login);
}

// "none", or the fields of `selection` on one line.
std::string selection_text(const std::optional<Selection>& selection) {
  // An unset filter prints as "-", which keeps an absent `min_keywords` apart from an explicit 0.
  if (!selection) return "none";
  // Indexed by the numeric value of `rank_by`, so these names must stay in the order of the
  // enumerators.
  constexpr const char* kAxes[] = {"relatedness", "popularity", "effort", "recency"};
  return fmt::format("{} min={} since={} adopters={} stack={} top={} by {}", selection->label,
                     selection->min_keywords ? std::to_string(*selection->min_keywords) : "-",
                     selection->active_since.value_or("-"), selection->adopters_only, selection->stack_only,
                     selection->top, kAxes[static_cast<int>(selection->rank_by)]);
}

// The lines of `text`.
Strings lines_of(const std::string& text) {
  // A final newline adds no empty line, but blank lines inside the text are kept; tests that index
  // or count lines rely on both.
  Strings lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Adds a registered tool and its store to the scripted server of the base class. A new fixture
// object is built for each test, so no screen carries over from one test to the next.
class ScreenTool : public test_server::ScreeningServerTest {
 protected:
  void SetUp() override {
    ScreeningServerTest::SetUp();
    auto created = server::server::McpServer::create(server::server::ServerOptions::from_manifest(nullptr, "test"));
    ASSERT_TRUE(created.has_value());
    mcp_ = std::move(*created);
    // The empty third argument supplies no default repository, so calls here name a repo or users.
    // The fixed clock keeps the date windows in 2026.
    register_screen_stargazers(*mcp_, store_, {}, [] { return kJune2026; });
  }

  // The reply of one call with `arguments`, which must not be an error result.
  std::string call(const Json& arguments) const {
    // Refusals such as an invalid login or an unknown repository come back as ordinary text and
    // pass through here. A call that should give an error result has to use `ToolCaller` directly.
    // The function returns a value, so it uses EXPECT checks and an early return, as ASSERT needs
    // a void function.
    test_support::ToolCaller caller;
    const auto result = caller.call(*mcp_, "screen_stargazers", *common::json::Value::parse(arguments.dump()));
    EXPECT_TRUE(result.has_value());
    if (!result) return "";
    EXPECT_FALSE(result->is_error) << test_support::text_of(*result);
    return test_support::text_of(*result);
  }

  // The stargazers of `repo` (bob starred last), alice an adopter of the package "Kit" through
  // her manifest; alice builds a Rust graph database, bob a Go vector store with 50 stars; their
  // follower counts are 7 and 300.
  static Json kit_script(const Strings& repos) {
    // The stargazer page is scripted once per repository spelling; the listings, search hit,
    // manifest and follower counts are shared. The manifest writes "kit" in lower case while the
    // repository is "Kit", so the adopter mark also depends on matching without regard to case.
    Json script = Json::object();
    for (const auto& repo : repos) {
      on(script, "/repos/" + repo + "/stargazers?per_page=100",
         Json::array({Json{{"login", "alice"}}, Json{{"login", "bob"}}}));
    }
    on(script, listing_path("alice"), Json::array({repo_json("graph-db", "Rust", 5, "a graph database")}));
    on(script, listing_path("bob"), Json::array({repo_json("vector-store", "Go", 50, "vector search engine")}));
    on(script, "/search/code?q=Kit+filename:Cargo.toml&per_page=30",
       Json{{"items", Json::array({Json{{"repository", Json{{"full_name", "alice/app"}}}, {"path", "Cargo.toml"}}})}});
    on_text(script, "/alice/app/HEAD/Cargo.toml", "[dependencies]\nkit = \"1\"\n");
    on(script, "/users/alice", Json{{"followers", 7}});
    on(script, "/users/bob", Json{{"followers", 300}});
    return script;
  }

  // The logins of the selection view's entries, in order.
  static Strings ranked_logins(const std::string& reply) {
    Strings logins;
    for (const auto& line : lines_of(reply)) {
      const std::size_t scores = line.find(" [rel ");
      // The prefix is 6 bytes long, two spaces, a three-byte bullet and a space, so the login
      // starts at 6. Lines without a score block are skipped.
      if (line.starts_with("  • ") && scores != std::string::npos) logins.push_back(line.substr(6, scores - 6));
    }
    return logins;
  }

  // Whether the server saw a request for `target` exactly.
  static bool requested(const std::string& target) { return std::ranges::count(server_->targets(), target) > 0; }

  // Puts a screen of `profiles` under `key`, as a finished run would.
  void store_screen(const std::string& key, std::vector<UserProfile> profiles) const {
    // Percentiles depend on the whole set, so they are computed before the profiles are stored.
    // The default config has no keywords or stack, and an entry already under `key` is replaced.
    normalize_scores(profiles);
    std::lock_guard lock(store_->mutex);
    CachedScreen screen{.config = ScreenConfig{}, .profiles = std::move(profiles), .meta = ScreenMeta{}};
    screen.meta.source = "stargazers";
    store_->screens.insert_or_assign(key, std::move(screen));
  }

  // Created with the fixture, before `SetUp` hands it to the tool; both then work on the same
  // store. Tests take its mutex before they read or write `screens`.
  SharedScreenStore store_ = std::make_shared<ScreenStore>();
  std::shared_ptr<server::server::McpServer> mcp_;
};

TEST_F(ScreenTool, Arguments) {
  struct Case {
    const char* name;
    Json arguments;
    std::string selection;  // as selection_text writes it
    Strings keywords;
    const char* key;  // the header's screen key when the case calls the tool, else null
  };
  // A known preset sets its own filters and axis and ignores `rank_by` and `stack_only`, but `top`
  // still applies. An unknown preset yields no selection, even with other filters beside it, and
  // `top` alone does not make one. Words such as Reach or active are aliases for an axis, and an
  // unknown word falls back to relatedness. The "2025-01-01" of the presets follows from the 2026
  // anchors.
  const Case cases[] = {
      {"users win over repo", Json{{"repo", "o/r"}, {"users", "b, a"}}, "none", {}, "users:a,b"},
      {"users of commas and blanks", Json{{"users", ",, ,"}}, "none", {}, "users:"},
      {"keywords trimmed and lowercased", Json{{"keywords", " Graph, RAG ,,"}}, "none", {"graph", "rag"}, nullptr},
      {"preset", Json{{"preset", "Outreach"}, {"rank_by", "effort"}, {"stack_only", true}},
       "OUTREACH (relevant + active, by reach) min=2 since=2025-01-01 adopters=false stack=false top=10 by popularity",
       {}, nullptr},
      {"peers preset with top", Json{{"preset", "PEERS"}, {"top", 3}},
       "PEERS (build in your stack, by effort) min=- since=2025-01-01 adopters=false stack=true top=3 by effort", {},
       nullptr},
      {"adopters preset", Json{{"preset", "adopters"}},
       "ADOPTERS (actual users) min=- since=- adopters=true stack=false top=10 by popularity", {}, nullptr},
      {"unknown preset", Json{{"preset", "friends"}, {"rank_by", "effort"}, {"min_keywords", 2}}, "none", {}, nullptr},
      {"rank_by Reach", Json{{"rank_by", "Reach"}},
       "SELECTION min=- since=- adopters=false stack=false top=10 by popularity", {}, nullptr},
      {"rank_by relevance", Json{{"rank_by", "relevance"}},
       "SELECTION min=- since=- adopters=false stack=false top=10 by relatedness", {}, nullptr},
      {"rank_by unknown word", Json{{"rank_by", "stars"}, {"top", 4}},
       "SELECTION min=- since=- adopters=false stack=false top=4 by relatedness", {}, nullptr},
      {"rank_by active", Json{{"rank_by", "active"}},
       "SELECTION min=- since=- adopters=false stack=false top=10 by recency", {}, nullptr},
      {"filters as given", Json{{"min_keywords", 0}, {"active_since", "someday"}, {"adopters_only", true}},
       "SELECTION min=0 since=someday adopters=true stack=false top=10 by relatedness", {}, nullptr},
      {"stack_only alone", Json{{"stack_only", true}},
       "SELECTION min=- since=- adopters=false stack=true top=10 by relatedness", {}, nullptr},
      {"top alone", Json{{"top", 5}}, "none", {}, nullptr},
      {"nothing", Json::object(), "none", {}, nullptr},
  };
  server_->set_script(Json::object());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto args = common::json::decode_value<ScreenStargazersArgs>(*common::json::Value::parse(c.arguments.dump()));
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(selection_text(call_selection(*args, kAnchors2026)), c.selection);
    EXPECT_EQ(call_config(*args).keywords, c.keywords);
    // Matches the `per_page=100` of the listing request.
    EXPECT_EQ(call_config(*args).max_repos, 100u);
    if (c.key != nullptr) {
      // The separator is part of the check, so the key has to be complete: for commas and blanks
      // the header must read "users:" with no login after it.
      EXPECT_TRUE(call(c.arguments).starts_with(c.key + std::string(" — ")));
    }
  }
  EXPECT_EQ(seen("/repos/.*"), Strings{}) << "a users seed never looks at the repository";

  test_support::ToolCaller caller;
  // Unlike the refusals that `call` accepts, a value that cannot be decoded gives an error result.
  const auto negative = caller.call(*mcp_, "screen_stargazers", *common::json::Value::parse(R"({"top": -1})"));
  ASSERT_TRUE(negative.has_value());
  EXPECT_TRUE(negative->is_error);
  EXPECT_TRUE(test_support::text_of(*negative).starts_with("invalid arguments: ")) << test_support::text_of(*negative);
}

// A login of dots alone would become a step of the URL path: the call is refused before any
// request goes out.
TEST_F(ScreenTool, DotLoginsAreRefusedWithoutARequest) {
  server_->set_script(Json::object());
  const std::size_t before = seen(".*").size();
  // Logins are trimmed before the check, so " .. " is caught, and one bad login refuses the whole
  // list even when alice or bob stands beside it.
  for (const char* users : {".", "alice,..", " .. ,bob"}) {
    SCOPED_TRACE(users);
    const std::string text = call(Json{{"users", users}});
    EXPECT_TRUE(text == "Invalid login '.'." || text == "Invalid login '..'.") << text;
  }
  EXPECT_EQ(seen(".*").size(), before);
}

TEST_F(ScreenTool, SchemaListsTheArgumentsInOrder) {
  const common::json::Value& schema = *mcp_->tools().find("screen_stargazers")->tool.input_schema;
  EXPECT_EQ(*schema.find("title")->as_string(), "ScreenStargazersArgs");
  // No `required` entry at all: every argument can be left out.
  EXPECT_EQ(schema.find("required"), nullptr);
  Strings names;
  for (const auto& [name, property] : *schema.find("properties")->as_object()) {
    names.push_back(name);
    const common::json::Value* fallback = property.find("default");
    // The three flags carry a default of false in the schema. The other arguments have none, so a
    // client can tell that leaving them out differs from giving a value.
    const bool flag = name == "adopters_only" || name == "stack_only" || name == "refresh";
    EXPECT_EQ(fallback != nullptr, flag) << name;
    if (flag) {
      EXPECT_EQ(fallback->to_text(common::json::Layout::kCompact), "false");
    }
    EXPECT_NE(property.find("description"), nullptr) << name;
  }
  // The list is not alphabetical, so this checks that the schema keeps its declared order.
  EXPECT_EQ(names, (Strings{"repo", "users", "preset", "rank_by", "top", "min_keywords", "active_since", "adopters_only",
                            "stack_only", "keywords", "stack", "max_stargazers", "element_id", "refresh"}));
  EXPECT_EQ(schema.find("properties")->find("top")->find("minimum")->to_text(common::json::Layout::kCompact), "0");
}

TEST_F(ScreenTool, CommaLists) {
  EXPECT_EQ(comma_list(std::nullopt), Strings{});
  EXPECT_EQ(comma_list(""), Strings{});
  // The no-break and ideographic spaces are trimmed like plain blanks and the empty piece is
  // dropped. Order and duplicates stay, which matters because a repeated keyword is scored twice.
  EXPECT_EQ(comma_list(" b ,a,\u00a0b\u3000,, a"), (Strings{"b", "a", "b", "a"}));
  const auto args = common::json::decode_value<ScreenStargazersArgs>(
      *common::json::Value::parse(R"({"keywords": "ÉTÉ,Graph", "stack": "Quillon, python"})"));
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(call_config(*args).keywords, (Strings{"été", "graph"}));
  // Keywords are lowercased, É included, but stack names keep the caller's spelling.
  EXPECT_EQ(call_config(*args).stack, (Strings{"Quillon", "python"}));
}

TEST_F(ScreenTool, Cache) {
  // Both spellings are scripted up front, so the last step can run a full screen under the second
  // one.
  const Json script = kit_script({"owner/Kit", "Owner/Kit"});
  server_->set_script(script);
  const std::string first = call(Json{{"repo", "owner/Kit"}, {"keywords", "graph"}, {"stack", "Rust"}, {"rank_by", "relatedness"}});
  EXPECT_FALSE(server_->targets().empty());
  EXPECT_EQ(ranked_logins(first), (Strings{"alice", "bob"}));
  // With two profiles a percentile is 0, 50 or 100, and 50 marks a tie. Each has one repository of
  // equal size and push date, so effort and recency tie, while "graph" matches alice alone and bob
  // leads on stars and followers.
  EXPECT_NE(first.find("alice [rel 100 pop 0 eff 50 rec 50] · 7 followers ✅adopter ⚙stack"), std::string::npos) << first;

  server_->set_script(script);
  // New keywords on a stored screen lead to a re-rank of the stored profiles. No stack is given,
  // so alice keeps her mark from the stored "Rust".
  const std::string second = call(Json{{"repo", "owner/Kit"}, {"keywords", "Vector"}, {"rank_by", "relatedness"}});
  EXPECT_EQ(server_->targets(), Strings{}) << "a re-rank makes no request";
  EXPECT_EQ(ranked_logins(second), (Strings{"bob", "alice"}));
  EXPECT_NE(second.find("bob [rel 100 pop 100 eff 50 rec 50] · 300 followers · vector-store"), std::string::npos)
      << second;
  EXPECT_NE(second.find("alice [rel 0 pop 0 eff 50 rec 50] · 7 followers ✅adopter ⚙stack"), std::string::npos)
      << "followers, adoption and the stored stack stay: " << second;
  {
    // The lock lives in its own block, so the mutex is free again before the next call reaches the
    // store.
    std::lock_guard lock(store_->mutex);
    EXPECT_EQ(store_->screens.at("owner/Kit").config.keywords, Strings{"graph"}) << "a re-rank leaves the entry";
  }
  // Without keywords the stored "graph" applies again, which puts alice back in front after the
  // "Vector" ranking.
  const std::string third = call(Json{{"repo", "owner/Kit"}, {"rank_by", "relatedness"}});
  EXPECT_EQ(ranked_logins(third), (Strings{"alice", "bob"}));
  EXPECT_EQ(server_->targets(), Strings{});

  Json changed = script;
  on(changed, listing_path("bob"),
     Json::array({repo_json("vector-store", "Go", 50, "vector search engine"), repo_json("graph-tool", "Go", 1)}));
  server_->set_script(changed);
  // A refresh runs with this call's own arguments: no keywords are given, so the new entry has
  // none and the earlier "graph" is gone.
  call(Json{{"repo", "owner/Kit"}, {"refresh", true}});
  EXPECT_TRUE(requested(listing_path("bob"))) << "refresh screens again";
  {
    std::lock_guard lock(store_->mutex);
    const CachedScreen& entry = store_->screens.at("owner/Kit");
    EXPECT_EQ(entry.profiles.front().login, "bob");
    EXPECT_EQ(entry.profiles.front().total_repos, 2u) << "the entry is replaced";
    EXPECT_EQ(entry.config.keywords, Strings{});
  }

  server_->set_script(script);
  call(Json{{"repo", "Owner/Kit"}, {"keywords", "graph"}, {"stack", "Rust"}});
  EXPECT_TRUE(requested("/repos/Owner/Kit/stargazers?per_page=100")) << "another spelling is another screen";
  {
    std::lock_guard lock(store_->mutex);
    EXPECT_EQ(store_->screens.size(), 2u);
  }
}

TEST_F(ScreenTool, UsersInAnyOrderShareOneScreen) {
  Json script = Json::object();
  on(script, listing_path("a"), Json::array({repo_json("alpha", "C", 3)}));
  on(script, listing_path("b"), Json::array({repo_json("beta", "C", 4)}));
  server_->set_script(script);
  EXPECT_TRUE(call(Json{{"users", "b,a"}}).starts_with("users:a,b — 2 users · "));
  // Loading the same script again clears the request record, so the empty list below speaks for
  // the second call alone.
  server_->set_script(script);
  // The logins are sorted into the key, so "a,b" finds the screen that "b,a" built and the
  // drill-down needs no request.
  EXPECT_TRUE(call(Json{{"users", "a,b"}, {"element_id", "user:a"}}).starts_with("a — Casual devs · 1 original repos"));
  EXPECT_EQ(server_->targets(), Strings{});
}

// Established Alice (900 stars), carol (600 + 100) and bob (600); dave with 31 originals, one
// of them archived, and a fork; nobody dormant.
std::vector<UserProfile> drill_profiles() {
  const ScreenConfig config;
  // Fixed language, size and creation date leave stars, push date and name as the differences
  // between the repositories.
  const auto repo = [](const std::string& name, std::uint64_t stars, std::string pushed = "2026-03-01") {
    return RepoLite{.name = name, .fork = false, .archived = false, .language = "Rust", .stargazers_count = stars,
                    .forks_count = 0, .pushed_at = std::move(pushed), .created_at = "2020-01-01", .topics = {},
                    .description = std::nullopt, .size = 1};
  };
  std::vector<RepoLite> many;
  // Stars cycle through 0, 1, 2, so r00 to r29 add up to 30 and r30 adds 0. Names and days are
  // zero-padded and therefore sort as text in the same order as by number.
  for (int i = 0; i < 31; ++i) many.push_back(repo(fmt::format("r{:02}", i), static_cast<std::uint64_t>(i % 3), fmt::format("2026-01-{:02}", i + 1)));
  many[7].archived = true;
  // Its 2000 stars must not show in dave's total of 30; the fork can still be reached by name in a
  // drill-down.
  RepoLite fork = repo("Forked-Thing", 2000);
  fork.fork = true;
  many.push_back(fork);
  // The stored order differs from the expected cohort order, so a cohort view has to sort. The
  // mixed-case "Alice" lets tests check login lookup.
  return {profile_user("bob", {repo("mid", 600)}, false, config, kAnchors2026),
          profile_user("dave", many, false, config, kAnchors2026),
          profile_user("Alice", {repo("big", 900)}, false, config, kAnchors2026),
          profile_user("carol", {repo("one", 600), repo("two", 100)}, false, config, kAnchors2026)};
}

TEST_F(ScreenTool, DrillDown) {
  store_screen("o/r", drill_profiles());
  constexpr const char* kTry = ". Try: established, single, prolific, casual, dormant, consumers";
  const std::string alice =
      "Alice — Established authors · 1 original repos (0 forks) · 900★ total · active 2026-03-01\n"
      "  languages: Rust\n\n"
      "  • big 900★ (Rust) \"\"  (pushed 2026-03-01)\n";
  // Prefixes and cohort names are case-sensitive: "USER:Alice" is read as a bare login and not
  // found. Logins and repository names match in any case. A hit shows the stored spelling and a
  // miss repeats the typed one. Carol stands before bob with the same 600★ repository because her
  // second one adds 100.
  const struct {
    const char* element_id;
    std::string reply;
  } cases[] = {
      {"cohort:established",
       "Established authors (3) — high-traction repos\n\n  • Alice — big 900★ (Rust) \"\"\n"
       "  • carol — one 600★ (Rust) \"\"\n  • bob — mid 600★ (Rust) \"\"\n"},
      {"cohort:dormant", "Dormant (0) — no recent public pushes\n\n"},
      {"cohort:Established", std::string("unknown cohort 'Established'") + kTry},
      {"cohort:", std::string("unknown cohort ''") + kTry},
      {"USER:Alice", "no such stargazer in this screen: 'USER:Alice'"},
      {"user:nobody/repo:big", "no such stargazer in this screen: 'nobody'"},
      {"user:ALICE", alice},
      {"aLiCe", alice},
      {"user:alice/repo:small", "alice has no repo 'small' in this screen"},
      {"user:dave/repo:/readme", "dave has no repo '' in this screen"},
      {"user:dave/repo:forked-thing",
       "dave/Forked-Thing\n  2000★ · 0 forks · Rust · pushed 2026-03-01 · created 2020-01-01\n  topics: —\n"
       "  (no description)\n\n  (drill '…/repo:Forked-Thing/readme' for the README headline — 1 REST request)\n"},
  };
  server_->set_script(Json::object());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element_id);
    // Passes `refresh` with every drill-down to show that an `element_id` takes precedence: the
    // seeded screen is neither rebuilt nor replaced.
    EXPECT_EQ(call(Json{{"repo", "o/r"}, {"element_id", c.element_id}, {"refresh", true}}), c.reply);
  }
  EXPECT_EQ(server_->targets(), Strings{}) << "drill-downs read only the store, refresh or not";
}

TEST_F(ScreenTool, UserViewListsThirtyOriginals) {
  store_screen("o/r", drill_profiles());
  server_->set_script(Json::object());
  const Strings lines = lines_of(call(Json{{"repo", "o/r"}, {"element_id", "user:dave"}}));
  // Title, languages and a blank line, then thirty repositories, then the line that counts the
  // rest.
  ASSERT_EQ(lines.size(), 3u + 30u + 1u);
  EXPECT_EQ(lines[0], "dave — Prolific builders · 31 original repos (1 forks) · 30★ total · active 2026-03-01");
  EXPECT_EQ(lines[1], "  languages: Rust");
  EXPECT_EQ(lines[3], "  • r29 2★ (Rust) \"\"  (pushed 2026-01-30)") << "most stars, then the latest push";
  EXPECT_EQ(lines[4], "  • r26 2★ (Rust) \"\"  (pushed 2026-01-27)");
  // Ten repositories have 2 stars, ten have 1 and eleven have 0. The thirtieth entry is therefore
  // the tenth of the starless ones, newest first: r30, r27 and so on down to r03. That leaves r00
  // as the one more.
  EXPECT_EQ(lines[32], "  • r03 0★ (Rust) \"\"  (pushed 2026-01-04)");
  EXPECT_EQ(lines[33], "  …+1 more original repos");
  std::size_t archived = 0;
  for (const auto& line : lines) archived += line == "  • r07 1★ (Rust) \"\" [archived]  (pushed 2026-01-08)" ? 1 : 0;
  EXPECT_EQ(archived, 1u);
}

TEST_F(ScreenTool, ReadmeDrillMakesOneRequest) {
  store_screen("o/r", drill_profiles());
  Json script = Json::object();
  // The request uses the login and name as typed in `element_id`, alice/BIG, although the screen
  // stores Alice and big. The download address points back at the test server, so that fetch is
  // recorded too.
  on(script, "/repos/alice/BIG/readme", Json{{"download_url", base() + "/alice/BIG/HEAD/README.md"}});
  on_text(script, "/alice/BIG/HEAD/README.md", "# Big\n\n![badge](x)\nA big project.\n");
  server_->set_script(script);
  EXPECT_EQ(call(Json{{"repo", "o/r"}, {"element_id", "user:alice/repo:BIG/readme"}}),
            "README — alice/BIG\n\n# Big\nA big project.");
  EXPECT_EQ(seen("/repos/.*"), Strings{"/repos/alice/BIG/readme"}) << "one REST request";
  EXPECT_EQ(server_->targets().size(), 2u) << "and the download it names";

  // A missing README is reported as plain text, with the path as the client was given it, without
  // a leading slash.
  server_->set_script(Json{{"GET /repos/alice/big/readme", Json{{"status", 404}, {"json", Json{{"message", "x"}}}}}});
  EXPECT_EQ(call(Json{{"repo", "o/r"}, {"element_id", "user:alice/repo:big/readme"}}), "Not found: repos/alice/big/readme");
}

TEST_F(ScreenTool, DrillWithoutScreenNamesTheCallThatBuildsIt) {
  server_->set_script(Json::object());
  EXPECT_EQ(call(Json{{"repo", "o/other"}, {"element_id", "cohort:established"}}),
            "No screen cached for o/other. Call screen_stargazers(repo=\"o/other\") first (no element_id) to build it.");
  // The suggested call lists the logins sorted, as in the key, so following it builds the very
  // screen that was looked up.
  EXPECT_EQ(call(Json{{"users", "zed, amy"}, {"element_id", "user:amy"}}),
            "No screen cached for users:amy,zed. Call screen_stargazers(users=\"amy,zed\") first (no element_id) to "
            "build it.");
  // The repository name is checked before the store is searched, so this answer does not speak of
  // a missing screen.
  EXPECT_EQ(call(Json{{"repo", "not a repo"}, {"element_id", "user:amy"}}),
            "Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'.");
  EXPECT_EQ(server_->targets(), Strings{});

  auto other = server::server::McpServer::create(server::server::ServerOptions::from_manifest(nullptr, "test"));
  ASSERT_TRUE(other.has_value());
  // A second server on the same store, this time with a default repository. The call names neither
  // repo nor users, so the key has to come from that function.
  register_screen_stargazers(**other, store_, [] { return std::optional<std::string>("o/default"); });
  test_support::ToolCaller caller;
  const auto answer = caller.call(**other, "screen_stargazers", *common::json::Value::parse(R"({"element_id": "user:a"})"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(test_support::text_of(*answer).starts_with("No screen cached for o/default. ")) << "the default repository";
}

TEST_F(ScreenTool, FailedRunStoresNothing) {
  server_->set_script(Json{{"GET /repos/o/gone/stargazers?per_page=100", Json{{"status", 404}, {"json", Json::object()}}}});
  // The first stargazer page already fails. The error is returned as text, and no half-built entry
  // is left that a later drill-down or re-rank could pick up.
  EXPECT_EQ(call(Json{{"repo", "o/gone"}, {"keywords", "k"}, {"stack", "C"}}),
            "GitHub API error: HTTP status 404");
  std::lock_guard lock(store_->mutex);
  EXPECT_TRUE(store_->screens.empty());
}

TEST_F(ScreenTool, Locking) {
  store_screen("o/r", drill_profiles());
  store_screen("o/s", drill_profiles());
  const Json readme{{"gate", "slow"}, {"json", Json{{"download_url", base() + "/alice/big/HEAD/README.md"}}}};
  // The gate holds matching requests until two have arrived, so the drill-down's README request
  // waits until the test sends the second one itself.
  Json script{{"gates", Json{{"slow", 2}}}};
  script["GET /repos/alice/big/readme"] = readme;
  on_text(script, "/alice/big/HEAD/README.md", "Big.\n");
  server_->set_script(script);

  // Atomic because the main thread reads it while the other is still running; `reply` is a plain
  // string and is read after the join.
  std::atomic<bool> drilled{false};
  std::string reply;
  std::thread drill([&] {
    reply = call(Json{{"repo", "o/r"}, {"element_id", "user:alice/repo:big/readme"}});
    drilled = true;
  });
  // Wait until the README request is held by the server.
  for (int i = 0; i < 2000 && seen("/repos/alice/big/readme").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(seen("/repos/alice/big/readme").empty());
  // Uses the same store under another key. If the drill-down kept the store's mutex during its
  // request, this call would block, and the request that opens the gate would not be sent.
  const std::string reranked = call(Json{{"repo", "o/s"}, {"keywords", "rust"}});
  EXPECT_TRUE(reranked.starts_with("o/s — 4 stargazers")) << reranked;
  EXPECT_FALSE(drilled) << "the re-rank finished while the README request was still waiting";
  // Must come after the check of `drilled`, since opening the gate lets the drill-down finish, and
  // before the join, which would otherwise wait on the held request.
  EXPECT_TRUE(github::gh_get("repos/alice/big/readme").has_value()) << "the second request opens the gate";
  drill.join();
  EXPECT_EQ(reply, "README — alice/big\n\nBig.");
}

}  // namespace screen_tool_test
}  // namespace vireo::screening
