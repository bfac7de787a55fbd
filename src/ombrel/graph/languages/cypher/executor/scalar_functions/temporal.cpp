#include "ombrel/graph/languages/cypher/executor/scalar_functions/temporal.hpp"

#include <fmt/format.h>

namespace ombrel::graph::languages::cypher::executor::scalar_functions::temporal {
namespace {

constexpr std::int64_t kMonthShiftLimit = std::int64_t{1} << 31;
constexpr std::uint32_t kShortestMonth = 28;

// The date of `day` in the month, or the month's last day when it is shorter.
std::optional<datatypes::Date> clamped_date(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  for (;; --day) {
    if (auto date = datatypes::Date::from_civil(year, month, day)) return date;
    if (day <= kShortestMonth) return std::nullopt;  // no day of this month exists: out of range
  }
}

}  // namespace

std::optional<datatypes::Date> checked_shift_months(datatypes::Date date, std::int64_t months) {
  if (months == 0) return date;
  if (months >= kMonthShiftLimit || months <= -kMonthShiftLimit) return std::nullopt;
  const datatypes::CivilDate civil = date.civil();
  const std::int64_t index = std::int64_t{civil.year} * 12 + (civil.month - 1) + months;
  const std::int64_t year = index >= 0 ? index / 12 : (index - 11) / 12;
  const auto month = static_cast<std::uint32_t>(index - year * 12 + 1);
  return clamped_date(year, month, civil.day);
}

std::expected<void, std::string> checked_component_add(std::int64_t& accumulator, std::int64_t amount,
                                                       std::int64_t factor, std::string_view unit) {
  std::int64_t product = 0;
  std::int64_t sum = 0;
  if (__builtin_mul_overflow(amount, factor, &product) || __builtin_add_overflow(accumulator, product, &sum)) {
    return std::unexpected(fmt::format("duration() {} component overflow", unit));
  }
  accumulator = sum;
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::temporal
