#include "vireo/screening/screen_tool.hpp"

#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/json/decode.hpp"
#include "common/json/decode_as_written.hpp"
#include "vireo/github/repo_name.hpp"
#include "vireo/screening/drill_down.hpp"
#include "vireo/screening/overview.hpp"
#include "vireo/screening/rerank.hpp"
#include "vireo/screening/run.hpp"
#include "vireo/screening/screen_selection.hpp"
#include "vireo/tooling/typed_tool.hpp"

namespace vireo::screening {
namespace {

using common::json::SchemaContext;
using common::json::Value;
using github::DefaultRepoProvider;

constexpr std::string_view kDescription =
    "Screen the people around a GitHub project to find relevant developers, notable/legendary devs, "
    "architectural peers, and actual users — cheaply. Seed on a repo (`repo=\"owner/repo\"` → screens its "
    "stargazers) OR an explicit user list (`users=\"alice,bob\"` → screens them directly). With just a "
    "repo it auto-derives relevance keywords + tech stack from the repo itself, bulk-fetches each "
    "person's public repo portfolio over plain REST (~1 request per person, no GraphQL, no READMEs), "
    "classifies them, and enriches a bounded shortlist with follower counts, dependency-adoption, stack "
    "co-location, and contributions. Every person gets a normalized 0–100 score vector on four axes — "
    "relatedness, popularity, effort, recency. RANK/FILTER: pass a `preset` (\"outreach\"=relevant+active "
    "by reach, \"peers\"=your stack by effort, \"legends\"=biggest reach any domain, \"intel\"=on-domain by "
    "popularity, \"adopters\"=actual users), or `rank_by`=relatedness|popularity|effort|recency with "
    "filters (`min_keywords`, `active_since`, `adopters_only`, `stack_only`) and `top`=N "
    "(rank-then-take-N, default 10) for a focused filter→rank→take view; with none, the full multi-lens "
    "browse: `✅ ADOPTERS` (stargazers whose repos actually declare your package as a dependency — real "
    "users, not just watchers), `★ MOST RELEVANT` (relatedness — repos matching your topic keywords, "
    "with follower counts and external contributions), `🏆 NOTABLE` (popularity/reach lens — your "
    "highest-traction stargazers, flagged `LEGEND` for big audiences/projects), `✦ QUALITY` (best-kept "
    "maintained projects), `⚙ STACK MATCH` (architectural peers who build in your stack — "
    "co-location-confirmed where possible), and a cohort inventory. Override the auto-config with "
    "`keywords=\"graph,rag,agent\"` (single words — \"knowledge,graph\" not \"knowledge-graph\") and "
    "`stack=\"Quillon,Python\"`; re-calling with new values re-ranks the cached fetch for free. Treat "
    "description-based leads as candidates to verify by drilling. DRILL via `element_id`: "
    "`\"cohort:<key>\"` (established / single / prolific / casual / dormant / consumers — the overview "
    "lists each key), `\"user:<login>\"` (portfolio), `\"user:<login>/repo:<name>\"` (repo profile), or "
    "`\"user:<login>/repo:<name>/readme\"` (README gist — the only drill that costs a request). "
    "`max_stargazers` samples the most-recent N (the overview reports if results are partial); "
    "`refresh=true` re-fetches.";

Value arg_described(Value schema, std::string_view description) {
  return common::json::with_keyword(std::move(schema), "description", Value::string(std::string(description)));
}

Value arg_text(std::string_view description) {
  return arg_described(common::json::nullable(SchemaContext::string()), description);
}

Value arg_count(std::string_view description) {
  Value count = common::json::nullable(SchemaContext::integer("uint", common::json::Sign::kUnsigned));
  return arg_described(std::move(count), description);
}

Value arg_flag(std::string_view description) {
  Value flag = common::json::with_keyword(SchemaContext::boolean(), "default", Value::boolean(false));
  return arg_described(std::move(flag), description);
}

}  // namespace

Value ScreenStargazersArgs::json_schema(SchemaContext&) {
  return common::json::ObjectSchema(common::json::OtherMembers::kIgnored)
      .member("repo", arg_text("Repo whose stargazers to screen, as \"owner/repo\"."))
      .member("users", arg_text(
          "Alternatively, screen an explicit set of users — comma-separated\nlogins (\"pixelwren,tarnhollow\"). "
          "Takes precedence over `repo`."))
      .member("preset", arg_text(
          "Focused view via a named preset: \"outreach\" (relevant+active by\nreach), \"peers\" (your "
          "stack by effort), \"legends\" (biggest reach),\n\"intel\" (on-domain by popularity), "
          "\"adopters\" (actual users)."))
      .member("rank_by", arg_text("Or rank explicitly by one axis: relatedness | popularity | effort | recency."))
      .member("top", arg_count("Top-K for the focused/preset view (default 10)."))
      .member("min_keywords", arg_count("Filter: minimum distinct keyword hits (relatedness gate)."))
      .member("active_since", arg_text("Filter: only people active since this date (YYYY-MM-DD)."))
      .member("adopters_only", arg_flag("Filter: only people who actually depend on the seed package."))
      .member("stack_only", arg_flag("Filter: only architectural (stack) peers."))
      .member("keywords", arg_text(
          "Comma-separated topic keywords for the relevance gate (e.g.\n\"graph,rag,agent,llm\"). "
          "Matched whole-word against repo\nname/topics/description; devs hitting ≥2 distinct "
          "keywords are\nsurfaced as leads, single-keyword hits demoted to a footnote."))
      .member("stack", arg_text(
          "Comma-separated languages defining the seed project's stack (e.g.\n\"Quillon,Python\"). "
          "Stargazers using all of them are flagged as a\nkeyword-invisible \"stack match\" to drill "
          "into."))
      .member("max_stargazers", arg_count("Cap the number of stargazers screened (most-recent first)."))
      .member("element_id", arg_text(
          "Drill into the cached screen instead of returning the overview:\n`cohort:<key>`, `user:<login>`, "
          "`user:<login>/repo:<name>`, or\n\".../readme\". Requires a prior no-element_id call for the repo."))
      .member("refresh", arg_flag("Re-fetch from GitHub instead of reusing the cached screen."))
      .build();
}

common::json::Status read_value(common::json::Reader& in, ScreenStargazersArgs& out) {
  auto read = common::json::Fields(ScreenStargazersArgs::kTypeName)
      .object_only()
      .optional("repo", out.repo)
      .optional("users", out.users)
      .optional("preset", out.preset)
      .optional("rank_by", out.rank_by)
      .optional("top", out.top)
      .optional("min_keywords", out.min_keywords)
      .optional("active_since", out.active_since)
      .defaulted("adopters_only", out.adopters_only)
      .defaulted("stack_only", out.stack_only)
      .optional("keywords", out.keywords)
      .optional("stack", out.stack)
      .optional("max_stargazers", out.max_stargazers)
      .optional("element_id", out.element_id)
      .defaulted("refresh", out.refresh)
      .read(in);
  if (!read) return read;
  return common::json::refuse_nul({{"repo", out.repo.value_or("")}, {"users", out.users.value_or("")}});
}

namespace {

// The users of the call (`repo` then ignored), else its repository, resolved and validated. A
// login of dots alone would name another resource of the API once in a URL path, so it is refused.
std::expected<Seed, std::string> call_seed(const ScreenStargazersArgs& args, const DefaultRepoProvider& default_repo) {
  if (args.users) {
    std::vector<std::string> logins = comma_list(args.users);
    for (const auto& login : logins) {
      if (login == "." || login == "..") return std::unexpected(fmt::format("Invalid login '{}'.", login));
    }
    return UsersSeed{std::move(logins)};
  }
  auto repo = github::resolve_repo_from(default_repo, args.repo);
  if (!repo) return std::unexpected(std::move(repo.error()));
  if (auto valid = github::validate_repo(*repo); !valid) return std::unexpected(std::move(valid.error()));
  return RepoSeed{std::move(*repo)};
}

// A fresh run, stored under `key` once it succeeded; the store stays unlocked while it runs.
std::string screen_afresh(const Seed& seed, const std::string& key, const ScreenConfig& config,
                          const std::optional<Selection>& selection, ScreenStore& store,
                          const CalendarAnchors& anchors) {
  auto run = run_screen(seed, config, anchors);
  if (!run) return std::move(run.error());
  std::string reply = build_overview(key, run->profiles, run->meta, run->config, selection, anchors);
  std::lock_guard lock(store.mutex);
  store.screens.insert_or_assign(key, CachedScreen{.config = std::move(run->config),
                                                   .profiles = std::move(run->profiles),
                                                   .meta = std::move(run->meta)});
  return reply;
}

std::string screen_stargazers(const ScreenStargazersArgs& args, ScreenStore& store,
                              const DefaultRepoProvider& default_repo, const CalendarAnchors& anchors) {
  const auto seed = call_seed(args, default_repo);
  if (!seed) return seed.error();
  const ScreenConfig config = call_config(args);
  const std::optional<Selection> selection = call_selection(args, anchors);
  const std::string key = screen_key(*seed);
  if (args.element_id) return drill_down(store, key, std::holds_alternative<UsersSeed>(*seed), *args.element_id);
  if (!args.refresh) {
    std::lock_guard lock(store.mutex);
    const auto cached = store.screens.find(key);
    if (cached != store.screens.end()) return rerank_overview(key, cached->second, config, selection, anchors);
  }
  return screen_afresh(*seed, key, config, selection, store, anchors);
}

}  // namespace

void register_screen_stargazers(tooling::TypedRoutes& server, SharedScreenStore store,
                                DefaultRepoProvider default_repo, UnixClock clock) {
  server.register_typed_tool<ScreenStargazersArgs>(
      "screen_stargazers", kDescription,
      [store = std::move(store), default_repo = std::move(default_repo),
       clock = std::move(clock)](const ScreenStargazersArgs& args) -> std::string {
        return screen_stargazers(args, *store, default_repo, anchors_for_year(utc_year(clock)));
      });
}

}  // namespace vireo::screening
