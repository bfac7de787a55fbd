/*
 * Turns progress snapshots into one-line texts or compact JSON, and formats durations. The views
 * share derive(), which computes percentage, rate, remaining time and age from a snapshot's counts
 * and times; the text views then append a rate and stale mark, the JSON views add the derived
 * values as members. The current time is a parameter throughout, so the results depend on the
 * arguments alone.
 */
#include "cadentia/cli/progress_views.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "cadentia/enrich/progress_file.hpp"
#include "cadentia/scan/progress_snapshot.hpp"
#include "common/json/writer.hpp"

namespace cadentia::cli {
namespace {

namespace json = common::json;

// What a snapshot's counts and times tell about its run.
struct Derived {
  // Stays at 100 when the total is 0, as there is nothing left to do and no division is possible.
  double percentage = 100.0;
  // Set together with `eta_sec` or not at all; rate_and_staleness() relies on this when it
  // dereferences both.
  std::optional<double> rate_per_sec;
  std::optional<std::int64_t> eta_sec;
  std::int64_t age_sec = 0;
  bool stale = false;
};

// Rounds to whole seconds. NaN is caught first because it would fail the comparison below and
// reach the cast. As a double, kMax is 2^63, one above the largest integer, so `>=` stops every
// value too large to cast. There is no lower clamp: derive() passes nothing negative.
std::int64_t saturating_round(double x) {
  if (std::isnan(x)) return 0;
  constexpr auto kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (x >= kMax) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::round(x));
}

// The rate covers the time from the start to the last update, not to `now`, so it does not sink
// once the writer stops. With 50 of 200 done, start 1000, update 1100 and now 1130: 25 percent,
// 0.5 per second, eta 300 s, age 30 s, not stale.
Derived derive(double done, double total, std::int64_t started, std::int64_t updated, std::int64_t now) {
  Derived d;
  if (total != 0) d.percentage = done * 100.0 / total;
  const double elapsed = static_cast<double>(updated) - static_cast<double>(started);
  if (elapsed > 0 && done > 0) {
    d.rate_per_sec = done / elapsed;
    // A count above the total gives an eta of 0 instead of a negative one.
    d.eta_sec = saturating_round(std::max(total - done, 0.0) / *d.rate_per_sec);
  }
  d.age_sec = now - updated;
  d.stale = d.age_sec >= kStaleAfterSeconds;
  return d;
}

// ", {rate}/min, eta {eta}{plus}" when the rate is known, then the stale mark.
std::string rate_and_staleness(const Derived& d, std::string_view plus) {
  std::string text;
  if (d.rate_per_sec) text += fmt::format(", {:.1f}/min, eta {}{}", *d.rate_per_sec * 60.0, human_secs(*d.eta_sec), plus);
  if (d.stale) text += " [STALE — writer gone?]";
  return text;
}

// The two snapshot kinds use different names for percentage and rate, so the caller supplies them.
// A run is live only while it is both unfinished and recently updated.
void derived_members(json::Writer& out, const Derived& d, bool finished, std::string_view pct,
                     std::string_view per_sec) {
  out.member("age_sec", d.age_sec);
  out.member("eta_sec", d.eta_sec);
  out.member("live", !finished && !d.stale);
  out.member(pct, d.percentage);
  out.member(per_sec, d.rate_per_sec);
}

// Nanoseconds as "{whole}.{hundredths}{unit}", rounding half up like a duration's debug form.
std::string two_decimals(std::uint64_t nanos, std::uint64_t unit, std::string_view suffix) {
  // `unit` must be a multiple of 100, or the step would be inexact or zero.
  const std::uint64_t step = unit / 100;
  std::uint64_t whole = nanos / unit;
  const std::uint64_t rest = nanos % unit;
  std::uint64_t hundredths = rest / step;
  if (rest % step * 2 >= step) ++hundredths;
  // Rounding can fill up the fraction: 1,999,996,000 ns in seconds has 99 hundredths, rounds to
  // 100 and carries over to "2.00s".
  if (hundredths == 100) {
    ++whole;
    hundredths = 0;
  }
  return fmt::format("{}.{:02}{}", whole, hundredths, suffix);
}

}  // namespace

std::string human_secs(std::int64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
  // Leftover seconds are dropped, not rounded: 7199 gives "1h59m".
  return fmt::format("{}h{:02}m", seconds / 3600, seconds % 3600 / 60);
}

std::string elapsed_text(std::chrono::nanoseconds elapsed) {
  // Clamped before the cast, since a negative count would wrap to a huge unsigned value.
  const auto nanos = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  // The unit is chosen before rounding, so 999,996,000 ns stays in milliseconds and prints
  // "1000.00ms".
  if (nanos >= 1'000'000'000) return two_decimals(nanos, 1'000'000'000, "s");
  if (nanos >= 1'000'000) return two_decimals(nanos, 1'000'000, "ms");
  if (nanos >= 1'000) return two_decimals(nanos, 1'000, "µs");
  return fmt::format("{}.00ns", nanos);
}

std::string scan_progress_human(const scan::ScanProgressSnapshot& s, std::int64_t now) {
  // Returns before anything is derived, so a finished scan never gets a stale mark, however old it
  // is.
  if (s.stage == "done") {
    return fmt::format("complete — {} files ({} analyzed, {} reused, {} failed)", s.total, s.analyzed,
                       s.reused_stat + s.reused_hash, s.failed);
  }
  const Derived d = derive(static_cast<double>(s.analyze_done), static_cast<double>(s.analyze_total),
                           s.started_unix, s.updated_unix, now);
  // During hashing both the analysis total and the eta carry a "+", as in "analysis 5/20+ (25%)".
  const std::string_view plus = s.stage == "hash" ? "+" : "";
  return fmt::format("{} — {}/{} files decided; analysis {}/{}{} ({:.0f}%)", s.stage, s.done, s.total,
                     s.analyze_done, s.analyze_total, plus, d.percentage) +
         rate_and_staleness(d, plus);
}

std::string enrich_progress_human(const enrich::EnrichProgressSnapshot& s, std::int64_t now) {
  // The run totals add up artists, tracks and albums, while percentage and rate use `done` and
  // `total` alone.
  const std::uint64_t fetched = s.artists_fetched + s.tracks_fetched + s.albums_fetched;
  const std::uint64_t failed = s.artists_failed + s.tracks_failed + s.albums_failed;
  if (s.kind == "done") return fmt::format("complete — {} fetched, {} failed this run", fetched, failed);
  const Derived d =
      derive(static_cast<double>(s.done), static_cast<double>(s.total), s.started_unix, s.updated_unix, now);
  return fmt::format("fetching {}s {}/{} ({:.0f}%); run total {} fetched, {} failed", s.kind, s.done, s.total,
                     d.percentage, fetched, failed) +
         rate_and_staleness(d, "");
}

std::string scan_progress_json(const scan::ScanProgressSnapshot& s, std::int64_t now) {
  const Derived d = derive(static_cast<double>(s.analyze_done), static_cast<double>(s.analyze_total),
                           s.started_unix, s.updated_unix, now);
  json::Writer out(json::Layout::kCompact);
  out.begin_object();
  scan::write_members(out, s);
  derived_members(out, d, s.stage == "done", "analyze_pct", "analyze_per_sec");
  out.end_object();
  // Snapshot members and derived members are written one group after the other; this pass merges
  // them into name order.
  return json::sorted_members(out.take(), json::Layout::kCompact);
}

std::string enrich_progress_json(const enrich::EnrichProgressSnapshot& s, std::int64_t now) {
  const Derived d =
      derive(static_cast<double>(s.done), static_cast<double>(s.total), s.started_unix, s.updated_unix, now);
  json::Writer out(json::Layout::kCompact);
  out.begin_object();
  enrich::write_members(out, s);
  derived_members(out, d, s.kind == "done", "pct", "per_sec");
  out.end_object();
  return json::sorted_members(out.take(), json::Layout::kCompact);
}

}  // namespace cadentia::cli
