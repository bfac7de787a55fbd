#include "vireo/screening/overview.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vireo/screening/detail/cohorts.hpp"
#include "vireo/screening/detail/lenses.hpp"
#include "vireo/screening/render.hpp"
#include "vireo/screening/selection_view.hpp"

namespace vireo::screening {
namespace {

constexpr std::size_t kSmallMax = 40;
constexpr std::size_t kMediumMax = 150;
constexpr std::size_t kLargeMax = 1000;

struct ScaleText {
  std::string_view name;
  std::string_view tier;
};

ScaleText scale_text(Scale scale) {
  switch (scale) {
    case Scale::kSmall: return {"Small", "full detail"};
    case Scale::kMedium: return {"Medium", "standouts inline, rest sampled"};
    case Scale::kLarge: return {"Large", "standouts only, rest by count"};
    case Scale::kExtreme: return {"Extreme", "statistics — drill cohorts"};
  }
  return {};
}

std::string noun_of(const ScreenMeta& meta) { return meta.source.empty() ? std::string("people") : meta.source; }

std::string header(std::string_view target, std::size_t n, const ScreenMeta& meta, Scale scale) {
  const std::string noun = noun_of(meta);
  const std::string count = meta.rate_limited && meta.total != 0 ? fmt::format("{} of {} {}", n, meta.total, noun)
                                                                 : fmt::format("{} {}", n, noun);
  const ScaleText text = scale_text(scale);
  return fmt::format("{} — {} · {} REST requests · 0 READMEs  [scale: {} → {}]\n", target, count, meta.api_calls,
                     text.name, text.tier);
}

std::string configuration_lines(const ScreenMeta& meta) {
  std::string text = "(Leads are description+language signals — descriptions often overstate; drill to confirm.)\n";
  if (meta.derived_keywords) text += fmt::format("(auto-keywords from repo: {})\n", fmt::join(*meta.derived_keywords, ","));
  if (meta.derived_stack) text += fmt::format("(auto-stack from repo: {})\n", fmt::join(*meta.derived_stack, "+"));
  if (meta.note) text += fmt::format("(partial: {})\n", *meta.note);
  return text;
}

std::string adopters(const std::vector<UserProfile>& profiles, const ScreenMeta& meta) {
  std::string lines;
  std::size_t count = 0;
  for (const auto& profile : profiles) {
    if (!profile.adopter) continue;
    ++count;
    lines += fmt::format("  • {}{} — {}\n", profile.login, followers_tag(profile),
                         profile.adopter_evidence.value_or("(dependency declared)"));
  }
  if (count > 0) return fmt::format("\n✅ ADOPTERS — already depend on you ({}):\n{}", count, lines);
  if (noun_of(meta) == "users") return "";
  return "\n✅ ADOPTERS: none found — no screened stargazer's repo declares the package as a dependency.\n";
}

const char* const kDrillFooter =
    "\nDRILL: 'user:<login>' → portfolio · 'user:<login>/repo:<name>' → repo · '…/readme' → README gist · "
    "'cohort:<name>' → full list\n";

}  // namespace

Scale scale_for(std::size_t n) {
  if (n <= kSmallMax) return Scale::kSmall;
  if (n <= kMediumMax) return Scale::kMedium;
  if (n <= kLargeMax) return Scale::kLarge;
  return Scale::kExtreme;
}

std::string build_overview(std::string_view target, const std::vector<UserProfile>& profiles, const ScreenMeta& meta,
                           const ScreenConfig& config, const std::optional<Selection>& selection,
                           const CalendarAnchors& anchors) {
  const Scale scale = scale_for(profiles.size());
  std::string text = header(target, profiles.size(), meta, scale);
  text += configuration_lines(meta);
  text += adopters(profiles, meta);
  const detail::CohortMap cohorts = detail::cohort_map(profiles);
  if (selection) {
    text += select(profiles, *selection);
  } else {
    text += detail::lenses(profiles, config, scale, anchors);
  }
  text += detail::cohort_table(cohorts);
  text += detail::cohort_blocks(cohorts, detail::lead_logins(profiles), scale);
  text += kDrillFooter;
  return text;
}

}  // namespace vireo::screening
