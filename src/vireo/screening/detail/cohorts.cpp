/*
 * Sorts profiles into cohorts by archetype and renders them as a size table and as detail blocks.
 * cohort_map fixes the listing order, and cohort_blocks looks up its member limits by that same
 * position, so the two must agree. The login set from lead_logins keeps members out of the listed
 * lines, though they still count in the cohort's size.
 */
#include "vireo/screening/detail/cohorts.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "vireo/screening/detail/scalars.hpp"
#include "vireo/screening/render.hpp"

namespace vireo::screening::detail {
namespace {

// A cohort's position here is also its row in kDetailLimits, so reordering one means reordering
// the other.
constexpr std::array<Archetype, 6> kListingOrder{Archetype::kEstablished, Archetype::kSingle,  Archetype::kProlific,
                                                 Archetype::kCasual,      Archetype::kDormant, Archetype::kConsumers};
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
// Members a detail block lists, by listing position and then by scale.
constexpr std::array<std::array<std::size_t, 4>, 6> kDetailLimits{{
    {kAll, 8, 5, 0},
    {kAll, 8, 5, 0},
    {6, 4, 0, 0},
    {3, 0, 0, 0},
    {0, 0, 0, 0},
    {0, 0, 0, 0},
}};
constexpr std::size_t kTitleWidth = 20;
constexpr std::size_t kRefWidth = 18;

// Builds the remainder note from the parts that apply: 3 and 2 give "+3 more, 2 shown as leads
// above", 0 and 2 give only the second part, and two zeros give nothing.
std::string block_tail(std::size_t more, std::size_t hidden) {
  std::string tail = more > 0 ? fmt::format("+{} more", more) : "";
  if (hidden > 0) tail += fmt::format("{}{} shown as leads above", tail.empty() ? "" : ", ", hidden);
  return tail;
}

// For 10 members with 2 leads and a limit of 5, the heading says 10, 5 of the other 8 are listed
// and the tail reports 3 more and 2 leads. If every member is a lead, only the heading and the
// tail appear.
std::string cohort_block(const Cohort& cohort, const std::set<std::string>& leads, std::size_t limit) {
  const ArchetypeInfo& info = archetype_info(cohort.archetype);
  std::vector<const UserProfile*> rest;
  for (const auto* member : cohort.members) {
    if (!leads.contains(member->login)) rest.push_back(member);
  }
  const std::size_t size = cohort.members.size();
  limit = std::min(limit, size);
  std::string text = fmt::format("\n▍{} ({}):\n", info.title, size);
  for (std::size_t i = 0; i < std::min(limit, rest.size()); ++i) {
    text += fmt::format("  • {}\n", user_overview_line(*rest[i]));
  }
  const std::string tail = block_tail(rest.size() > limit ? rest.size() - limit : 0, size - rest.size());
  if (!tail.empty()) text += fmt::format("  …{} — drill 'cohort:{}'\n", tail, info.key);
  return text;
}

}  // namespace

// The cohorts hold pointers to the elements of `profiles`, so that vector must outlive the map and
// must not be resized or reordered meanwhile.
CohortMap cohort_map(const std::vector<UserProfile>& profiles) {
  CohortMap cohorts;
  for (const Archetype archetype : kListingOrder) cohorts.push_back({archetype, {}});
  for (const auto& profile : profiles) {
    // Every archetype must appear in kListingOrder: one that did not would give position 6, past
    // the last cohort.
    const auto position = std::ranges::find(kListingOrder, profile.archetype) - kListingOrder.begin();
    cohorts[static_cast<std::size_t>(position)].members.push_back(&profile);
  }
  for (auto& cohort : cohorts) {
    // Ordered by max_stars, then total_stars. Stability keeps profiles equal in both in their
    // input order.
    std::stable_sort(cohort.members.begin(), cohort.members.end(), [](const UserProfile* a, const UserProfile* b) {
      return std::tie(a->max_stars, a->total_stars) > std::tie(b->max_stars, b->total_stars);
    });
  }
  return cohorts;
}

std::set<std::string> lead_logins(const std::vector<UserProfile>& profiles) {
  std::set<std::string> leads;
  for (const auto& profile : profiles) {
    if (profile.multi_keyword || profile.stack_match) leads.insert(profile.login);
  }
  return leads;
}

std::string cohort_table(const CohortMap& cohorts) {
  std::string text = "\nCOHORTS (drill 'cohort:<key>' for the full list):\n";
  for (const auto& cohort : cohorts) {
    if (cohort.members.empty()) continue;
    const ArchetypeInfo& info = archetype_info(cohort.archetype);
    text += fmt::format("  {} {:>3}  {} {}\n", pad_right(info.title, kTitleWidth), cohort.members.size(),
                        pad_right(fmt::format("cohort:{}", info.key), kRefWidth), info.description);
  }
  return text;
}

std::string cohort_blocks(const CohortMap& cohorts, const std::set<std::string>& leads, Scale scale) {
  std::string text;
  for (std::size_t position = 0; position < cohorts.size(); ++position) {
    // The scale's numeric value selects the column, so kDetailLimits depends on the order of the
    // Scale enumerators. A limit of 0 drops the block with its heading.
    const std::size_t limit = kDetailLimits[position][static_cast<std::size_t>(scale)];
    if (limit != 0 && !cohorts[position].members.empty()) text += cohort_block(cohorts[position], leads, limit);
  }
  return text;
}

}  // namespace vireo::screening::detail
