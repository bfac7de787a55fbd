#include "vireo/screening/screen_selection.hpp"

#include <array>
#include <string_view>

#include "common/text/utf8.hpp"
#include "vireo/screening/screen_tool.hpp"

namespace vireo::screening {
namespace {

constexpr std::size_t kDefaultTop = 10;
constexpr std::size_t kMaxRepos = 100;

// One named preset; `active` dates it with the anchors' preset date.
struct Preset {
  std::string_view name;
  std::string_view label;
  std::optional<std::size_t> min_keywords;
  bool active;
  bool adopters_only;
  bool stack_only;
  RankAxis axis;
};

constexpr std::array<Preset, 5> kPresets{{
    {"outreach", "OUTREACH (relevant + active, by reach)", 2, true, false, false, RankAxis::kPopularity},
    {"peers", "PEERS (build in your stack, by effort)", std::nullopt, true, false, true, RankAxis::kEffort},
    {"legends", "LEGENDS (biggest reach, any domain)", std::nullopt, false, false, false, RankAxis::kPopularity},
    {"intel", "INTEL (on-domain, by popularity)", 1, false, false, false, RankAxis::kPopularity},
    {"adopters", "ADOPTERS (actual users)", std::nullopt, false, true, false, RankAxis::kPopularity},
}};

struct AxisWord {
  std::string_view word;
  RankAxis axis;
};

constexpr std::array<AxisWord, 8> kAxisWords{{
    {"popularity", RankAxis::kPopularity},
    {"popular", RankAxis::kPopularity},
    {"reach", RankAxis::kPopularity},
    {"effort", RankAxis::kEffort},
    {"substance", RankAxis::kEffort},
    {"recency", RankAxis::kRecency},
    {"recent", RankAxis::kRecency},
    {"active", RankAxis::kRecency},
}};

// Any word the table does not know ranks by relatedness.
RankAxis axis_named(const std::optional<std::string>& rank_by) {
  if (!rank_by) return RankAxis::kRelatedness;
  const std::string word = common::text::to_lower(*rank_by);
  for (const auto& entry : kAxisWords) {
    if (entry.word == word) return entry.axis;
  }
  return RankAxis::kRelatedness;
}

std::size_t top_of(const ScreenStargazersArgs& args) { return args.top ? *args.top : kDefaultTop; }

std::optional<Selection> preset_selection(std::string_view name, std::size_t top, const CalendarAnchors& anchors) {
  for (const auto& preset : kPresets) {
    if (preset.name != name) continue;
    return Selection{.min_keywords = preset.min_keywords,
                     .active_since = preset.active ? std::optional(anchors.preset_since) : std::nullopt,
                     .adopters_only = preset.adopters_only,
                     .stack_only = preset.stack_only,
                     .label = std::string(preset.label),
                     .top = top,
                     .rank_by = preset.axis};
  }
  return std::nullopt;
}

bool asks_for_selection(const ScreenStargazersArgs& args) {
  return args.rank_by || args.min_keywords || args.active_since || args.adopters_only || args.stack_only;
}

}  // namespace

std::vector<std::string> comma_list(const std::optional<std::string>& text) {
  std::vector<std::string> pieces;
  if (!text) return pieces;
  std::string_view rest = *text;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = common::text::trim_unicode(rest.substr(0, comma));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) return pieces;
    rest.remove_prefix(comma + 1);
  }
}

ScreenConfig call_config(const ScreenStargazersArgs& args) {
  ScreenConfig config{.max_stargazers = args.max_stargazers, .keywords = {}, .stack = comma_list(args.stack),
                      .max_repos = kMaxRepos};
  for (const auto& keyword : comma_list(args.keywords)) config.keywords.push_back(common::text::to_lower(keyword));
  return config;
}

std::optional<Selection> call_selection(const ScreenStargazersArgs& args, const CalendarAnchors& anchors) {
  if (args.preset) return preset_selection(common::text::to_lower(*args.preset), top_of(args), anchors);
  if (!asks_for_selection(args)) return std::nullopt;
  return Selection{.min_keywords = args.min_keywords,
                   .active_since = args.active_since,
                   .adopters_only = args.adopters_only,
                   .stack_only = args.stack_only,
                   .label = "SELECTION",
                   .top = top_of(args),
                   .rank_by = axis_named(args.rank_by)};
}

}  // namespace vireo::screening
